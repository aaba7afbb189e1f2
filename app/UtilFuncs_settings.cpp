// The settings file system.dat: section "System" with the persisted fields
// of GlobalVars, and the window placements in "Form" and "FormLog".
#include "UtilFuncs.h"

#include "IniFile.h"
#include "globals.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <array>

namespace {

const QString SystemSection = QStringLiteral("System");

// Selects which member of TSettingKey a row uses and how its value is read and written.
enum class TSettingKind { Text, Byte, Preset, Flag, Preference };

// One key of section "System". Exactly one of the field references is used,
// by kind; Index is the preset slot or the preference position.
struct TSettingKey {
  const char* Key;
  TSettingKind Kind;
  // Member pointers into TGlobalVars; the ones the row's kind does not use stay null. Preset and
  // Preference rows use no pointer but Index into OutputPresets or PreferYouTube.
  QString TGlobalVars::*Text = nullptr;
  std::uint8_t TGlobalVars::*Byte = nullptr;
  bool TGlobalVars::*Flag = nullptr;
  int Index = 0;
};

// Each helper sets only the member its kind needs, so the table can be built at compile time.
constexpr TSettingKey TextKey(const char* key, QString TGlobalVars::*field) {
  return {key, TSettingKind::Text, field, nullptr, nullptr, 0};
}
constexpr TSettingKey ByteKey(const char* key, std::uint8_t TGlobalVars::*field) {
  return {key, TSettingKind::Byte, nullptr, field, nullptr, 0};
}
constexpr TSettingKey PresetKey(const char* key, TPresetSlot slot) {
  return {key, TSettingKind::Preset, nullptr, nullptr, nullptr, slot};
}
constexpr TSettingKey FlagKey(const char* key, bool TGlobalVars::*field) {
  return {key, TSettingKind::Flag, nullptr, nullptr, field, 0};
}
constexpr TSettingKey PreferenceKey(const char* key, int position) {
  return {key, TSettingKind::Preference, nullptr, nullptr, nullptr, position};
}

// In file order, which is also the order of reading and writing. M4A's key
// comes before AAC's although the record keeps AAC first, and the eighth
// preference is "PreferYouTube18": both are what existing files hold.
constexpr std::array<TSettingKey, 42> SystemKeys{{
    TextKey("LastOpenDir", &TGlobalVars::LastOpenDir),
    TextKey("OutputFileDir", &TGlobalVars::OutputFileDir),
    TextKey("OutputURLDir", &TGlobalVars::OutputURLDir),
    ByteKey("OutputFormatClass", &TGlobalVars::OutputFormatClass),
    ByteKey("OutputAudioFormat", &TGlobalVars::OutputAudioFormat),
    ByteKey("OutputVideoFormat", &TGlobalVars::OutputVideoFormat),
    ByteKey("OutputDeviceFormat", &TGlobalVars::OutputDeviceFormat),
    PresetKey("OutputWAVPreset", psWAV),
    PresetKey("OutputMP3Preset", psMP3),
    PresetKey("OutputWMAPreset", psWMA),
    PresetKey("OutputOGGPreset", psOGG),
    PresetKey("OutputM4APreset", psM4A),
    PresetKey("OutputAACPreset", psAAC),
    PresetKey("OutputFLACPreset", psFLAC),
    PresetKey("OutputMP2Preset", psMP2),
    PresetKey("OutputAVIPreset", psAVI),
    PresetKey("OutputMP4Preset", psMP4),
    PresetKey("OutputFLVPreset", psFLV),
    PresetKey("OutputSWFPreset", psSWF),
    PresetKey("OutputMPEGPreset", psMPEG),
    PresetKey("OutputRMPreset", psRM),
    PresetKey("OutputWMVPreset", psWMV),
    PresetKey("OutputMOVPreset", psMOV),
    PresetKey("Output3GPPreset", ps3GP),
    PresetKey("OutputiPodPreset", psIPod),
    PresetKey("OutputiPhonePreset", psIPhone),
    PresetKey("OutputAppleTVPreset", psAppleTV),
    PresetKey("OutputPSPPreset", psPSP),
    PresetKey("OutputBlackBerryPreset", psBlackBerry),
    PresetKey("OutputMobilePhonePreset", psMobilePhone),
    PresetKey("OutputiPadPreset", psIPad),
    FlagKey("PlayASoundWhenFinished", &TGlobalVars::PlayASoundWhenFinished),
    FlagKey("ShutDownWhenFinished", &TGlobalVars::ShutDownWhenFinished),
    FlagKey("PreferYouTubeQuality", &TGlobalVars::PreferYouTubeQuality),
    PreferenceKey("PreferYouTube1", 1),
    PreferenceKey("PreferYouTube2", 2),
    PreferenceKey("PreferYouTube3", 3),
    PreferenceKey("PreferYouTube4", 4),
    PreferenceKey("PreferYouTube5", 5),
    PreferenceKey("PreferYouTube6", 6),
    PreferenceKey("PreferYouTube7", 7),
    PreferenceKey("PreferYouTube18", 8),
}};

// Default presets in the record's order (WAV ... iPad).
constexpr std::array<std::int32_t, PresetSlotCount> DefaultPresets{
    3, 2, 1, 3, 3, 0, 5, 0, 3, 3, 1, 1, 5, 1, 16, 7, 2, 5, 1, 1, 1, 1, 1, 0};
// Default quality at preference positions 1 to 8.
constexpr std::array<std::uint8_t, 9> DefaultPreferences{0, 1, 2, 3, 0, 4, 5, 6, 7};

// Each key's default is the field's present value, so a key missing from the file leaves that
// field unchanged.
void ReadKey(const IniFile& ini, const TSettingKey& row, TGlobalVars& vars) {
  const QString key = QString::fromLatin1(row.Key);
  switch (row.Kind) {
    case TSettingKind::Text:
      vars.*row.Text = ini.ReadString(SystemSection, key, vars.*row.Text);
      break;
    case TSettingKind::Byte:
      // Only the low 8 bits are kept: 258 reads as 2, -1 as 255.
      vars.*row.Byte = static_cast<std::uint8_t>(ini.ReadInteger(SystemSection, key, vars.*row.Byte));
      break;
    case TSettingKind::Preset: {
      // Index is used unchecked: the table's slots and positions 1 to 8 are what keep it inside
      // the arrays, and PreferYouTube[0] is never read or written here.
      std::int32_t& preset = vars.OutputPresets[static_cast<size_t>(row.Index)];
      // A preset keeps the full 32-bit value read, unlike the byte fields.
      preset = ini.ReadInteger(SystemSection, key, preset);
      break;
    }
    case TSettingKind::Flag:
      vars.*row.Flag = ini.ReadBool(SystemSection, key, vars.*row.Flag);
      break;
    case TSettingKind::Preference: {
      std::uint8_t& quality = vars.PreferYouTube[static_cast<size_t>(row.Index)];
      // Cut to its low 8 bits like the Byte kind.
      quality = static_cast<std::uint8_t>(ini.ReadInteger(SystemSection, key, quality));
      break;
    }
  }
}

// Writes only into the in-memory file; nothing reaches the disk until UpdateFile.
void WriteKey(IniFile& ini, const TSettingKey& row, const TGlobalVars& vars) {
  const QString key = QString::fromLatin1(row.Key);
  // A value the file cannot hold (a folder name with a line break) is not
  // written; the file keeps its previous value for that key.
  switch (row.Kind) {
    case TSettingKind::Text: ini.WriteString(SystemSection, key, vars.*row.Text); break;
    case TSettingKind::Byte: ini.WriteInteger(SystemSection, key, vars.*row.Byte); break;
    case TSettingKind::Preset:
      ini.WriteInteger(SystemSection, key, vars.OutputPresets[static_cast<size_t>(row.Index)]);
      break;
    case TSettingKind::Flag: ini.WriteBool(SystemSection, key, vars.*row.Flag); break;
    case TSettingKind::Preference:
      ini.WriteInteger(SystemSection, key, vars.PreferYouTube[static_cast<size_t>(row.Index)]);
      break;
  }
}

// A name of blanks alone counts as empty.
QString PlacementFile(const QString& fileName) {
  return fileName.trimmed().isEmpty() ? SettingsFilePath() : fileName;
}

// primaryScreen needs a GUI application; with only a core application, or none, an invalid size
// comes back and the callers then skip clamping or centring.
QSize ScreenSizeOr(QSize screen) {
  if (screen.isValid()) return screen;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary->geometry().size();
  return {};
}

}  // namespace

