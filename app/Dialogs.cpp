/*
 * Gathers the small modal windows in one file: both About boxes, the failed-files list and the
 * shutdown count-down, with the helpers they share kept file-local. The full About box routes
 * clicks on its picture and two link labels through its own eventFilter, and the short one uses a
 * small click filter. Both read the edition file beside the executable. The shutdown box starts a
 * one-second timer when it is built, counts down from 30 and accepts itself when time runs out;
 * ShutdownAfterCountdown runs it and then asks for the power action.
 */
#include "Dialogs.h"
#include "FormParts.h"

#include "Edition.h"
#include "HelpLinkFuncs.h"
#include "IniFile.h"
#include "Main.h"
#include "UtilFuncs.h"

#include <QApplication>
#include <QDate>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

namespace {


// The colour is set for every colour group, so the label stays blue even when disabled.
void MakeLink(QLabel* label) {
  label->setCursor(Qt::PointingHandCursor);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0x1d, 0x4e, 0xd8));
  label->setPalette(palette);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
}

// Only the pixel size changes; the family and weight stay those of the widget's current font.
void SetFormFont(QWidget* form) {
  QFont font = form->font();
  font.setPixelSize(11);
  form->setFont(font);
}

// Falls back to the primary screen while the dialog has none and gives up with no screen. Example:
// a 234 by 149 frame on a 1920 by 1040 area at the origin goes to (959 - 117, 519 - 74) = (842,
// 445).
void CenterOnScreen(QWidget* dialog) {
  const QScreen* screen = dialog->screen() != nullptr ? dialog->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = dialog->frameGeometry();
  dialog->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

// The default is passed on to ReadString and is empty unless the caller gives one.
QString EditionValue(const IniFile& edition, const char* key, const QString& defaultValue = {}) {
  return edition.ReadString(QString::fromLatin1(EditionSection), QString::fromLatin1(key), defaultValue);
}

// The year is read at each call from the current date; an empty holder leaves a trailing space.
QString CopyrightLine(const QString& holder) {
  return QStringLiteral("Copyright (C) %1 %2").arg(QString::number(QDate::currentDate().year()), holder);
}

// Calls `click` when the label is clicked with the left button.
class TClickFilter : public QObject {
 public:
  // Parented to the label, so it is deleted with it.
  TClickFilter(QObject* parent, std::function<void()> click) : QObject(parent), FClick(std::move(click)) {}

 protected:
  // Reacts to the left-button release alone: presses pass on to the label, no pressed state is
  // kept, and the release is consumed once the handler has run.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    FClick();
    return true;
  }

 private:
  std::function<void()> FClick;
};

// Sets no cursor; MakeLink gives link labels the hand cursor.
void OnClick(QLabel* label, std::function<void()> click) {
  label->installEventFilter(new TClickFilter(label, std::move(click)));
}

}  // namespace

// Puts the dialog's frame centre over the owner's; nothing moves if either pointer is null.
// Example: an owner at (0, 0), 800 by 600, and a 445 by 217 dialog give (177, 191).
void CenterOverOwner(QWidget* dialog, const QWidget* owner) {
  if (dialog == nullptr || owner == nullptr) return;
  const QRect main = owner->frameGeometry();
  const QRect frame = dialog->frameGeometry();
  dialog->move(main.left() + (main.width() - frame.width()) / 2, main.top() + (main.height() - frame.height()) / 2);
}

// ---- the short About box ---------------------------------------------------------

TFormAboutPaid::TFormAboutPaid(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormAboutPaid"));
  SetFormFont(this);
  setFixedSize(445, 217);
  const QString title = AppTitle();
  // The title is an argument, never a pattern: "100% A" stays as it is.
  setWindowTitle(FormatString(QStringLiteral("About %s"), title));

  ImageIcon = MakeLabel(this, "ImageIcon", {}, QRect(16, 16, 48, 48));
  ImageIcon->setPixmap(QApplication::windowIcon().pixmap(48, 48));
  LabelAppName = MakeLabel(this, "LabelAppName", title, QRect(80, 16, 350, 20));
  QFont nameFont = LabelAppName->font();
  nameFont.setBold(true);
  nameFont.setPixelSize(14);
  LabelAppName->setFont(nameFont);
  const IniFile edition(EditionFilePath(ExeDir()));
  LabelVersion = MakeLabel(this, "LabelVersion", QStringLiteral("Version ") + EditionValue(edition, "Version"),
                           QRect(80, 40, 350, 16));
  LabelCopyright = MakeLabel(this, "LabelCopyright", CopyrightLine(EditionValue(edition, "Copyright")),
                             QRect(80, 58, 350, 16));
  LabelWeb = MakeLabel(this, "LabelWeb", HomePageLink(title), QRect(80, 76, 350, 16));
  MakeLink(LabelWeb);
  OnClick(LabelWeb, [this] { LabelWebClick(); });
  LabelWarning = MakeLabel(
      this, "LabelWarning",
      QStringLiteral("Warning: this computer program is protected by copyright law and international treaties. "
                     "Unauthorized reproduction or distribution of this program, or any portion of it, may "
                     "result in severe civil and criminal penalties."),
      QRect(16, 104, 413, 60));
  LabelWarning->setWordWrap(true);
  ButtonOK = Named(new QPushButton(QStringLiteral("OK"), this), "ButtonOK");
  ButtonOK->setGeometry(354, 176, 75, 25);
  ButtonOK->setDefault(true);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TFormAboutPaid::LabelWebClick() { OpenWithShell(HomePageLink(AppTitle())); }

// Centres on every show, which overrides the placement made in the About action before exec.
void TFormAboutPaid::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnScreen(this);
}

