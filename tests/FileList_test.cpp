// The file list page: probing added files into rows (texts, middle-frame
// thumbnails), bad files among good ones, dropped files, the list's actions
// with their enabled states and page-scoped shortcuts, the scroll bar that
// follows the shown rows, Play and the add-files dialog's folder memory.
#include "Main.h"

#include "AppTestSupport.h"
#include "BusyCursor.h"
#include "AddFailed.h"
#include "Edition.h"
#include "FFLoad.h"
#include "FileListDelegate.h"
#include "FileListModel.h"
#include "Log.h"
#include "MainFormSupport.h"
#include "MediaFixtures.h"
#include "RunTreeSupport.h"
#include "UtilFuncs.h"
#include "YouTubeHQ.h"
#include "globals.h"

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <climits>
#include <iostream>
#include <filesystem>
#include <functional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---- fixtures --------------------------------------------------------------------------

// Pictures in three solid runs: red, green, blue. The middle of the file is
// green, its first picture red.
const std::vector<TFixtureColour> ThreeColours{TFixtureColour::Red, TFixtureColour::Green, TFixtureColour::Blue};

// 1 s 160x120 MPEG-4 with AAC in MP4, every picture a key frame.
std::string VideoClip() {
  TFixtureParams p;
  p.container = "mp4";
  p.videoCodec = "mpeg4";
  p.width = 160;
  p.height = 120;
  p.seconds = 1.0;
  p.gop = 1;
  p.audioCodec = "aac";
  p.colours = ThreeColours;
  return FixtureFile("filelist_rgb.mp4", p);
}

// 1 s of 16-bit stereo 44.1 kHz PCM.
std::string AudioClip() {
  TFixtureParams p;
  p.container = "wav";
  p.audioCodec = "pcm_s16le";
  p.seconds = 1.0;
  return FixtureFile("filelist_tone.wav", p);
}

// A raw H.264 stream: no container, so no duration.
std::string RawH264Clip() {
  TFixtureParams p;
  p.container = "h264";
  p.videoCodec = "libx264";
  p.width = 160;
  p.height = 120;
  p.seconds = 1.0;
  p.gop = 1;
  p.colours = ThreeColours;
  return FixtureFile("filelist_rgb.h264", p);
}

// 2 s 160x120 MPEG-4 with MP2 in ASF whose video clock is 1000 hours ahead
// of its audio: a broken clock.
std::string BrokenClockClip() {
  TFixtureParams p = FixtureBrokenClockClip("asf", TFixtureStreams::Video);
  p.colours = ThreeColours;
  return FixtureFile("filelist_broken_clock.asf", p);
}

enum class TThumb { Red, Green, Blue, AudioIcon, None };

// The colour a solid picture shows at its centre.
TThumb ColourAtCentre(const QImage& image) {
  if (image.isNull()) return TThumb::None;
  const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
  if (c.red() > 150 && c.green() < 100 && c.blue() < 100) return TThumb::Red;
  if (c.green() > 150 && c.red() < 100 && c.blue() < 100) return TThumb::Green;
  if (c.blue() > 150 && c.red() < 100 && c.green() < 100) return TThumb::Blue;
  return TThumb::None;
}

const char* ThumbName(TThumb t) {
  static const char* const names[] = {"red", "green", "blue", "audio icon", "none"};
  return names[static_cast<int>(t)];
}

std::string CopyTo(const std::string& source, const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  return target.string();
}

// ---- the window ---------------------------------------------------------------------------

class FileListPage : public testing::Test, protected TAppSeams {
 protected:
  void SetUp() override {
    ResetGlobalVars();
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  }
  void TearDown() override {
    Form.reset();
    Log.reset();
    FormLog = nullptr;
    ForgetMainForm();
    TBusyCursor::Reset();
  }

  // The window of an edition without downloads: it starts on the file list.
  void Start() {
    Form = MakeMainForm(Tree);
    Log = std::make_unique<TFormLog>();
    FormLog = Log.get();
    ASSERT_EQ(Pages()->currentWidget(), Form->TabSheetStep1);
    // The add-files dialog answers with whatever a test queued.
    Form->AskOpenFileNames = [this](QWidget*, const TFormMain::TOpenFilesRequest& request) {
      Requests.push_back(request);
      if (Answers.empty()) return QStringList();
      QStringList answer = Answers.front();
      Answers.pop_front();
      return answer;
    };
  }

  void ShowActive() {
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  }

  template <class T = QWidget>
  T* Find(const char* name) { return FindWidget<T>(Form.get(), name); }
  QTabWidget* Pages() { return Form->findChild<QTabWidget*>(Q("PageControlMain")); }
  QListView* Grid() { return Find<QListView>("NextGrid"); }
  void Click(const char* button) { Find<QPushButton>(button)->click(); }

  // Chooses these files in the add-files dialog.
  void AddWithDialog(const std::vector<std::string>& files) {
    QStringList names;
    for (const std::string& f : files) names << Q(f);
    Answers.push_back(names);
    Click("ButtonAdd");
  }

