// A new user's first walk through the wizard, for the default edition and a
// minimal one: the mode page, the file list with two files added, the target
// page and back. On every page nothing may reach past the window's edge and
// no one-line text may be wider than its label. With CONVERTER_SCREENSHOTS_DIR
// set (scripts/screenshots.sh does), each page is saved there as a PNG.
#include "Main.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "FileListModel.h"
#include "MainFormSupport.h"
#include "MediaFixtures.h"
#include "RunTreeSupport.h"
#include "WidgetInput.h"
#include "globals.h"

#include <QDir>
#include <QLabel>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }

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
  }
  void TearDown() override {
    Form.reset();
    ForgetMainForm();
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
    LeftClick(widget);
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
  TTestUserFolders Users;
  TTestGuiApp App;
  TTempDir Temp;
  std::unique_ptr<TRunTree> Tree;
  std::unique_ptr<TFormMain> Form;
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
    Start(std::string("[SYSTEM]\r\nName=Ovalinde\r\nAVI=1\r\nMP4=1\r\nMP3=1\r\nSkin=") + skin + "\r\nRes=" + skin +
          "\r\n");
    GlobalVars.OutputFileDir = QString::fromStdString(Temp.file("out")) + u'/';
    Walk(Q("skin") + Q(skin));
  }
}
