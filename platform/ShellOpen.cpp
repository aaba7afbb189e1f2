/*
 * Turns a target string into a URL that may be opened and hands it to a replaceable opener.
 * ShellOpen runs ShellOpenUrlFor, whose web branch goes through WebAddressUrl and whose local
 * branch goes through LocalUrl, then calls whichever opener ShellOpener returns. SetShellOpener
 * swaps the process-wide pointer that ShellOpener consults.
 */
#include "ShellOpen.h"

#include "Headless.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace {

IShellOpener* CurrentOpener = nullptr;

bool IsLauncher(const QFileInfo& info) {
  return info.suffix().compare(u"desktop", Qt::CaseInsensitive) == 0;
}

std::optional<QUrl> LocalUrl(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return std::nullopt;
  if (info.isDir()) return QUrl::fromLocalFile(path);
  if (!info.isFile()) return std::nullopt;  // devices, sockets, pipes
  // A link named like a video may point at a launcher: judge what it is.
  const QFileInfo target(info.canonicalFilePath());
  // Both the name given and the resolved target must pass, so a link "clip.mp4" pointing to
  // "run.desktop" fails on the second pass, and an executable bit on either one refuses the file.
  for (const QFileInfo* f : {&info, &target}) {
    if (IsLauncher(*f)) return std::nullopt;
    if (f->permissions() & (QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther)) return std::nullopt;
  }
  return QUrl::fromLocalFile(path);
}

}  // namespace

std::optional<QUrl> WebAddressUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != u"http" && scheme != u"https") return std::nullopt;
  return url;
}

std::optional<QUrl> ShellOpenUrlFor(const QString& target) {
  const QString text = target.trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (text.startsWith(u"http://", Qt::CaseInsensitive) || text.startsWith(u"https://", Qt::CaseInsensitive))
    return WebAddressUrl(text);
  // The shell took a bare "www." address for a web page.
  if (text.startsWith(u"www.", Qt::CaseInsensitive)) return WebAddressUrl(QStringLiteral("http://") + text);
  // Checked on the untrimmed target, so a path with leading spaces is not taken as absolute, and
  // LocalUrl sees exactly the path given.
  if (target.startsWith(u'/')) return LocalUrl(target);
  return std::nullopt;
}

bool TDesktopShellOpener::OpenUrl(const QUrl& url) {
  if (RunningHeadless()) return false;
  return QDesktopServices::openUrl(url);
}

IShellOpener& ShellOpener() {
  static TDesktopShellOpener desktop;
  return CurrentOpener != nullptr ? *CurrentOpener : desktop;
}

IShellOpener* SetShellOpener(IShellOpener* opener) {
  IShellOpener* previous = CurrentOpener;
  CurrentOpener = opener;
  return previous;
}

bool ShellOpen(const QString& target) {
  const std::optional<QUrl> url = ShellOpenUrlFor(target);
  if (!url) return false;
  return ShellOpener().OpenUrl(*url);
}