  int Rows() { return Form->FileList->rowCount(); }
  QStringList RowNames() {
    QStringList names;
    for (int i = 0; i < Rows(); ++i) names << Form->FileList->Row(i).FileFullName;
    return names;
  }

  void ClickRow(int row) {
    const QModelIndex index = Form->FileList->index(row);
    Grid()->scrollTo(index);
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, Grid()->visualRect(index).center());
  }

  QStringList LoadErrorLines() {
    return Log->Lines().filter(QRegularExpression(QStringLiteral("^File load error: ")));
  }

  TTestUserFolders Users;
  TTestGuiApp App;
  TRunTree Tree{"[SYSTEM]\r\nName=Ovalinde\r\nDownload=0\r\nAVI=1\r\n"};
  TTempDir Files;
  std::unique_ptr<TFormMain> Form;
  std::unique_ptr<TFormLog> Log;
  std::vector<TFormMain::TOpenFilesRequest> Requests;
  std::deque<QStringList> Answers;
};

// Closes every failed-files dialog that comes up, noting what it listed and
// whether it sat centred over the main window.
class TFailedDialogWatcher {
 public:
  explicit TFailedDialogWatcher(QWidget* owner) : FOwner(owner) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start(5);
  }
  struct TShown {
    QStringList Rows;
    bool Centred;
  };
  std::vector<TShown> Shown;

 private:
  void Poll() {
    auto* dialog = qobject_cast<TFormFailedAddFile*>(QApplication::activeModalWidget());
    if (dialog == nullptr || FSeen.count(dialog) != 0) return;
    FSeen.insert(dialog);
    TShown shown;
    for (int i = 0; i < dialog->ListViewFiles->topLevelItemCount(); ++i)
      shown.Rows << dialog->ListViewFiles->topLevelItem(i)->text(0);
    const QPoint offset = dialog->frameGeometry().center() - FOwner->frameGeometry().center();
    // The dialog is placed before it has a frame, so its frame may shift it
    // by the frame's width.
    shown.Centred = std::abs(offset.x()) <= 4 && std::abs(offset.y()) <= 4;
    Shown.push_back(shown);
    dialog->ButtonClose->click();
  }

  QWidget* FOwner;
  QTimer FTimer;
  std::set<QObject*> FSeen;
};

// ---- row texts ----------------------------------------------------------------------------

struct TRowCase {
  const char* Name;
  std::string (*Fixture)();
  const char* Duration;   // regular expressions over the shown lines
  const char* Bitrate;
  const char* Dimension;
  std::int64_t MinDuration;  // RealDuration range, µs
  std::int64_t MaxDuration;
  int Width;
  int Height;
  const char* Channels;
  const char* FrameRate;
  TThumb Thumbnail;
  const char* Encoder = nullptr;  // one the fixture needs beyond the usual
};

const TRowCase RowCases[] = {
    {"AudioOnlyWav", AudioClip, "^Duration: 00:00:01\\.000$", "^Audio Bit rate: 1411 Kbps$",
     "^Audio Encoder: \\S+", 1000000, 1000000, -1, -1, "Channels: 2", "Frame rate: 1.00", TThumb::AudioIcon},
    {"VideoMp4", VideoClip, "^Duration: 00:00:01\\.0\\d\\d$", "^Bit rate: [1-9]\\d* Kbps$",
     "^Dimension: 160 x 120$", 1000000, 1100000, 160, 120, "Channels: 2", "Frame rate: 25.00", TThumb::Green},
    {"UnknownDurationH264", RawH264Clip, "^Duration: Duration is not preseted$",
     "^Bit rate: (Bit rate is not preseted|[1-9]\\d* Kbps)$", "^Dimension: 160 x 120$", 0, 0, 160, 120,
     "Channels: -1", "Frame rate: 25.00", TThumb::Red, "libx264"},
    // The video's clock does not count in the duration. The library finds no
    // time in this ASF to seek by, so the first picture serves.
    {"BrokenClockAsf", BrokenClockClip, "^Duration: 00:00:02\\.0\\d\\d$",
     "^Bit rate: (Bit rate is not preseted|[1-9]\\d* Kbps)$", "^Dimension: 160 x 120$", 1900000, 2100000, 160, 120,
     "Channels: 2", "Frame rate: 25.00", TThumb::Red},
};

