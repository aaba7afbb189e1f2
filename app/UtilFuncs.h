// The application's small shared routines: grid placement, clock texts,
// folders and file names, the shell, message dialogs, the busy cursor, the
// power action at the end of a batch, and the settings file with the window
// placements. All run on the user-interface thread.
#pragma once

#include "MessageBoxes.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class QWidget;

// ---- layout and clocks -----------------------------------------------------

struct TCellRect {
  std::int32_t Left;
  std::int32_t Top;
  std::int32_t Right;
  std::int32_t Bottom;
};

// Cell `index` of a grid filling `areaWidth` from (originLeft, originTop);
// at least one column, however narrow the area.
TCellRect GridCellRect(std::int32_t areaWidth, std::int32_t originTop, std::int32_t originLeft,
                       std::int32_t columnGap, std::int32_t rowGap, std::int32_t cellHeight,
                       std::int32_t cellWidth, std::int32_t index);

// "hh:mm:ss"; hours are not wrapped ("100:00:00").
QString FormatSecondsClock(std::int32_t seconds);
// "hh:mm:ss.zzz"; hours are not wrapped, -1 (no value) gives "00:00:00.000".
QString FormatMicrosecondsClock(std::int64_t microseconds);

// ---- paths and the shell -----------------------------------------------------

// The path with a '/' at its end ("" gives "/").
QString WithTrailingBackslash(const QString& path);
// "AppData", "Personal" or the home folder (see ShellFolders.h).
QString GetShellFolder(const QString& name);
// The folder picker starting on `folder`; on OK the chosen folder replaces
// it. The browse flags and root of the system's picker have no counterpart:
// the picker shows folders only and returns real ones.
bool PickFolder(QWidget* owner, QString& folder, const QString& caption, unsigned browseFlags = 0x41,
                const QString& root = {});
// Opens a web address (http, https) or an existing local file or folder with
// the desktop; anything else is refused. The answer may be ignored.
bool OpenWithShell(const QString& target);

// ---- names --------------------------------------------------------------------

bool ContainsAnyChar(const QString& text, const QString& characters);
// Not empty, and none of \ / : * ? " < > |
bool IsValidFileName(const QString& name);
// The path without the extension of its last component.
QString StripFileExtension(const QString& path);
// `name`, or name(1).ext, name(2).ext, ... up to 32767: the first that
// nothing in the folder is called (files, folders, links, dangling ones
// too). Empty when all are taken.
// `taken` holds further full paths (folder + name) that count as taken.
QString MakeUniqueFileName(const QString& name, const QString& folder, const QSet<QString>* taken = nullptr);
// A name that stays a single name inside its folder: each of \ / : * ? " < >
// | and every control character becomes '_', "." and ".." become "_" and
// "__", and a name too long for the file system is shortened before its
// extension, leaving room for MakeUniqueFileName's "(32767)". Any other name
// comes back unchanged: "" stays "", a leading '.' stays.
QString SanitizeFileName(const QString& name);
// The 41 media extensions dropped files are accepted with (leading dot,
// any case).
bool IsSupportedMediaExtension(const QString& extension);
std::span<const char* const> SupportedMediaExtensions();

// ---- texts ---------------------------------------------------------------------

// A format text with one text argument, as the form texts are written: each
// "%s" becomes the argument and "%%" a single '%'. The argument is never read
// as a pattern, so a title holding '%' comes out as it is.
QString FormatString(const QString& pattern, const QString& argument);
// A text from outside (a page title, a link) as one line of a list cell or a
// label: each control character and line or paragraph separator becomes a
// blank, and a text longer than BoundedLineMaxChars ends in "…" after as
// many whole characters as fit. Laying it out then costs the same whatever
// the page sent; the whole text stays with the caller for everything else.
inline constexpr qsizetype BoundedLineMaxChars = 256;
QString BoundedLineText(const QString& text);

// ---- the video site's pages (UtilFuncs_video.cpp) --------------------------------
// Pages and information records are 8-bit texts exactly as received; they stay
// bytes through parsing (a UTF-8 decode first would change them).

