// A new user's walk through every page of the wizard, for the default
// edition, a minimal one and the other skins: the mode page, the file list
// with two files added, the target page and back, the progress page of their
// conversion and its summary, then the link page with two links pasted, the
// progress page of their download and its summary. On every page nothing may
// reach past the window's edge and no one-line text may be wider than its
// label. With CONVERTER_SCREENSHOTS_DIR set (scripts/screenshots.sh does),
// each page is saved there as a PNG.
#include "Main.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "FakeTranscoder.h"
#include "FileListModel.h"
#include "MainFormSupport.h"
#include "MediaFixtures.h"
#include "RunTreeSupport.h"
#include "UtilFuncs.h"
#include "VideoSite.h"
#include "WinHttp.h"
#include "globals.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Widgets shown on the window that reach past its edges, and one-line label
// texts wider than their labels.
QStringList CutOffWidgets(QWidget* form) {
  QStringList problems;
  const QRect window = form->rect();
  for (QWidget* widget : form->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(form) || widget->isWindow()) continue;
    const QRect box(widget->mapTo(form, QPoint(0, 0)), widget->size());
    const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                        : widget->objectName();
    if (!window.contains(box))
      problems << QStringLiteral("%1 at %2,%3 %4x%5").arg(name).arg(box.x()).arg(box.y()).arg(box.width()).arg(
                      box.height());
    auto* label = qobject_cast<QLabel*>(widget);
    if (label == nullptr || label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText)
      continue;
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    if (needed > label->contentsRect().width())
      problems << QStringLiteral("%1 needs %2 pixels, has %3").arg(name).arg(needed).arg(label->contentsRect().width());
  }
  return problems;
}

class FirstWalk : public testing::Test, protected TAppSeams {
 protected:
  void SetUp() override {
    ResetGlobalVars();
    if (const char* dir = std::getenv("CONVERTER_SCREENSHOTS_DIR")) Folder = QString::fromLocal8Bit(dir);
    FPreviousDomain = SetVideoSiteDomain(Site.Domain());
  }
  void TearDown() override {
    Form.reset();
    ForgetMainForm();
    QGuiApplication::clipboard()->clear();
    SetVideoSiteDomain(FPreviousDomain);
  }

  void Start(const std::string& edition) {
    Tree = std::make_unique<TRunTree>(edition.c_str());
    Form = MakeMainForm(*Tree);
    QCoreApplication::processEvents();
  }

  QString Page() const { return Form->PageControlMain->currentWidget()->objectName(); }
  void Click(const char* name) {
    auto* widget = Form->findChild<QWidget*>(Q(name));
    ASSERT_NE(widget, nullptr) << name;
    QTest::mouseClick(widget, Qt::LeftButton);
    QCoreApplication::processEvents();
  }

  // Checks the page and keeps its picture.
  void Shoot(const QString& edition, int step, const char* page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(Page(), Q(page));
    EXPECT_EQ(CutOffWidgets(Form.get()), QStringList());
    const QPixmap picture = Form->grab();
    EXPECT_EQ(picture.size(), Form->size());
    if (Folder.isEmpty()) return;
    QDir().mkpath(Folder + u'/' + edition);
    const QString file = QStringLiteral("%1/%2/%3-%4.png").arg(Folder, edition).arg(step).arg(Q(page));
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
  }