TEST_F(FileListPage, RowsOfAudioVideoAndUnknownDurationFilesChosenTogether) {
  Start();
  std::vector<TRowCase> cases;
  std::vector<std::string> files;
  for (const TRowCase& c : RowCases) {
    if (c.Encoder != nullptr && !HasEncoder(c.Encoder)) {
      std::cout << "row " << c.Name << " left out: no " << c.Encoder << " encoder\n";
      continue;
    }
    cases.push_back(c);
    files.push_back(c.Fixture());
    ASSERT_FALSE(files.back().empty()) << c.Name;
  }
  AddWithDialog(files);
  ASSERT_EQ(Rows(), int(cases.size()));
  const QImage audioIcon = Find<QLabel>("ImageAudioIcon")->pixmap().toImage();
  for (size_t i = 0; i < cases.size(); ++i) {
    const TRowCase& c = cases[i];
    SCOPED_TRACE(c.Name);
    const TFileListRow& row = Form->FileList->Row(int(i));
    EXPECT_EQ(row.FileFullName, Q(files[i]));
    EXPECT_TRUE(row.DurationText.contains(QRegularExpression(Q(c.Duration)))) << row.DurationText.toStdString();
    EXPECT_TRUE(row.BitrateText.contains(QRegularExpression(Q(c.Bitrate)))) << row.BitrateText.toStdString();
    EXPECT_TRUE(row.DimensionText.contains(QRegularExpression(Q(c.Dimension)))) << row.DimensionText.toStdString();
    EXPECT_GE(row.RealDuration, c.MinDuration);
    EXPECT_LE(row.RealDuration, c.MaxDuration);
    // The duration line and the number the conversion run reads agree.
    if (row.RealDuration > 0) {
      EXPECT_EQ(row.DurationText, Q("Duration: ") + FormatMicrosecondsClock(row.RealDuration));
    }
    EXPECT_EQ(row.Width, c.Width);
    EXPECT_EQ(row.Height, c.Height);
    if (c.Width < 0) {
      EXPECT_EQ(row.DisplayAspectRatio, -1.0);
    }
    EXPECT_EQ(row.FileSizeText, Q("File size: ") + QString::number(QFileInfo(Q(files[i])).size()));
    EXPECT_EQ(row.AudioChannelsText, Q(c.Channels));
    EXPECT_EQ(row.FrameRateText, Q(c.FrameRate));
    if (c.Thumbnail == TThumb::AudioIcon) {
      EXPECT_EQ(row.Thumbnail, audioIcon);
    } else {
      EXPECT_EQ(ColourAtCentre(row.Thumbnail), c.Thumbnail) << ThumbName(ColourAtCentre(row.Thumbnail));
      // 160x120 kept as 4:3 inside the 128x88 box.
      EXPECT_EQ(row.Thumbnail.size(), QSize(117, 88));
    }
  }
  EXPECT_TRUE(LoadErrorLines().isEmpty()) << Log->Lines().join(u'\n').toStdString();
  // The hidden texts are the row's hint.
  const QString hint = Form->FileList->index(1).data(Qt::ToolTipRole).toString();
  for (const QString& part : {Q(files[1]), Form->FileList->Row(1).VideoEncoderText,
                              Form->FileList->Row(1).AudioSampleRateText})
    EXPECT_TRUE(hint.contains(part)) << part.toStdString();
}

TEST_F(FileListPage, ListDrawsTheMiddlePictureAtTheLeftOfItsRow) {
  Start();
  ShowActive();
  AddWithDialog({VideoClip(), AudioClip()});
  ASSERT_EQ(Rows(), 2);
  // The list lays its rows out on a posted event.
  QCoreApplication::processEvents();
  const QImage shot = Grid()->viewport()->grab().toImage();
  const QRect first = Grid()->visualRect(Form->FileList->index(0));
  EXPECT_EQ(first.height(), FileListRowHeight);
  EXPECT_EQ(ColourAtCentre(shot.copy(first.left() + 20, first.top() + 20, 88, 48)), TThumb::Green);
  // Text is drawn from x=136 on, and nothing of the picture beyond 128.
  const QImage text = shot.copy(first.left() + FileListTextLeft, first.top(), FileListTextWidth, 16);
  bool inked = false;
  for (int y = 0; y < text.height() && !inked; ++y)
    for (int x = 0; x < text.width() && !inked; ++x) inked = text.pixelColor(x, y) != text.pixelColor(0, 0);
  EXPECT_TRUE(inked);
}

// ---- bad files ----------------------------------------------------------------------------

TEST_F(FileListPage, NamesKeepTheirDescenders) {
  Start();
  ShowActive();
  // Descenders of every kind, in a short folder so that the whole path shows.
  const QString path = Q(CopyTo(AudioClip(), fs::path(Files.path()) / "g09_jy.wav"));
  AddWithDialog({path.toStdString()});
  ASSERT_EQ(Rows(), 1);
  Grid()->clearSelection();
  // The lowest pixel row that is not background.
  auto lowestInk = [](const QImage& image, QRgb background) {
    for (int y = image.height() - 1; y >= 0; --y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != background) return y;
    return -1;
  };
  // Hinting puts the ink of some sizes a pixel below the font's height.
  for (int pixels : {10, 11, 12, 13, 14, 16}) {
    SCOPED_TRACE(pixels);
    QFont font = Grid()->font();
    font.setPixelSize(pixels);
    Grid()->setFont(font);
    QCoreApplication::processEvents();
    const QImage shot = Grid()->viewport()->grab().toImage();
    const QRect row = Grid()->visualRect(Form->FileList->index(0));
    // The bold name line, down to where the duration line begins.
    const QImage name = shot.copy(row.left() + FileListTextLeft, row.top(), FileListTextWidth, 33);
    const QRgb background = name.pixel(name.width() - 1, 0);
    // The same text with the same pen, drawn whole on the same background.
    QImage whole(name.size(), name.format());
    whole.fill(background);
    QPainter painter(&whole);
    QFont bold = font;
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(Grid()->palette().color(QPalette::Text));
    painter.drawText(whole.rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                     MinimizeName(path, QFontMetrics(font), FileListNameWidth));
    painter.end();
    const int deepest = lowestInk(whole, background);
    ASSERT_GE(deepest, QFontMetrics(bold).ascent());
    EXPECT_EQ(lowestInk(name, background), deepest);
  }
}

