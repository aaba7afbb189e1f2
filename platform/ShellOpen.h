// Opening a file, a folder or a web address the way the desktop would on a
// double-click. Only web addresses (http, https) and existing local files and
// folders are opened; anything that could start a program (other URL
// schemes, .desktop launchers, executable files) is refused.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// What a target opens as, or nullopt when it must not be opened:
// - "http://..." or "https://..." with a host, and "www...." taken as http;
// - an absolute path of an existing folder, or of an existing file that is
//   neither executable nor a .desktop launcher (also through a link).
std::optional<QUrl> ShellOpenUrlFor(const QString& target);
// The text as an http or https address with a host, strictly parsed and
// taken as it is (no trimming, no "www."); nullopt for anything else.
std::optional<QUrl> WebAddressUrl(const QString& text);

class IShellOpener {
 public:
  virtual ~IShellOpener() = default;
  virtual bool OpenUrl(const QUrl& url) = 0;
};

// QDesktopServices; refuses on a headless platform (nobody would see it).
class TDesktopShellOpener : public IShellOpener {
 public:
  bool OpenUrl(const QUrl& url) override;
};

// The opener in use: the desktop's unless replaced.
IShellOpener& ShellOpener();
// Replaces it (nullptr restores the desktop's) and returns the one replaced.
IShellOpener* SetShellOpener(IShellOpener* opener);

// ShellOpenUrlFor, then the opener. False when refused or not opened.
bool ShellOpen(const QString& target);
