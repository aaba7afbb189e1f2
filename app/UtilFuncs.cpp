#include "UtilFuncs.h"

#include "BusyCursor.h"
#include "FFUtils_texts.h"
#include "FolderPicker.h"
#include "PowerBackend.h"
#include "ShellFolders.h"
#include "ShellOpen.h"

#include <QApplication>
#include <QFile>
#include <QTextBoundaryFinder>

#include <array>
#include <climits>
#include <filesystem>
#include <optional>
#include <system_error>

// ---- layout and clocks -----------------------------------------------------

TCellRect GridCellRect(std::int32_t areaWidth, std::int32_t originTop, std::int32_t originLeft,
                       std::int32_t columnGap, std::int32_t rowGap, std::int32_t cellHeight,
                       std::int32_t cellWidth, std::int32_t index) {
  std::int32_t columns = cellWidth > 0 ? (areaWidth - originLeft - columnGap) / cellWidth : 0;
  if (columns <= 0) columns = 1;
  // Truncating division and remainder, as the layout was designed with.
  const std::int32_t column = index % columns;
  const std::int32_t row = index / columns;
  TCellRect rect;
  rect.Left = originLeft + column * (cellWidth + columnGap);
  rect.Top = originTop + row * (cellHeight + rowGap);
  rect.Right = rect.Left + cellWidth + columnGap;
  rect.Bottom = rect.Top + cellHeight + rowGap;
  return rect;
}

QString FormatSecondsClock(std::int32_t seconds) {
  return QString::asprintf("%.2d:%.2d:%.2d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

QString FormatMicrosecondsClock(std::int64_t microseconds) {
  // The engine's time-stamp text has the same formula; only its "N/A" for
  // the no-time-stamp value is not a clock, and no clock means zero here.
  if (microseconds == INT64_MIN) microseconds = -1;
  return QString::fromStdString(FormatTimestamp(microseconds));
}

// ---- paths and the shell -----------------------------------------------------

QString WithTrailingBackslash(const QString& path) {
  return path.endsWith(u'/') ? path : path + u'/';
}

QString GetShellFolder(const QString& name) { return ShellFolderPath(name); }

bool PickFolder(QWidget* owner, QString& folder, const QString& caption, unsigned browseFlags, const QString& root) {
  const std::optional<QString> chosen = FolderPicker().PickFolder(owner, caption, folder);
  if (!chosen) return false;
  folder = *chosen;
  return true;
}

bool OpenWithShell(const QString& target) { return ShellOpen(target); }

// ---- names --------------------------------------------------------------------

namespace {

const QString InvalidNameChars = QStringLiteral("\\/:*?\"<>|");

// Leaves room for the "(32767)" that MakeUniqueFileName may add within the
// 255 bytes a Linux file name may have.
constexpr qsizetype MaxSanitizedNameBytes = 240;

constexpr std::array<const char*, 41> MediaExtensions{
    // audio
    ".mp3", ".aac", ".wav", ".wma", ".cda", ".flac", ".m4a", ".mid", ".mka", ".mp2", ".mpa", ".mpc", ".ape",
    ".ofr", ".ogg", ".ra", ".wv", ".tta", ".ac3", ".dts",
    // video
    ".avi", ".avm", ".asf", ".wmv", ".avs", ".flv", ".mkv", ".mov", ".3gp", ".mp4", ".mpg", ".dat", ".ogm",
    ".vob", ".rm", ".rmvb", ".ts", ".tp", ".ifo", ".nsv", ".swf"};

// The name part begins after the last '/'.
qsizetype NamePartStart(const QString& path) { return path.lastIndexOf(u'/') + 1; }

bool NameTaken(const QString& path) {
  std::error_code ec;
  const std::filesystem::path native(QFile::encodeName(path).toStdString());
  // symlink_status: a link counts as taken even when it leads nowhere, or a
  // write to the name would go wherever the link points.
  const std::filesystem::file_status status = std::filesystem::symlink_status(native, ec);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  // Any other answer, a failure to look included, means the name is not free.
  return true;
}

// Cuts the text to at most maxBytes of UTF-8 without splitting a character.
QString TruncateUtf8(const QString& text, qsizetype maxBytes) {
  QString result;
  qsizetype bytes = 0;
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype len = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    const QString piece = text.mid(i, len);
    const qsizetype pieceBytes = piece.toUtf8().size();
    if (bytes + pieceBytes > maxBytes) break;
    result += piece;
    bytes += pieceBytes;
    i += len;
  }
  return result;
}

}  // namespace

bool ContainsAnyChar(const QString& text, const QString& characters) {
  for (QChar c : characters)
    if (text.contains(c)) return true;
  return false;
}

bool IsValidFileName(const QString& name) {
  return !name.isEmpty() && !ContainsAnyChar(name, InvalidNameChars);
}

QString StripFileExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot < NamePartStart(path)) return path;
  return path.left(dot);
}