// A title "A/B" gives "<AppData>/A B/"; mkpath creates missing parents too.
QString PrepareSettingsDir(const QString& title) {
  const QString appData = WithTrailingBackslash(GetShellFolder(QStringLiteral("AppData")));
  QString name = title;
  name.replace(u'/', u' ');
  // These name no folder of their own (".." would climb out of the
  // application-data folder).
  const bool ownFolder = !name.isEmpty() && name != u"." && name != u"..";
  // On a fresh account even the application-data folder may be missing.
  if (ownFolder && QDir().mkpath(appData + name)) return appData + name + u'/';
  // Whether this succeeds is not checked; the folder is returned either way.
  QDir().mkpath(appData);
  return appData;
}

// Relies on SettingsDir ending in '/', as PrepareSettingsDir returns it.
QString SettingsFilePath() { return GlobalVars.SettingsDir + QString::fromLatin1(SettingsFileName); }

void SetSettingsDefaults() {
  const QString documents = GetShellFolder(QStringLiteral("Personal"));
  GlobalVars.LastOpenDir = documents;
  GlobalVars.OutputFileDir = documents;
  GlobalVars.OutputURLDir = documents;
  GlobalVars.OutputPresets = DefaultPresets;
  GlobalVars.PlayASoundWhenFinished = false;
  GlobalVars.ShutDownWhenFinished = false;
  GlobalVars.PreferYouTubeQuality = true;
  GlobalVars.PreferYouTube = DefaultPreferences;
  // The stream links are not keys of the file; they are only cleared here.
  GlobalVars.DefaultStreamURL.clear();
  for (QString& url : GlobalVars.QualityStreamURLs) url.clear();
}