// ---- the full About box ------------------------------------------------------------

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormAbout"));
  // CustomizeWindowHint removes the default decorations, so only the title, system menu and close
  // button appear.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  SetFormFont(this);
  setWindowTitle(QStringLiteral("About "));
  setFixedSize(535, 298);
  const QString title = AppTitle();

  PanelmageLeft = Named(new QWidget(this), "PanelmageLeft");
  PanelmageLeft->setGeometry(12, 12, 180, 240);
  ImageLeft = MakeLabel(PanelmageLeft, "ImageLeft", {}, QRect(0, 0, 180, 240));
  ImageLeft->setAlignment(Qt::AlignCenter);
  // The picture gets its click by hand: a hand cursor here and the dialog itself as the filter,
  // handled in eventFilter below.
  ImageLeft->setCursor(Qt::PointingHandCursor);
  ImageLeft->installEventFilter(this);

  PageControlMain = Named(new QTabWidget(this), "PageControlMain");
  PageControlMain->setGeometry(200, 12, 329, 240);
  // Made without a parent; addTab reparents them to the tab widget.
  TabSheetAbout = Named(new QWidget, "TabSheetAbout");
  TabSheetUpdate = Named(new QWidget, "TabSheetUpdate");
  PageControlMain->addTab(TabSheetAbout, QStringLiteral("About"));
  PageControlMain->addTab(TabSheetUpdate, QStringLiteral("Update"));
  PageControlMain->setCurrentWidget(TabSheetAbout);

  // A placeholder, replaced at the end of the constructor once the version text is known.
  LabalTitle = MakeLabel(TabSheetAbout, "LabalTitle", QStringLiteral("%s %s"), QRect(12, 14, 300, 20));
  QFont titleFont = LabalTitle->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(13);
  LabalTitle->setFont(titleFont);
  LabelCopyright = MakeLabel(TabSheetAbout, "LabelCopyright", {}, QRect(12, 42, 300, 16));
  LabelWeb = MakeLabel(TabSheetAbout, "LabelWeb", QStringLiteral("%s"), QRect(12, 72, 300, 16));
  LabelSupportEmail = MakeLabel(TabSheetAbout, "LabelSupportEmail", QStringLiteral("%s"), QRect(12, 92, 300, 16));
  MakeLink(LabelWeb);
  MakeLink(LabelSupportEmail);
  // Both link labels report to the same eventFilter as the picture, which therefore tells them
  // apart by the watched object.
  LabelWeb->installEventFilter(this);
  LabelSupportEmail->installEventFilter(this);

  LabelCheckTitle = MakeLabel(TabSheetUpdate, "LabelCheckTitle", QStringLiteral("Check for update"), QRect(12, 12, 300, 16));
  LabelCheck = MakeLabel(TabSheetUpdate, "LabelCheck",
                         QStringLiteral("To ensure you're using the latest version, click on the ") + u'\n' +
                             QStringLiteral("Updates button below."),
                         QRect(12, 32, 300, 32));
  LabelPInfo = MakeLabel(TabSheetUpdate, "LabelPInfo", QStringLiteral("Product information"), QRect(12, 110, 300, 16));
  ButtonUpdates = Named(new QPushButton(QStringLiteral("&Updates..."), TabSheetUpdate), "ButtonUpdates");
  ButtonUpdates->setGeometry(12, 72, 90, 25);
  connect(ButtonUpdates, &QPushButton::clicked, this, &TFormAbout::ButtonUpdatesClick);
  GroupBoxVersion = Named(new QGroupBox(TabSheetUpdate), "GroupBoxVersion");
  GroupBoxVersion->setGeometry(12, 130, 300, 44);
  LabelVersion = MakeLabel(GroupBoxVersion, "LabelVersion", QStringLiteral("%s"), QRect(10, 16, 280, 18));

  ButtonOK = Named(new QPushButton(QStringLiteral("&OK"), this), "ButtonOK");
  ButtonOK->setGeometry(454, 262, 75, 25);
  ButtonOK->setDefault(true);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);

  // FormCreate.
  const IniFile edition(EditionFilePath(ExeDir()));
  const QString res = EditionValue(edition, "Res");
  // A missing Skin reads as "0" and an unparseable one falls back to 0; only 3 changes the layout.
  const std::int32_t skin = ParseProfileInteger(EditionValue(edition, "Skin", QStringLiteral("0"))).value_or(0);
  LabelVersion->setText(QStringLiteral("Version ") + EditionValue(edition, "Version"));
  LabelCopyright->setText(CopyrightLine(EditionValue(edition, "Copyright")));
  // Example: the tabs move to x 10, OK to 10 + 329 - 75 = 264, and the width becomes 10 + 329 + 15
  // = 354, with the height left at 298.
  if (skin == 3) {
    PanelmageLeft->hide();
    PageControlMain->move(10, PageControlMain->y());
    ButtonOK->move(PageControlMain->x() + PageControlMain->width() - ButtonOK->width(), ButtonOK->y());
    setFixedSize(PageControlMain->x() + PageControlMain->width() + 15, height());
  } else {
    // The folder is "res" plus the Res value, e.g. Res "2" gives sounds/res2, and leftlogo.png is
    // looked for inside it.
    const QString path = WithTrailingBackslash(ExeDir() + QStringLiteral("sounds/res") + res) +
                         QStringLiteral("leftlogo.png");
    QPixmap picture;
    // The box opens without it; the rest of the set-up still runs.
    if (picture.load(path))
      ImageLeft->setPixmap(picture);
    else
      ShowMessageBox(this, QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(path),
                     AppTitle(), MB_OK | MB_ICONERROR);
  }
  LabelWeb->setText(HomePageLink(title));
  LabelSupportEmail->setText(SupportLink(title));
  // Needs the version text set above: the title reads "<title> Version <version>".
  LabalTitle->setText(QStringLiteral("%1 %2").arg(title, LabelVersion->text()));
}