  void Walk(const QString& edition) {
    Shoot(edition, 1, "TabSheetMode");
    Click("ImageConvertVideo");
    Click("ButtonNext");
    Form->AddFiles(Files);
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->FileList->rowCount(), Files.size());
    Shoot(edition, 2, "TabSheetStep1");
    Click("ButtonNext");
    Shoot(edition, 3, "TabSheetStep2");
    Click("ButtonBack");
    Shoot(edition, 4, "TabSheetStep1");
    EXPECT_EQ(Form->FileList->rowCount(), Files.size());
    EXPECT_TRUE(Boxes.Calls.empty()) << (Boxes.Calls.empty() ? "" : Boxes.Calls[0].Text.toStdString());
    WalkConversion(edition);
    if (HasFatalFailure()) return;
    WalkDownload(edition);
  }

  // Convert: the progress page while the first file's task is under way,
  // then the summary with the second file failed (its error listed).
  void WalkConversion(const QString& edition) {
    auto plan = std::make_shared<TFakePlan>();
    plan->Block = true;
    plan->DuringTranscode = [raw = plan.get()] {
      if (raw->Transcodes.load() == 2) raw->FailText = "Invalid data found when processing input";
    };
    Form->FFEncoder.SetTranscoderFactory(
        [plan](int maxFiles) { return std::make_unique<TFakeTranscoder>(maxFiles, plan); });
    // To the target page and on: the batch starts.
    Click("ButtonNext");
    Click("ButtonNext");
    ASSERT_TRUE(PumpEventsUntil([&plan] { return plan->Entered.IsSet(); }, 30000));
    ASSERT_EQ(Form->ListViewConverting->topLevelItemCount(), Files.size());
    // Two fifths into the first file, as the engine's notice tells it.
    TProgressInfo info;
    info.TaskIndex = 0;
    info.CurrentTime = 1'600'000;
    info.TotalDuration = 4'000'000;
    Form->FFEncoderProgress(&Form->FFEncoder, &info);
    EXPECT_EQ(Form->ListViewConverting->topLevelItem(0)->text(2), Q("Converting..."));
    EXPECT_EQ(Form->ListViewConverting->topLevelItem(1)->text(2), Q("Waiting..."));
    Shoot(edition, 5, "TabSheetStep3");
    plan->Release.Set();
    ASSERT_TRUE(PumpEventsUntil([this] { return Page() == Q("TabSheetStep4"); }, 60000));
    EXPECT_EQ(Form->LabelFinishFailed->text(), Q("1"));
    EXPECT_TRUE(Form->MemoErrorLog->isVisible());
    Shoot(edition, 6, "TabSheetStep4");
    Click("ButtonNext");
    EXPECT_EQ(Page(), Q("TabSheetMode"));
  }

  // Download: two links pasted, the first saved and the second's stream
  // stalled, the batch cancelled there.
  void WalkDownload(const QString& edition) {
    using TSite = TVideoSite;
    const TSite::TReply first = TSite::TReply::Ok(QByteArray(48 * 1024, 'a'), "video/mp4");
    const TSite::TReply stalled =
        TSite::TReply::Ok(QByteArray(2 * 1024 * 1024, 'b'), "video/mp4").With(TSite::TDelivery::Stall);
    TSite::TVideo cats;
    cats.Title = QByteArray("Cats &amp; Dogs at the beach");
    cats.Streams = {{5, first}, {18, first}};
    TSite::TVideo sunset;
    sunset.Title = QByteArray("Sunset over the bay");
    sunset.Streams = {{5, stalled}, {18, stalled}};
    Site.AddVideo("ID1", cats);
    Site.AddVideo("ID2", sunset);
    Site.ClearRequests();

    Click("ImageDownloadVideo");
    Click("ButtonNext");
    Form->EditURLOutput->setText(QString::fromStdString(Temp.file("downloads")) + u'/');
    QGuiApplication::clipboard()->setText(Site.PageUrl("ID1") + "\r\n" + Site.PageUrl("ID2"));
    QCoreApplication::processEvents();
    Click("ButtonURLPaste");
    EXPECT_EQ(Form->ListViewInputURL->topLevelItemCount(), 2);
    Shoot(edition, 7, "TabSheetStep5");

    Click("ButtonNext");
    // The second link's stream is asked for: its head never comes.
    ASSERT_TRUE(PumpEventsUntil(
        [this] {
          const QList<QByteArray> targets = Site.Targets();
          return !targets.isEmpty() && targets.last().startsWith("/videoplayback?id=ID2&");
        },
        30000));
    EXPECT_EQ(Form->ListViewURLDownload->topLevelItem(0)->text(1), Q("Finish."));
    EXPECT_EQ(Form->ListViewURLDownload->topLevelItem(1)->text(0), Q("Sunset over the bay"));
    Shoot(edition, 8, "TabSheetStep6");

    const size_t asked = Boxes.Calls.size();
    Boxes.Answers = {IDYES};
    Click("ButtonExit");
    ASSERT_TRUE(PumpEventsUntil([this] { return Page() == Q("TabSheetStep7"); }, 30000));
    ASSERT_EQ(Boxes.Calls.size(), asked + 1);
    EXPECT_EQ(Boxes.Calls.back().Text, Q("Do you really want to cancel the downloading?"));
    EXPECT_EQ(Form->LabelURLSucedded->text(), Q("1"));
    EXPECT_EQ(Form->LabelURLFailed->text(), Q("1"));
    Shoot(edition, 9, "TabSheetStep7");
  }

  void MakeFiles() {
    const std::string video = Temp.file("Beach trip.mp4");
    const std::string audio = Temp.file("Voice memo.wav");
    std::string error;
    ASSERT_TRUE(MakeMp4(video, 4.0, 320, 240, &error)) << error;
    ASSERT_TRUE(MakeWav(audio, 3.0, 44100, 2, &error)) << error;
    Files = {QString::fromStdString(video), QString::fromStdString(audio)};
  }

  QString Folder;
  QStringList Files;
  // A modal window nobody answers would hang the walk instead of failing it.
  TWatchdog Watchdog{std::chrono::seconds(300)};
  TTestUserFolders Users;
  TTestGuiApp App;
  TTempDir Temp;
  // The links' site on the loopback interface; a stalled stream stays
  // stalled until the walk cancels it.
  TVideoSite Site;
  TWinHttpNetwork Network{60000, false};
  TScopedSeam<const TWinHttpNetwork> NetworkSeam{Network, SetWinHttpNetwork};
  std::unique_ptr<TRunTree> Tree;
  std::unique_ptr<TFormMain> Form;

 private:
  QString FPreviousDomain;
};

}  // namespace

TEST_F(FirstWalk, DefaultEdition) {
  MakeFiles();
  Start(DefaultEditionText());
  GlobalVars.OutputFileDir = QString::fromStdString(Temp.file("out")) + u'/';
  Walk(Q("default"));
}

TEST_F(FirstWalk, MinimalEdition) {
  MakeFiles();
  Start("[SYSTEM]\r\nName=Threnvale\r\nVersion=1.0\r\nAVI=1\r\nMP4=1\r\nWMV=1\r\nMP3=1\r\nWAV=1\r\n");
  GlobalVars.OutputFileDir = QString::fromStdString(Temp.file("out")) + u'/';
  Walk(Q("minimal"));
}

// The layouts that place the title further right (and skin 1's wider window).
TEST_F(FirstWalk, OtherSkins) {
  MakeFiles();
  for (const char* skin : {"1", "3"}) {
    SCOPED_TRACE(std::string("Skin ") + skin);
    Form.reset();
    ResetGlobalVars();
    // The last walk's cancel question.
    Boxes.Calls.clear();
    Start(std::string("[SYSTEM]\r\nName=Ovalinde\r\nAVI=1\r\nMP4=1\r\nMP3=1\r\nSkin=") + skin + "\r\nRes=" + skin +
          "\r\n");
    GlobalVars.OutputFileDir = QString::fromStdString(Temp.file("out")) + u'/';
    Walk(Q("skin") + Q(skin));
  }
}