TEST_F(FileListPage, BadFilesAreLoggedAndListedOnceWhileTheGoodOnesAreAdded) {
  Start();
  const std::string video = VideoClip(), audio = AudioClip();
  const std::string broken = Files.file("broken.mp4");
  {
    const std::string whole = ReadWholeFile(video);
    WriteTextFile(broken, whole.substr(0, whole.size() / 3));
  }
  const std::string empty = Files.file("empty.mp4");
  WriteTextFile(empty, "");
  const std::string text = Files.file("notes.avi");
  WriteTextFile(text, "Shopping list: milk, bread, a new video camera.\n");
  // A file the user may not read. Root reads anything, so there it is a
  // file whose reading fails instead.
  std::string unreadable = Files.file("locked.wav");
  if (::geteuid() != 0) {
    CopyTo(audio, unreadable);
    ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  } else {
    unreadable = Files.file("locked.mp4");
    fs::create_symlink("/proc/self/mem", unreadable);
  }

  TFailedDialogWatcher watcher(Form.get());
  const std::vector<std::string> bad{broken, empty, text, unreadable};
  AddWithDialog({video, broken, empty, audio, text, unreadable});

  EXPECT_EQ(RowNames(), (QStringList{Q(video), Q(audio)}));
  ASSERT_EQ(watcher.Shown.size(), 1u);
  const QStringList listed = watcher.Shown[0].Rows;
  EXPECT_TRUE(watcher.Shown[0].Centred);
  EXPECT_EQ(listed, GlobalVars.AddFileErrors);
  ASSERT_EQ(listed.size(), int(bad.size())) << listed.join(u'\n').toStdString();
  const QStringList logged = LoadErrorLines();
  ASSERT_EQ(logged.size(), int(bad.size())) << Log->Lines().join(u'\n').toStdString();
  for (size_t i = 0; i < bad.size(); ++i) {
    // Each text names its file, in the order the files were chosen.
    EXPECT_TRUE(listed[int(i)].contains(Q(bad[i]))) << listed[int(i)].toStdString();
    EXPECT_EQ(logged[int(i)], Q("File load error: ") + listed[int(i)]);
  }

  // The next choice starts a fresh list of errors.
  AddWithDialog({audio});
  EXPECT_EQ(watcher.Shown.size(), 1u);
  EXPECT_TRUE(GlobalVars.AddFileErrors.isEmpty());
  EXPECT_EQ(Rows(), 3);
}

// ---- dropping -------------------------------------------------------------------------------

TEST_F(FileListPage, DropAddsLocalMediaFilesByFullPathOnAnyPage) {
  Start();
  const std::string video = VideoClip(), audio = AudioClip();
  const fs::path dir(Files.path());
  // Each skipped entry would be added (or fail loudly) if it were let through.
  const std::string folder = (dir / "folder.mp4").string();
  fs::create_directories(folder);
  const std::string txt = CopyTo(audio, dir / "tone.txt");
  const std::string mpeg = CopyTo(video, dir / "clip.mpeg");
  const std::string upper = CopyTo(video, dir / "CLIP.MP4");
  // Over 255 bytes in all: the old handler cut it there.
  const fs::path deep = dir / std::string(120, 'd') / std::string(120, 'e');
  const std::string longName = CopyTo(audio, deep / (std::string(100, 'n') + ".wav"));
  ASSERT_GT(longName.size(), 300u);
  const std::string odd = CopyTo(audio, dir / "Vidéo «ü» 'one' \"two\" $(true); `x`.wav");

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(Q(folder)), QUrl::fromLocalFile(Q(txt)), QUrl::fromLocalFile(Q(mpeg)),
                QUrl::fromLocalFile(Q(upper)), QUrl(Q("http://example.invalid/clip.mp4")),
                QUrl(Q("file://otherhost") + Q(audio)), QUrl::fromLocalFile(Q(longName)),
                QUrl::fromLocalFile(Q(odd))});

  // Dropped while the target page shows.
  Pages()->setCurrentWidget(Form->TabSheetStep2);
  TFailedDialogWatcher watcher(Form.get());
  QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Form.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Form.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 3; })) << Rows();

  EXPECT_EQ(RowNames(), (QStringList{Q(upper), Q(longName), Q(odd)}));
  EXPECT_TRUE(watcher.Shown.empty());
  EXPECT_TRUE(LoadErrorLines().isEmpty()) << Log->Lines().join(u'\n').toStdString();
  EXPECT_EQ(Pages()->currentWidget(), Form->TabSheetStep2);
  EXPECT_EQ(TBusyCursor::Depth(), 0);

  // Play hands the exact name to the desktop as a file URL.
  Pages()->setCurrentWidget(Form->TabSheetStep1);
  Form->SelectGridRow(2);
  Click("ButtonPlay");
  ASSERT_EQ(Shell.Opened.size(), 1u);
  EXPECT_EQ(Shell.Opened[0], QUrl::fromLocalFile(Q(odd)));
}

