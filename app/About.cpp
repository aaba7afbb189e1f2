#include "About.h"

#include "AboutPaid.h"
#include "ClickableLabel.h"
#include "DialogParts.h"
#include "Edition.h"
#include "FormParts.h"
#include "HelpLinkFuncs.h"
#include "IniFile.h"
#include "Main.h"
#include "UtilFuncs.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormAbout"));
  // CustomizeWindowHint drops the default decorations, so only the title, system menu and close
  // button appear and there is no minimise or maximise button.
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
  // The picture stays as it is; without an update page it is no link.
  if (!UpdatesLink(title).isEmpty()) OnClick(ImageLeft, [this] { ImageLeftClick(); });

  PageControlMain = Named(new QTabWidget(this), "PageControlMain");
  PageControlMain->setGeometry(200, 12, 329, 240);
  // The pages are made without a parent; addTab below hands them to the tab widget, which then
  // owns them.
  TabSheetAbout = Named(new QWidget, "TabSheetAbout");
  TabSheetUpdate = Named(new QWidget, "TabSheetUpdate");
  PageControlMain->addTab(TabSheetAbout, QStringLiteral("About"));
  PageControlMain->addTab(TabSheetUpdate, QStringLiteral("Update"));
  PageControlMain->setCurrentWidget(TabSheetAbout);

  // "%s %s" is only a placeholder, replaced by the constructor's last line.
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
  OnClick(LabelWeb, [this] { LabelWebClick(); });
  OnClick(LabelSupportEmail, [this] { LabelSupportEmailClick(); });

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
  // A missing Skin key reads as "0", and a value ParseProfileInteger cannot parse also falls back
  // to 0.
  const std::int32_t skin = ParseProfileInteger(EditionValue(edition, "Skin", QStringLiteral("0"))).value_or(0);
  LabelVersion->setText(QStringLiteral("Version ") + EditionValue(edition, "Version"));
  LabelCopyright->setText(CopyrightLine(EditionValue(edition, "Copyright")));
  // With Skin 3 the box narrows: the tabs move to x 10, the OK button's right edge lines up with
  // theirs, so it sits at 10 + 329 - 75 = 264, and the width becomes 10 + 329 + 15 = 354 while the
  // height stays 298.
  if (skin == 3) {
    PanelmageLeft->hide();
    PageControlMain->move(10, PageControlMain->y());
    ButtonOK->move(PageControlMain->x() + PageControlMain->width() - ButtonOK->width(), ButtonOK->y());
    setFixedSize(PageControlMain->x() + PageControlMain->width() + 15, height());
  } else {
    // The folder name is "res" followed by the Res value, so Res "2" gives sounds/res2 and an
    // empty Res gives sounds/res.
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
  // An edition the link table does not list has no pages to open.
  SetLinkEnabled(LabelWeb, !LabelWeb->text().isEmpty());
  SetLinkEnabled(LabelSupportEmail, !LabelSupportEmail->text().isEmpty());
  // Greyed by the same test that decides whether the picture is clickable.
  ButtonUpdates->setEnabled(!UpdatesLink(title).isEmpty());
  // Must follow the version text set above: the title reads "<title> Version <version>", taken
  // from LabelVersion rather than from the edition file again.
  LabalTitle->setText(QStringLiteral("%1 %2").arg(title, LabelVersion->text()));
}

// Opens whatever the label shows, so it follows the text set in the constructor; the other
// handlers ask the link functions afresh.
void TFormAbout::LabelWebClick() { OpenWithShell(LabelWeb->text()); }
void TFormAbout::ButtonUpdatesClick() { OpenWithShell(UpdatesLink(AppTitle())); }
void TFormAbout::ImageLeftClick() { OpenWithShell(UpdatesLink(AppTitle())); }
void TFormAbout::LabelSupportEmailClick() { OpenWithShell(SupportLink(AppTitle())); }

std::unique_ptr<QDialog> CreateAboutBox(const QString& title, QWidget* parent) {
  if (IsMoreToolsEdition(title)) return std::make_unique<TFormAboutPaid>(parent);
  return std::make_unique<TFormAbout>(parent);
}

void TFormMain::ActionAboutExecute() {
  std::unique_ptr<QDialog> box = CreateAboutBox(AppTitle(), this);
  // For the short box this placement does not last, because its showEvent centres it on the
  // screen.
  CenterOverOwner(box.get(), this);
  box->exec();
}
