// What the shell may open, and that only the seam ever sees it in tests.
#include "ShellOpen.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace {

TEST(PlatformShellOpen, WebAddressesOnlyByHttpAndHttps) {
  struct Row {
    const char* Target;
    const char* Url;  // nullptr: refused
  };
  const Row rows[] = {
      {"https://example.com/watch?v=a1", "https://example.com/watch?v=a1"},
      {"http://example.com/", "http://example.com/"},
      {"HTTP://Example.com/x", "http://example.com/x"},
      {"  https://example.com/padded  ", "https://example.com/padded"},
      {"www.example.com/watch?v=1", "http://www.example.com/watch?v=1"},
      {"javascript:alert(1)", nullptr},
      {"file:///etc/passwd", nullptr},
      {"ftp://example.com/", nullptr},
      {"mailto:someone@example.com", nullptr},
      {"smb://server/share", nullptr},
      {"http://", nullptr},
      {"https:///nohost", nullptr},
      {"http://exa mple.com/", nullptr},
      {"", nullptr},
      {"relative/clip.mp4", nullptr},
      {"/no/such/file.mp4", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Target);
    const std::optional<QUrl> url = ShellOpenUrlFor(row.Target);
    if (row.Url == nullptr) {
      // Google Test builds the streamed message only when the expectation fails, which is exactly
      // when url holds a value, so the dereference shows the URL that was wrongly accepted.
      EXPECT_FALSE(url.has_value()) << url->toString().toStdString();
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->toString().toStdString(), row.Url);
    }
  }
}

// The '%' in the clip's name checks that a local path is not read as percent-encoding, and the
// toLocalFile comparison below proves the round trip. Launchers are refused in several forms: a
// .desktop suffix in either case, an executable file with a media extension, a harmlessly named
// symlink that points at a .desktop file, and a named pipe. A symlinked folder still opens.
TEST(PlatformShellOpen, LocalFilesAndFoldersButNoLaunchers) {
  TTempDir dir;
  WriteTextFile(dir.file("clip 100%.mp4"), "x");
  WriteTextFile(dir.file("app.desktop"), "[Desktop Entry]\nExec=true\n");
  WriteTextFile(dir.file("APP.DESKTOP"), "[Desktop Entry]\nExec=true\n");
  WriteTextFile(dir.file("script.mp4"), "#!/bin/sh\n");
  ::chmod(dir.file("script.mp4").c_str(), 0755);
  std::filesystem::create_symlink(dir.file("app.desktop"), dir.file("innocent.mp4"));
  std::filesystem::create_directory(dir.file("out folder"));
  std::filesystem::create_directory_symlink(dir.file("out folder"), dir.file("linked folder"));
  ::mkfifo(dir.file("pipe").c_str(), 0600);

  struct Row {
    std::string Path;
    bool Opens;
  };
  const Row rows[] = {
      {dir.file("clip 100%.mp4"), true},
      {dir.file("out folder"), true},
      {dir.file("linked folder"), true},
      {dir.path(), true},
      {dir.file("app.desktop"), false},
      {dir.file("APP.DESKTOP"), false},
      {dir.file("script.mp4"), false},
      {dir.file("innocent.mp4"), false},
      {dir.file("pipe"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Path);
    const std::optional<QUrl> url = ShellOpenUrlFor(Q(row.Path));
    // ASSERT ends the row on a mismatch, so the checks below run only when a URL was expected and
    // returned.
    ASSERT_EQ(url.has_value(), row.Opens);
    if (url) {
      EXPECT_TRUE(url->isLocalFile());
      EXPECT_EQ(url->toLocalFile(), Q(row.Path));
    }
  }
}

// TScopedSeam installs the fake through SetShellOpener for the inner block only; the dynamic_cast
// after the block checks that the desktop opener is back in place.
TEST(PlatformShellOpen, OnlyAllowedTargetsReachTheOpener) {
  TTempDir dir;
  TFakeShellOpener fake;
  {
    TScopedSeam<IShellOpener> seam(fake, &SetShellOpener);
    EXPECT_TRUE(ShellOpen("https://example.com/help"));
    // A refused target returns false without reaching the fake, which is why Opened ends with
    // three entries rather than four.
    EXPECT_FALSE(ShellOpen("javascript:void(0)"));
    EXPECT_TRUE(ShellOpen(Q(dir.path())));
    // The fake now reports failure, and ShellOpen passes that back as false; the URL is still
    // recorded as the third entry.
    fake.Result = false;
    EXPECT_FALSE(ShellOpen("https://example.com/down"));
  }
  EXPECT_NE(dynamic_cast<TDesktopShellOpener*>(&ShellOpener()), nullptr);
  ASSERT_EQ(fake.Opened.size(), 3u);
  EXPECT_EQ(fake.Opened[0], QUrl("https://example.com/help"));
  // A local folder reaches the opener as a file URL built by QUrl::fromLocalFile.
  EXPECT_EQ(fake.Opened[1], QUrl::fromLocalFile(Q(dir.path())));
}

TEST(PlatformShellOpen, TheDesktopOpenerStaysShutWithoutAScreen) {
  // Under the offscreen platform, OpenUrl is expected to return false rather than launch anything.
  TScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
  TDesktopShellOpener desktop;
  EXPECT_FALSE(desktop.OpenUrl(QUrl("https://example.com/")));
}

}  // namespace