// ---- actions ----------------------------------------------------------------------------------

struct TEnabledCase {
  int Rows;
  int Selected;  // -1 for none
  bool Delete, Play, Clear, MoveUp, MoveDown;
};

TEST_F(FileListPage, ListActionsFollowRowsAndSelection) {
  const TEnabledCase cases[] = {
      {0, -1, false, false, false, false, false},
      {1, -1, false, false, true, false, false},
      {1, 0, true, true, true, false, false},
      {3, -1, false, false, true, false, false},
      {3, 0, true, true, true, false, true},
      {3, 1, true, true, true, true, true},
      {3, 2, true, true, true, true, false},
  };
  Start();
  ShowActive();
  const std::string audio = AudioClip();
  for (const TEnabledCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rows << " rows, row " << c.Selected << " selected");
    Form->FileList->Clear();
    if (c.Rows > 0) AddWithDialog(std::vector<std::string>(size_t(c.Rows), audio));
    ASSERT_EQ(Rows(), c.Rows);
    if (c.Selected >= 0) ClickRow(c.Selected);
    ASSERT_EQ(Form->SelectedGridRow(), c.Selected);
    const std::pair<const char*, bool> expected[] = {{"ButtonDelete", c.Delete}, {"ButtonPlay", c.Play},
                                                     {"ButtonClear", c.Clear},   {"ButtonMoveUp", c.MoveUp},
                                                     {"ButtonMoveDown", c.MoveDown}, {"ButtonAdd", true}};
    for (const auto& [name, enabled] : expected) EXPECT_EQ(Find<QPushButton>(name)->isEnabled(), enabled) << name;
  }
}

TEST_F(FileListPage, DeleteKeepsTheSelectionInsideTheList) {
  Start();
  ShowActive();
  const std::string audio = AudioClip();
  std::vector<std::string> files;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) files.push_back(CopyTo(audio, Files.file(name)));
  AddWithDialog(files);
  ASSERT_EQ(Rows(), 4);

  struct TStep {
    int Click;
    QStringList Left;
    int Selected;
  };
  const TStep steps[] = {
      {1, {Q(files[0]), Q(files[2]), Q(files[3])}, 1},  // the next row moves up into the selection
      {2, {Q(files[0]), Q(files[2])}, 1},               // the last row: the new last one
      {0, {Q(files[2])}, 0},
      {0, {}, -1},  // the only row: no selection
  };
  for (const TStep& step : steps) {
    ClickRow(step.Click);
    Click("ButtonDelete");
    EXPECT_EQ(RowNames(), step.Left);
    EXPECT_EQ(Form->SelectedGridRow(), step.Selected);
  }
  EXPECT_FALSE(Find<QPushButton>("ButtonDelete")->isEnabled());
}

TEST_F(FileListPage, MoveUpAndDownCarryTheSelectedRow) {
  Start();
  ShowActive();
  const std::string audio = AudioClip();
  const QString a = Q(CopyTo(audio, Files.file("a.wav"))), b = Q(CopyTo(audio, Files.file("b.wav"))),
                c = Q(CopyTo(audio, Files.file("c.wav")));
  AddWithDialog({a.toStdString(), b.toStdString(), c.toStdString()});
  ClickRow(1);
  Click("ButtonMoveUp");
  EXPECT_EQ(RowNames(), (QStringList{b, a, c}));
  EXPECT_EQ(Form->SelectedGridRow(), 0);
  EXPECT_FALSE(Find<QPushButton>("ButtonMoveUp")->isEnabled());
  Click("ButtonMoveDown");
  Click("ButtonMoveDown");
  EXPECT_EQ(RowNames(), (QStringList{a, c, b}));
  EXPECT_EQ(Form->SelectedGridRow(), 2);
  EXPECT_FALSE(Find<QPushButton>("ButtonMoveDown")->isEnabled());

  // Dragging a row asks the model to move it before the row it is dropped
  // on (or to the end).
  const struct {
    int From, Before;
    QStringList Order;
  } drags[] = {
      {0, 3, {c, b, a}},
      {2, 0, {a, c, b}},
      {1, 1, {a, c, b}},  // onto itself
  };
  for (const auto& drag : drags) {
    Grid()->model()->moveRow({}, drag.From, {}, drag.Before);
    EXPECT_EQ(RowNames(), drag.Order) << drag.From << " before " << drag.Before;
  }
  EXPECT_EQ(Grid()->dragDropMode(), QAbstractItemView::InternalMove);
}

// The scroll bar's parts where its style draws them, from the option the
// bar paints with (the bar keeps that call to itself).
struct TBarParts {
  QRect Groove, Handle, LineDown, PageDown;
};

class TOptionOfScrollBar : public QScrollBar {
 public:
  using QScrollBar::initStyleOption;
};