// Only a left-button release counts, with no press needed first. Each comma expression runs the
// handler and then returns true, so the label never sees that release. All other events go on to
// QDialog's own filter.
bool TFormAbout::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == ImageLeft) return ImageLeftClick(), true;
    if (watched == LabelWeb) return LabelWebClick(), true;
    if (watched == LabelSupportEmail) return LabelSupportEmailClick(), true;
  }
  return QDialog::eventFilter(watched, event);
}

// Opens the text the label shows, while the other handlers ask the link functions again.
void TFormAbout::LabelWebClick() { OpenWithShell(LabelWeb->text()); }
void TFormAbout::ButtonUpdatesClick() { OpenWithShell(UpdatesLink(AppTitle())); }
void TFormAbout::ImageLeftClick() { OpenWithShell(UpdatesLink(AppTitle())); }
void TFormAbout::LabelSupportEmailClick() { OpenWithShell(SupportLink(AppTitle())); }

std::unique_ptr<QDialog> CreateAboutBox(const QString& title, QWidget* parent) {
  if (IsMoreToolsEdition(title)) return std::make_unique<TFormAboutPaid>(parent);
  return std::make_unique<TFormAbout>(parent);
}

void TFormMain::ActionAboutExecute() {
  // The box is owned here and destroyed when the function returns after exec.
  std::unique_ptr<QDialog> box = CreateAboutBox(AppTitle(), this);
  CenterOverOwner(box.get(), this);
  box->exec();
}

// ---- files that could not be added -------------------------------------------------

TFormFailedAddFile::TFormFailedAddFile(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormFailedAddFile"));
  SetFormFont(this);
  setWindowTitle(QStringLiteral("Failed to Add Files"));
  setFixedSize(425, 290);
  // Called before the icon is loaded from the ":/" resource path below.
  EnsureProgramResources();
  ImageIcon = MakeLabel(this, "ImageIcon", {}, QRect(12, 12, 48, 48));
  ImageIcon->setPixmap(QPixmap(QStringLiteral(":/buttons/failedadd.png")));
  LabelTitle = MakeLabel(
      this, "LabelTitle",
      QStringLiteral("Failed to add the following files. The converter might not support the file type or might "
                     "not support the codec that was used to compress the file. Click \"More Information\" to view "
                     "a list of supported file types and releavant codecs."),
      QRect(72, 12, 341, 60));
  LabelTitle->setWordWrap(true);
  ListViewFiles = Named(new QTreeWidget(this), "ListViewFiles");
  ListViewFiles->setGeometry(12, 80, 401, 160);
  // A flat one-column list with no branch decoration, no editing and whole-row selection.
  ListViewFiles->setColumnCount(1);
  ListViewFiles->setHeaderLabels({QStringLiteral("File")});
  ListViewFiles->setColumnWidth(0, 380);
  ListViewFiles->setRootIsDecorated(false);
  ListViewFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  ButtonMoreInfo = Named(new QPushButton(QStringLiteral("More Information..."), this), "ButtonMoreInfo");
  ButtonMoreInfo->setGeometry(12, 252, 130, 25);
  ButtonClose = Named(new QPushButton(QStringLiteral("Close"), this), "ButtonClose");
  ButtonClose->setGeometry(338, 252, 75, 25);
  ButtonClose->setDefault(true);
  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonMoreInfo, &QPushButton::clicked, this, &TFormFailedAddFile::ButtonMoreInfoClick);
}

