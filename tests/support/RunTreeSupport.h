// The program's run tree (edition file, skins, sounds, library folder) in a
// temporary folder, made from the files in resources/, for tests that start
// the program's windows.
#pragma once

#include "TestSupport.h"

#include <QString>

#include <filesystem>
#include <string>
#include <system_error>

// resources/ of the source tree.
inline std::filesystem::path SourceResourcesDir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources";
}

// The edition the program ships with.
inline std::string DefaultEditionText() { return ReadWholeFile(SourceResourcesDir() / "edition" / "lame.dll"); }

class TRunTree {
 public:
  // With the shipped skins linked in and an empty lib folder; `edition` is
  // the edition file's text, nullptr for no edition file.
  explicit TRunTree(const char* edition) {
    namespace fs = std::filesystem;
    fs::create_directories(Path("sounds"));
    fs::create_directories(Path("lib"));
    for (const auto& entry : fs::directory_iterator(SourceResourcesDir() / "sounds"))
      fs::create_symlink(entry.path(), Path("sounds") / entry.path().filename());
    if (edition != nullptr) WriteEdition(edition);
  }

  QString Dir() const { return QString::fromStdString(FDir.path()) + u'/'; }
  std::filesystem::path Path(const std::string& relative) const { return std::filesystem::path(FDir.path()) / relative; }

  void WriteEdition(const std::string& text) { WriteTextFile(FDir.file("lame.dll"), text); }

  // A private copy of a skin folder, so that its files can be changed.
  void OwnSkin(const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path target = Path("sounds/" + folder);
    if (!fs::is_symlink(target)) return;
    fs::remove(target);
    fs::copy(SourceResourcesDir() / "sounds" / folder, target, fs::copy_options::recursive);
  }
  void RemoveSkinFile(const std::string& folder, const std::string& file) {
    OwnSkin(folder);
    std::filesystem::remove(Path("sounds/" + folder + "/" + file));
  }

  // A text file where the first library belongs: the loader refuses it and
  // does not fall back to the system's.
  void BreakLibraries() { WriteTextFile(FDir.file("lib/libavutil.so.57"), "not a library\n"); }

 private:
  TTempDir FDir;
};