TBarParts BarParts(const QScrollBar* bar) {
  QStyleOptionSlider option;
  (bar->*&TOptionOfScrollBar::initStyleOption)(&option);
  auto part = [&](QStyle::SubControl sub) {
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, sub, bar);
  };
  return {part(QStyle::SC_ScrollBarGroove), part(QStyle::SC_ScrollBarSlider), part(QStyle::SC_ScrollBarAddLine),
          part(QStyle::SC_ScrollBarAddPage)};
}

// Whether a vertical bar's handle is what the eye takes for the handle: the
// grey of every pixel row of its body, over the middle third across the
// groove, plainly darker than that of every row of the groove outside it.
// The rows at the handle's ends (rounded, smoothed) and just past them are
// left out.
testing::AssertionResult HandleReadsAsTheHandle(QScrollBar* bar) {
  constexpr int EndRows = 4;
  constexpr double PlainlyDarker = 40;
  const QImage image = bar->grab().toImage();
  const TBarParts parts = BarParts(bar);
  const QRect& groove = parts.Groove;
  const QRect& handle = parts.Handle;
  auto rowGrey = [&](int y) {
    double sum = 0;
    const int from = groove.left() + groove.width() / 3, to = groove.right() - groove.width() / 3;
    for (int x = from; x <= to; ++x) sum += qGray(image.pixel(x, y));
    return sum / (to - from + 1);
  };
  double lightestHandleRow = 0, darkestGrooveRow = 255;
  int handleRows = 0, grooveRows = 0;
  for (int y = groove.top(); y <= groove.bottom(); ++y) {
    if (y >= handle.top() + EndRows && y <= handle.bottom() - EndRows) {
      lightestHandleRow = std::max(lightestHandleRow, rowGrey(y));
      ++handleRows;
    } else if (y < handle.top() - 2 || y > handle.bottom() + 2) {
      darkestGrooveRow = std::min(darkestGrooveRow, rowGrey(y));
      ++grooveRows;
    }
  }
  if (handleRows == 0 || grooveRows == 0)
    return testing::AssertionFailure() << "no handle or no groove to compare: handle rows " << handleRows
                                       << ", groove rows " << grooveRows;
  if (lightestHandleRow + PlainlyDarker > darkestGrooveRow)
    return testing::AssertionFailure() << "the handle (rows " << handle.top() << " to " << handle.bottom()
                                       << " of the groove's " << groove.top() << " to " << groove.bottom()
                                       << ") is as light as grey " << lightestHandleRow
                                       << ", the groove outside it as dark as " << darkestGrooveRow;
  return testing::AssertionSuccess();
}

TEST_F(FileListPage, ScrollBarHandleStandsWhereTheShownRowsAre) {
  Start();
  ShowActive();
  AddWithDialog(std::vector<std::string>(20, AudioClip()));
  ASSERT_EQ(Rows(), 20);
  QCoreApplication::processEvents();
  QWidget* viewport = Grid()->viewport();
  QScrollBar* bar = Grid()->verticalScrollBar();
  ASSERT_GT(Rows() * FileListRowHeight, 4 * viewport->height());
  ASSERT_TRUE(bar->isVisible());

  // The value is how far the first row's top lies above the viewport, the
  // handle stands as far down its groove as the value is along the range,
  // and it is there that the bar shows it.
  auto expectBarAtShownRows = [&] {
    QCoreApplication::processEvents();
    const int topRow = Grid()->indexAt(QPoint(viewport->width() / 2, 0)).row();
    ASSERT_GE(topRow, 0);
    EXPECT_EQ(bar->value() / FileListRowHeight, topRow);
    EXPECT_EQ(Grid()->visualRect(Form->FileList->index(0)).top(), -bar->value());
    const TBarParts parts = BarParts(bar);
    const int travel = parts.Groove.height() - parts.Handle.height();
    ASSERT_GT(travel, 0);
    EXPECT_EQ(parts.Handle.top() - parts.Groove.top(),
              QStyle::sliderPositionFromValue(bar->minimum(), bar->maximum(), bar->value(), travel));
    EXPECT_TRUE(HandleReadsAsTheHandle(bar));
  };

  // The first rows shown: the handle at the top.
  EXPECT_EQ(bar->value(), bar->minimum());
  EXPECT_EQ(Grid()->visualRect(Form->FileList->index(0)).top(), 0);
  EXPECT_EQ(BarParts(bar).Handle.top(), BarParts(bar).Groove.top());
  expectBarAtShownRows();

  ClickRow(0);
  const struct {
    const char* Name;
    std::function<void()> Scroll;
  } downs[] = {
      // From the first row, the first press takes the current row to the
      // last whole row of the page; the second scrolls.
      {"Page Down",
       [&] {
         QTest::keyClick(Grid(), Qt::Key_PageDown);
         QTest::keyClick(Grid(), Qt::Key_PageDown);
       }},
      {"wheel",
       [&] {
         const QPointF at = QRectF(viewport->rect()).center();
         QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -QWheelEvent::DefaultDeltasPerStep),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(viewport, &wheel);
       }},
      {"arrow", [&] { QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, BarParts(bar).LineDown.center()); }},
      {"groove below the handle",
       [&] { QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, BarParts(bar).PageDown.center()); }},
  };
  for (const auto& down : downs) {
    SCOPED_TRACE(down.Name);
    const int before = bar->value();
    down.Scroll();
    expectBarAtShownRows();
    EXPECT_GT(bar->value(), before);
  }

  // The last rows shown: the handle at the bottom; and back.
  QTest::keyClick(Grid(), Qt::Key_End);
  {
    SCOPED_TRACE("End");
    expectBarAtShownRows();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(Grid()->visualRect(Form->FileList->index(Rows() - 1)).bottom(), viewport->rect().bottom());
    EXPECT_EQ(BarParts(bar).Handle.bottom(), BarParts(bar).Groove.bottom());
  }
  QTest::keyClick(Grid(), Qt::Key_Home);
  {
    SCOPED_TRACE("Home");
    expectBarAtShownRows();
    EXPECT_EQ(bar->value(), bar->minimum());
  }
}

