#include "AboutPaid.h"

#include "ClickableLabel.h"
#include "DialogParts.h"
#include "Edition.h"
#include "FormParts.h"
#include "HelpLinkFuncs.h"
#include "IniFile.h"
#include "UtilFuncs.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

TFormAboutPaid::TFormAboutPaid(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormAboutPaid"));
  SetFormFont(this);
  setFixedSize(445, 217);
  const QString title = AppTitle();
  // The title is an argument, never a pattern: "100% A" stays as it is.
  setWindowTitle(FormatString(QStringLiteral("About %s"), title));

  ImageIcon = MakeLabel(this, "ImageIcon", {}, QRect(16, 16, 48, 48));
  // The application's window icon is scaled to the 48 by 48 label; with no icon set the label
  // stays empty.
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
  // An empty home-page link leaves the label greyed and without a click.
  SetLinkEnabled(LabelWeb, !LabelWeb->text().isEmpty());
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

// Asks HomePageLink again rather than reading the label text.
void TFormAboutPaid::LabelWebClick() { OpenWithShell(HomePageLink(AppTitle())); }

void TFormAboutPaid::showEvent(QShowEvent* event) {
  // Centring on every show overrides any position set before exec, such as the one CenterOverOwner
  // gives in the About action.
  QDialog::showEvent(event);
  CenterOnScreen(this);
}