bool LoadSettings(QString* saveError) {
  // Cleared first, so that a run reading an existing file leaves it empty.
  if (saveError != nullptr) saveError->clear();
  const IniFile ini(SettingsFilePath());
  if (!ini.FileExisted()) {
    // The missing file is created from whatever GlobalVars holds at that point; false is returned
    // whether or not that write worked.
    SaveSettings(saveError);
    return false;
  }
  for (const TSettingKey& row : SystemKeys) ReadKey(ini, row, GlobalVars);
  return true;
}

bool SaveSettings(QString* errorText) {
  IniFile ini(SettingsFilePath());
  for (const TSettingKey& row : SystemKeys) WriteKey(ini, row, GlobalVars);
  // All 42 keys are set before one write, so either the whole section is stored or the call fails.
  const bool written = ini.UpdateFile();
  if (errorText != nullptr) *errorText = written ? QString() : ini.LastError();
  return written;
}

// On 1920x1080, X 1800 with Width 400 becomes X 1520; Width 2500 becomes 1920 and X 0. The width
// and height are cut first, so pushing back never makes X or Y negative; the last two steps catch
// stored negatives.
TFormPlacement ClampFormPlacement(const TFormPlacement& stored, QSize screen) {
  TFormPlacement result = stored;
  if (result.Width > screen.width()) result.Width = screen.width();
  if (result.Height > screen.height()) result.Height = screen.height();
  if (result.X + result.Width > screen.width()) result.X = screen.width() - result.Width;
  if (result.Y + result.Height > screen.height()) result.Y = screen.height() - result.Height;
  if (result.X < 0) result.X = 0;
  if (result.Y < 0) result.Y = 0;
  return result;
}

// Width and Height are read only to clamp the position; the form's size is never changed.
void RestoreFormPlacement(const QString& section, QWidget* form, const QString& fileName, QSize screen) {
  if (form == nullptr) return;
  const IniFile ini(PlacementFile(fileName));
  const QRect frame = form->frameGeometry();
  TFormPlacement placement;
  placement.Maximized = ini.ReadBool(section, QStringLiteral("maximized"), false);
  placement.X = ini.ReadInteger(section, QStringLiteral("x"), form->pos().x());
  placement.Y = ini.ReadInteger(section, QStringLiteral("y"), form->pos().y());
  placement.Height = ini.ReadInteger(section, QStringLiteral("height"), frame.height());
  placement.Width = ini.ReadInteger(section, QStringLiteral("width"), frame.width());
  screen = ScreenSizeOr(screen);
  // With no screen size known, the stored position is applied as it is.
  if (screen.isValid()) placement = ClampFormPlacement(placement, screen);
  form->move(placement.X, placement.Y);
  const Qt::WindowStates state = form->windowState();
  // Only the maximised bit changes; any other state bits, such as minimised, are kept.
  form->setWindowState(placement.Maximized ? (state | Qt::WindowMaximized) : (state & ~Qt::WindowMaximized));
}

bool StoreFormPlacement(const QString& section, QWidget* form, const QString& fileName, QString* errorText) {
  if (errorText != nullptr) errorText->clear();
  // A null form writes nothing and counts as success.
  if (form == nullptr) return true;
  IniFile ini(PlacementFile(fileName));
  const QRect frame = form->frameGeometry();
  // The same keys RestoreFormPlacement reads, from the same sources: pos() for x and y, the frame
  // for height and width.
  ini.WriteInteger(section, QStringLiteral("x"), form->pos().x());
  ini.WriteInteger(section, QStringLiteral("y"), form->pos().y());
  ini.WriteInteger(section, QStringLiteral("height"), frame.height());
  ini.WriteInteger(section, QStringLiteral("width"), frame.width());
  ini.WriteBool(section, QStringLiteral("maximized"), form->windowState().testFlag(Qt::WindowMaximized));
  const bool written = ini.UpdateFile();
  if (errorText != nullptr && !written) *errorText = ini.LastError();
  return written;
}

// A 1920x1080 screen and an 800x600 window give (560, 240); a window larger than the screen gives
// negative values.
QPoint CenteredWindowPos(QSize screen, QSize window) {
  return {(screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2};
}

void CenterFormOnScreen(QWidget* form, QSize screen) {
  if (form == nullptr) return;
  screen = ScreenSizeOr(screen);
  // Without a known screen size the form stays where it is.
  if (!screen.isValid()) return;
  form->move(CenteredWindowPos(screen, form->frameGeometry().size()));
}