// The program's other lists and logs, filled past what they show: each
// bar's handle reads as the handle too, at the top and at the end.
TEST_F(FileListPage, EveryListsScrollBarShowsItsHandle) {
  Start();
  ShowActive();
  TFormFailedAddFile failedFiles(Form.get());
  TFormYouTubeHQ formats(Form.get());
  auto onPage = [&](QAbstractScrollArea* list) {
    for (QWidget* page = list; page != nullptr; page = page->parentWidget())
      if (Pages()->indexOf(page) >= 0) Pages()->setCurrentWidget(page);
    list->show();
    return list;
  };
  auto shown = [](QWidget* window, QAbstractScrollArea* list) {
    window->show();
    return list;
  };
  const struct {
    const char* Name;
    std::function<QAbstractScrollArea*()> Show;
  } lists[] = {
      {"links", [&] { return onPage(Form->ListViewInputURL); }},
      {"downloads", [&] { return onPage(Form->ListViewURLDownload); }},
      {"conversions", [&] { return onPage(Form->ListViewConverting); }},
      {"conversion errors", [&] { return onPage(Form->MemoErrorLog); }},
      {"failed files", [&] { return shown(&failedFiles, failedFiles.ListViewFiles); }},
      {"stream formats", [&] { return shown(&formats, formats.ListViewYouTubeHQ); }},
      {"log", [&] { return shown(Log.get(), Log->MemoLog); }},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.Name);
    QAbstractScrollArea* area = list.Show();
    if (auto* tree = qobject_cast<QTreeWidget*>(area))
      for (int row = 0; row < 60; ++row) tree->addTopLevelItem(new QTreeWidgetItem({QString::number(row)}));
    if (auto* text = qobject_cast<QPlainTextEdit*>(area))
      for (int line = 0; line < 60; ++line) text->appendPlainText(QString::number(line));
    // A view lays its rows out, then the area its bars, each on a posted event.
    if (auto* view = qobject_cast<QAbstractItemView*>(area)) view->doItemsLayout();
    QCoreApplication::processEvents();
    QScrollBar* bar = area->verticalScrollBar();
    for (const int value : {bar->minimum(), bar->maximum()}) {
      bar->setValue(value);
      QCoreApplication::processEvents();
      ASSERT_TRUE(bar->isVisible());
      ASSERT_LT(bar->minimum(), bar->maximum());
      EXPECT_TRUE(HandleReadsAsTheHandle(bar)) << "at " << value;
    }
  }
}

TEST_F(FileListPage, ListShortcutsWorkOnlyOnTheFileListPage) {
  Start();
  ShowActive();
  const std::string audio = AudioClip();
  AddWithDialog({audio, audio, audio});
  ASSERT_EQ(Rows(), 3);

  // On another page neither Del nor Shift+Del touches the rows, wherever
  // the focus is.
  Pages()->setCurrentWidget(Form->TabSheetStep2);
  for (QComboBox* list : Form->TabSheetStep2->findChildren<QComboBox*>())
    if (list->isVisible()) list->setFocus();
  ASSERT_FALSE(Form->TabSheetStep1->isAncestorOf(QApplication::focusWidget()));
  Form->SelectGridRow(0);
  for (QWidget* target : {QApplication::focusWidget(), static_cast<QWidget*>(Form.get())}) {
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, Qt::Key_Delete);
    QTest::keyClick(target, Qt::Key_Delete, Qt::ShiftModifier);
  }
  EXPECT_EQ(Rows(), 3);

  // Back on the list the focus is in it, and the keys act.
  Pages()->setCurrentWidget(Form->TabSheetStep1);
  ASSERT_EQ(QApplication::focusWidget(), Grid());
  ClickRow(1);
  QTest::keyClick(Grid(), Qt::Key_Delete);
  EXPECT_EQ(Rows(), 2);
  QTest::keyClick(Grid(), Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(Rows(), 0);
}