// The video site's host[:port], lower-case. Not a setting of the file: tests
// point it at a local server. Returns the one replaced.
const QString& VideoSiteDomain();
QString SetVideoSiteDomain(const QString& domain);
// "http" and the site's domain somewhere in the lower-cased text (A-Z only).
bool IsYouTubeLink(const QString& text);
// The title tag's content, the tag's opening and its first `">` removed; ""
// without one.
QByteArray ExtractPageTitle(const QByteArray& page);
// &amp; &lt; &gt; &nbsp; &quot; and &#number; (its low 8 bits) replaced; an
// '&' with a, g, l, n or q that starts none of them gives '&'; any other '&'
// cuts the text there; a NUL ends it.
QByteArray DecodeHtmlEntities(const QByteArray& text);
// "http://" + VideoSiteDomain() + "/get_video_info?" + the page's first
// "video_id=...&" run; "" when that makes no valid address.
QString MakeVideoInfoUrl(const QByteArray& page);
// Items between delimiters: a leading delimiter and two in a row give empty
// items, a trailing one none; "" gives none. The delimiter is not empty.
QList<QByteArray> SplitByText(const QByteArray& text, const QByteArray& delimiter);
// '+' becomes a blank, then %XX becomes its byte; %XX that is not hex or is
// 00, and a '%' with fewer than two characters after it, are dropped.
QByteArray HttpDecode(QByteArrayView text);
// The integer conversion of the class library: leading blanks, a sign, then
// decimal digits or hex after $ x X 0x 0X, up to the first character that
// does not fit; the value read so far, saturated to 64 bits. *consumedAll
// tells whether the whole text was a number.
std::int64_t ReadPascalInt(QByteArrayView text, bool* consumedAll = nullptr);
// The nine stream links of one video.
struct TVideoStreamLinks {
  QString DefaultStream;                 // format 5
  std::array<QString, 8> QualityStreams; // by quality index
};
// The information record's stream map into the links by format number;
// links whose format the record does not name keep their value.
void ParseVideoInfoRecord(const QByteArray& record, TVideoStreamLinks& links);
// The clipboard's text as items: each ends at CR, LF or the end; line breaks
// where an item would begin are skipped; blanks are kept; a stretch between
// a pair of equal quotes (' or ") stays together, quotes included, and a
// quote without its pair is an ordinary character; no item is empty.
QStringList ExtractClipboardItems(const QString& text);
// Writes the body as a new file at the path: never through a link, never
// over an existing entry (Exists, nothing touched). A write that fails or
// stops short removes the file (Failed).
enum class TNewFileResult { Written, Exists, Failed };
TNewFileResult WriteNewFile(const QString& path, const QByteArray& body);
using TNewFileWriter = std::function<TNewFileResult(const QString& path, const QByteArray& body)>;
// A downloaded body saved as a new file named after `name` (sanitized, then
// made unique) in the folder, never outside it; the path, or nullopt when no
// file was written whole. A name taken between its choice and the file's
// creation is chosen again, up to SaveNameTries names in all.
inline constexpr int SaveNameTries = 5;
std::optional<QString> SaveNewFile(const QString& name, const QString& folder, const QByteArray& body,
                                   const TNewFileWriter& write = WriteNewFile);

// ---- dialogs and cursor ---------------------------------------------------------

// The message dialog of that type and buttons with the caption and button
// captions given (an empty caption keeps the button's own), after the beep of
// its type. Owned by `owner`, else by the active window.
int ShowCaptionedMessage(const QString& message, const QString& caption, TMsgDlgType type,
                         TMsgDlgButtons buttons, const QStringList& buttonCaptions, QWidget* owner = nullptr);
void PushBusyCursor();
void PopBusyCursor();
// The busy cursor for a scope's lifetime, popped also when it is left early.
class TBusyCursorScope {
 public:
  TBusyCursorScope() { PushBusyCursor(); }
  ~TBusyCursorScope() { PopBusyCursor(); }
  TBusyCursorScope(const TBusyCursorScope&) = delete;
  TBusyCursorScope& operator=(const TBusyCursorScope&) = delete;
};

// ---- power ------------------------------------------------------------------------

// Nothing to do here: logind asks polkit for each call. Always true.
bool SetProcessPrivilege(const QString& privilegeName, bool enable);
// 0 ends the application; 1 and 2 power off; 3 restarts; 4 hibernates; 5
// suspends; any other kind does nothing. False (with the reason) when the
// action was refused or failed, so that the caller can report it.
bool RunPowerAction(std::uint8_t kind, QString* errorText = nullptr);

// ---- the settings file ------------------------------------------------------------

inline constexpr const char* SettingsFileName = "system.dat";

// <AppData>/<title>/ with every '/' of the title made a blank, created with
// its parents. A title that would name no folder of its own ("", ".", "..")
// and a folder that cannot be created give <AppData>/ itself.
QString PrepareSettingsDir(const QString& title);
// GlobalVars.SettingsDir followed by "system.dat".
QString SettingsFilePath();
// Every persisted setting to its default; the class and the three format
// fields are the edition's and stay.
void SetSettingsDefaults();
// Section "System" into GlobalVars, each key with the field's value as its
// default. When the file is missing it is written from GlobalVars and the
// result is false; a failure to write it is then put into *saveError (empty
// when it worked).
bool LoadSettings(QString* saveError = nullptr);
// Every key of section "System" from GlobalVars, in one atomic write. False
// with the reason ("Unable to write to <file>") when that fails.
bool SaveSettings(QString* errorText = nullptr);

struct TFormPlacement {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool Maximized = false;
};

// Keeps a stored placement on a screen of that size: a size larger than the
// screen counts as the screen's for the clamp, the window is pushed back
// over the right and bottom edges, then no edge is left of or above 0.
TFormPlacement ClampFormPlacement(const TFormPlacement& stored, QSize screen);
// Applies a placement section (x, y, height, width, maximized) to the form:
// position and maximised state; the form keeps its own size. Missing keys
// are the form's current values. An empty or blank file name means the
// settings file; an invalid screen size means the primary screen's.
void RestoreFormPlacement(const QString& section, QWidget* form, const QString& fileName, QSize screen = {});
// Writes the form's placement into the section. False with the reason when
// the file cannot be written.
bool StoreFormPlacement(const QString& section, QWidget* form, const QString& fileName,
                        QString* errorText = nullptr);
// Top-left that centres a window on a screen of that size.
QPoint CenteredWindowPos(QSize screen, QSize window);
// Moves the form there; an invalid screen size means the primary screen's.
void CenterFormOnScreen(QWidget* form, QSize screen = {});