QString MakeUniqueFileName(const QString& name, const QString& folder, const QSet<QString>* taken) {
  const QString base = WithTrailingBackslash(folder);
  const auto isTaken = [&](const QString& path) {
    return (taken != nullptr && taken->contains(path)) || NameTaken(path);
  };
  if (!isTaken(base + name)) return name;
  const QString stem = StripFileExtension(name);
  const QString extension = name.mid(stem.size());
  for (int n = 1; n <= 32767; ++n) {
    // The number is spliced in as text: the name is never a pattern.
    const QString candidate = stem + u'(' + QString::number(n) + u')' + extension;
    if (!isTaken(base + candidate)) return candidate;
  }
  return {};
}

QString SanitizeFileName(const QString& name) {
  // "." and ".." name no file of their own; every other name made of the
  // allowed characters, a leading dot included, stays as it is.
  if (name == u"." || name == u"..") return QString(name.size(), u'_');
  QString result = name;
  for (QChar& c : result)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || InvalidNameChars.contains(c)) c = u'_';
  if (result.toUtf8().size() > MaxSanitizedNameBytes) {
    QString stem = StripFileExtension(result);
    QString extension = result.mid(stem.size());
    if (extension.toUtf8().size() > 32) {
      stem = result;
      extension.clear();
    }
    result = TruncateUtf8(stem, MaxSanitizedNameBytes - extension.toUtf8().size()) + extension;
  }
  return result;
}

bool IsSupportedMediaExtension(const QString& extension) {
  const QString lower = extension.toLower();
  for (const char* known : MediaExtensions)
    if (lower == QLatin1StringView(known)) return true;
  return false;
}

std::span<const char* const> SupportedMediaExtensions() { return MediaExtensions; }

// ---- dialogs and cursor ---------------------------------------------------------

int ShowCaptionedMessage(const QString& message, const QString& caption, TMsgDlgType type,
                         TMsgDlgButtons buttons, const QStringList& buttonCaptions, QWidget* owner) {
  if (owner == nullptr && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
    owner = QApplication::activeWindow();
  return ShowMessageDialog(owner, message, caption, type, buttons, buttonCaptions);
}

void PushBusyCursor() { TBusyCursor::Push(); }

void PopBusyCursor() { TBusyCursor::Pop(); }

// ---- power ------------------------------------------------------------------------

bool SetProcessPrivilege(const QString& privilegeName, bool enable) { return true; }

namespace {

struct TPowerKind {
  std::uint8_t Kind;
  TPowerRequest Request;
};

// Kinds 1 (shut down with power-off) and 2 (power off) are one request here.
constexpr std::array<TPowerKind, 6> PowerKinds{{
    {0, TPowerRequest::QuitApplication},
    {1, TPowerRequest::PowerOff},
    {2, TPowerRequest::PowerOff},
    {3, TPowerRequest::Reboot},
    {4, TPowerRequest::Hibernate},
    {5, TPowerRequest::Suspend},
}};

}  // namespace

bool RunPowerAction(std::uint8_t kind, QString* errorText) {
  for (const TPowerKind& row : PowerKinds) {
    if (row.Kind != kind) continue;
    const QString privilege = QStringLiteral("SeShutdownPrivilege");
    SetProcessPrivilege(privilege, true);
    QString reason;
    const bool done = PowerBackend().Perform(row.Request, reason);
    SetProcessPrivilege(privilege, false);
    if (errorText != nullptr) *errorText = done ? QString() : reason;
    return done;
  }
  if (errorText != nullptr) errorText->clear();
  return true;
}

// ---- texts ---------------------------------------------------------------------

QString FormatString(const QString& pattern, const QString& argument) {
  QString result;
  result.reserve(pattern.size() + argument.size());
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == u's') {
        result += argument;
        ++i;
        continue;
      }
      if (pattern[i + 1] == u'%') {
        result += u'%';
        ++i;
        continue;
      }
    }
    result += pattern[i];
  }
  return result;
}

QString BoundedLineText(const QString& text) {
  // Past the bound only the few characters are read that tell whether the
  // cut falls between two characters.
  constexpr qsizetype Lookahead = 16;
  const bool cut = text.size() > BoundedLineMaxChars;
  QString line = cut ? text.left(BoundedLineMaxChars + Lookahead) : text;
  for (QChar& c : line) {
    const QChar::Category category = c.category();
    if (category == QChar::Other_Control || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph)
      c = u' ';
  }
  if (!cut) return line;
  // The ellipsis takes the last place.
  qsizetype end = BoundedLineMaxChars - 1;
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line.constData(), line.size());
  characters.setPosition(end);
  if (!characters.isAtBoundary()) end = characters.toPreviousBoundary();
  if (end <= 0) {
    // A single character longer than the bound (a letter under hundreds of
    // marks): cut it between code points instead.
    end = BoundedLineMaxChars - 1;
    if (line[end - 1].isHighSurrogate()) --end;
  }
  line.truncate(end);
  line += QChar(0x2026);
  return line;
}