TEST_F(FileListPage, PlayOpensTheSelectedFileAndDoubleClickDoesTheSame) {
  Start();
  ShowActive();
  const QString a = Q(CopyTo(AudioClip(), Files.file("a.wav"))), b = Q(CopyTo(AudioClip(), Files.file("b.wav")));
  AddWithDialog({a.toStdString(), b.toStdString()});
  Form->ActionPlay->trigger();  // nothing selected
  EXPECT_TRUE(Shell.Opened.empty());
  ClickRow(1);
  Click("ButtonPlay");
  const QModelIndex first = Form->FileList->index(0);
  LeftDoubleClick(Grid()->viewport(), Grid()->visualRect(first).center());
  EXPECT_EQ(Shell.Opened, (std::vector<QUrl>{QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)}));
}

TEST_F(FileListPage, AddDialogRemembersTheFolderAndASingleChoice) {
  Start();
  const std::string audio = AudioClip();
  const QString one = Q(CopyTo(audio, Files.file("one/a.wav")));
  const QString two = Q(CopyTo(audio, Files.file("two/b.wav")));
  const QString oneDir = Q(Files.file("one/")), twoDir = Q(Files.file("two/"));
  GlobalVars.LastOpenDir = Q("/start/here/");

  Answers = {{one, two}, {two}, {}};
  Click("ButtonAdd");
  Click("ButtonAdd");
  Click("ButtonAdd");  // cancelled
  ASSERT_EQ(Requests.size(), 3u);
  const struct {
    QString InitialDir, FileName;
  } expected[] = {{Q("/start/here/"), {}}, {oneDir, {}}, {twoDir, two}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Requests[i].InitialDir, expected[i].InitialDir) << i;
    EXPECT_EQ(Requests[i].FileName, expected[i].FileName) << i;
    EXPECT_EQ(Requests[i].Filters, Form->OpenDialogFilters()) << i;
  }
  EXPECT_EQ(GlobalVars.LastOpenDir, twoDir);
  EXPECT_EQ(RowNames(), (QStringList{one, two, two}));
  EXPECT_EQ(TBusyCursor::Depth(), 0);
}

// ---- window-free parts -------------------------------------------------------------------------

TEST(FileListTexts, BitRateAndDurationTexts) {
  const std::pair<std::int32_t, const char*> rates[] = {
      {-1, "Bit rate is not preseted"}, {0, "Bit rate is not preseted"}, {999, "0 Kbps"},
      {1999, "1 Kbps"},                 {1411200, "1411 Kbps"},          {INT32_MAX, "2147483 Kbps"}};
  for (const auto& [rate, text] : rates) EXPECT_EQ(BitRateText(rate), Q(text)) << rate;
  const std::pair<std::int64_t, const char*> durations[] = {
      {-1, "Duration is not preseted"}, {0, "00:00:00.000"}, {3723004000, "01:02:03.004"}};
  for (const auto& [us, text] : durations) EXPECT_EQ(DurationText(us), Q(text)) << us;
}

TEST(FileListTexts, ThumbnailsFitTheBoxInTheirDisplayShape) {
  const struct {
    QSize Picture;
    double Dar;
    QSize Expected;
  } cases[] = {
      {{1920, 1080}, 0.0, {128, 72}},      // square pixels, no aspect stored
      {{720, 576}, 16.0 / 9.0, {128, 72}},  // anamorphic PAL widescreen
      {{720, 576}, 4.0 / 3.0, {117, 88}},
      {{100, 400}, -1.0, {22, 88}},
      {{64, 48}, 4.0 / 3.0, {117, 88}},  // small pictures grow to the box
  };
  for (const auto& c : cases) {
    QImage picture(c.Picture, QImage::Format_RGB32);
    picture.fill(Qt::red);
    EXPECT_EQ(ScaleThumbnail(picture, c.Dar).size(), c.Expected) << c.Picture.width() << "x" << c.Picture.height();
  }
  EXPECT_TRUE(ScaleThumbnail(QImage(), 1.0).isNull());
}

TEST(FileListTexts, MinimizeNameDropsLeadingFoldersFirst) {
  TTestGuiApp app;
  QFont font;
  font.setPixelSize(11);
  const QFontMetrics metrics(font);
  const QString path = Q("/home/someone/Videos from the summer/clip of the lake.mp4");
  // Each step is narrower than the one before; a width that fits a step
  // gives that step.
  const QStringList steps{path,
                          Q("/.../someone/Videos from the summer/clip of the lake.mp4"),
                          Q("/.../Videos from the summer/clip of the lake.mp4"),
                          Q("/.../clip of the lake.mp4"),
                          Q(".../clip of the lake.mp4"),
                          Q("clip of the lake.mp4")};
  for (const QString& step : steps)
    EXPECT_EQ(MinimizeName(path, metrics, metrics.horizontalAdvance(step)), step) << step.toStdString();
  // The name itself is never cut.
  EXPECT_EQ(MinimizeName(path, metrics, 5), Q("clip of the lake.mp4"));
  // A hidden folder is dropped like any other.
  EXPECT_EQ(MinimizeName(Q("/.cache/a long folder name/x.mp4"), metrics,
                         metrics.horizontalAdvance(Q("/.../a long folder name/x.mp4"))),
            Q("/.../a long folder name/x.mp4"));
}

}  // namespace