// Appends to any rows already there; an empty list adds nothing, repeated texts repeat, and the
// tree widget owns each item.
void TFormFailedAddFile::AddFiles(const QStringList& errorTexts) {
  for (const QString& text : errorTexts) ListViewFiles->addTopLevelItem(new QTreeWidgetItem(QStringList{text}));
}

void TFormFailedAddFile::ButtonMoreInfoClick() { OpenWithShell(SupportLink(AppTitle())); }

// ---- the shutdown count-down ---------------------------------------------------------

TFormShutdown::TFormShutdown(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormShutdown"));
  SetFormFont(this);
  setWindowTitle(QStringLiteral("Shutdown"));
  setFixedSize(234, 149);
  LabelWarning = MakeLabel(this, "LabelWarning", QStringLiteral("Warning!"), QRect(12, 10, 210, 16));
  QFont warningFont = LabelWarning->font();
  warningFont.setBold(true);
  LabelWarning->setFont(warningFont);
  // The "%s" on the middle line stands for the application title, filled in when the box is shown.
  LabelShutdownDescription = MakeLabel(this, "LabelShutdownDescription",
                                       QStringLiteral("If you don't press cancel now, ") + u'\n' + QStringLiteral("%s") +
                                           u'\n' + QStringLiteral("will shutdown Windows."),
                                       QRect(12, 30, 210, 48));
  // The pattern is kept apart because showEvent overwrites the label text; formatting the label's
  // own text a second time would find no "%s" left.
  FDescriptionPattern = LabelShutdownDescription->text();
  LabelTimeOut = MakeLabel(this, "LabelTimeOut", QStringLiteral("Time left:"), QRect(12, 84, 210, 16));
  ButtonCancel = Named(new QPushButton(QStringLiteral("&Cancel"), this), "ButtonCancel");
  ButtonCancel->setGeometry(80, 116, 75, 25);
  ButtonCancel->setDefault(true);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A child of the dialog, so it is deleted with it; it ticks once a second.
  TimerShutdown = new QTimer(this);
  TimerShutdown->setObjectName(QStringLiteral("TimerShutdown"));
  TimerShutdown->setInterval(1000);
  connect(TimerShutdown, &QTimer::timeout, this, &TFormShutdown::TimerShutdownTimer);

  // FormCreate.
  SecondsLeft = 30;
  LabelTimeOut->setText(QStringLiteral("Time left: %1").arg(SecondsLeft));
  // The count starts in the constructor, not on show, so any time before exec is already counted.
  TimerShutdown->start();
}

void TFormShutdown::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored. They skip the refill and re-centring, so the box stays where it was moved.
  if (event->spontaneous()) return;
  LabelShutdownDescription->setText(FormatString(FDescriptionPattern, AppTitle()));
  CenterOnScreen(this);
}

// Starting from 30, the ticks show 29 down to 0; the 31st tick takes the count to -1, stops the
// timer and accepts, about 31 seconds after construction.
void TFormShutdown::TimerShutdownTimer() {
  --SecondsLeft;
  if (SecondsLeft < 0) {
    TimerShutdown->stop();
    accept();
    return;
  }
  LabelTimeOut->setText(QStringLiteral("Time left: %1").arg(SecondsLeft));
}

bool ShutdownAfterCountdown(QWidget* owner) {
  TFormShutdown countdown(owner);
  // Cancel, Escape or closing the window rejects the dialog, so only a count-down that ran out
  // goes on.
  if (countdown.exec() != QDialog::Accepted) return false;
  QString error;
  // On failure the error text the call filled in is shown, or a fixed message when it left the
  // text empty.
  if (!RunPowerAction(1, &error))
    ShowMessageBox(owner, error.isEmpty() ? QStringLiteral("The computer could not be switched off.") : error,
                   AppTitle(), MB_OK | MB_ICONERROR);
  // True means the count-down ran out, whether or not the power action then succeeded; false means
  // the user stopped it.
  return true;
}
