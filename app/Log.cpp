#include "Log.h"

#include "Edition.h"
#include "ListScrollBars.h"
#include "UtilFuncs.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTextCursor>

#include <algorithm>

TFormLog* FormLog = nullptr;

namespace {

constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;

// The bottom panel places its buttons itself: no layout reproduces the row
// that starts 5 pixels apart and is re-centred with 8-pixel gaps.
class TButtonPanel : public QWidget {
 public:
  TButtonPanel(TFormLog* form, QWidget* parent) : QWidget(parent), FForm(form) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    FForm->CenterButtons();
  }

 private:
  TFormLog* FForm;
};

QString ShowSaveDialog(QWidget* owner) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("log"));
  dialog.setNameFilters({QStringLiteral("Log-Files (*.log)"), QStringLiteral("Text-Files (*.txt)"),
                         QStringLiteral("All Files (*)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace

TFormLog::TFormLog(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("FormLog"));
  setWindowTitle(QStringLiteral("Log"));
  // Closing the main window ends the program even while the log is open.
  setAttribute(Qt::WA_QuitOnClose, false);
  QFont formFont = font();
  formFont.setPixelSize(11);
  setFont(formFont);
  resize(455, 182);
  setMinimumSize(265, 125);

  MemoLog = new QPlainTextEdit(this);
  MemoLog->setObjectName(QStringLiteral("MemoLog"));
  MemoLog->setReadOnly(true);
  MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoLog->setTabChangesFocus(true);
  UseListScrollBarStyle(MemoLog);
  KeepCaretOnInsert();

  PanelBottom = new TButtonPanel(this, this);
  PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
  LayoutChildren();

  auto makeButton = [this](const char* name, const char* caption, int left) {
    auto* button = new QPushButton(QString::fromLatin1(caption), PanelBottom);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 8, ButtonWidth, ButtonHeight);
    return button;
  };
  // As laid out: 5 pixels apart.
  ButtonOK = makeButton("ButtonOK", "&OK", 8);
  ButtonDelete = makeButton("ButtonDelete", "&Delete Log", 8 + ButtonWidth + 5);
  ButtonSave = makeButton("ButtonSave", "&Save Log...", 8 + 2 * (ButtonWidth + 5));
  ButtonOK->setDefault(true);
  // As in a dialog: Enter presses the button that has the focus.
  ButtonDelete->setAutoDefault(true);
  ButtonSave->setAutoDefault(true);

  connect(ButtonOK, &QPushButton::clicked, this, &QWidget::close);
  connect(ButtonDelete, &QPushButton::clicked, this, &TFormLog::ButtonDeleteClick);
  connect(ButtonSave, &QPushButton::clicked, this, &TFormLog::ButtonSaveClick);
  AskSaveFileName = ShowSaveDialog;
}

void TFormLog::KeepCaretOnInsert() {
  // Lines are added at the end; the caret stays where it is (at the start
  // until the user clicks), so a window shown later shows the log from the
  // start of its first line, not scrolled to the end of the last one.
  QTextCursor caret = MemoLog->textCursor();
  caret.setKeepPositionOnInsert(true);
  MemoLog->setTextCursor(caret);
}

void TFormLog::LayoutChildren() {
  // The memo fills the window above the 40-pixel panel along the bottom.
  MemoLog->setGeometry(0, 0, width(), std::max(0, height() - 40));
  PanelBottom->setGeometry(0, std::max(0, height() - 40), width(), 40);
}

void TFormLog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutChildren();
}

void TFormLog::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    ButtonOK->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TFormLog::AddLine(const QString& line) {
  // Plain text only: log lines carry file names and media metadata.
  MemoLog->appendPlainText(line);
}

QStringList TFormLog::Lines() const {
  if (MemoLog->document()->isEmpty()) return {};
  return MemoLog->toPlainText().split(u'\n');
}

void TFormLog::ActionLogExecute() {
  if (isVisible()) {
    raise();
    activateWindow();
    return;
  }
  show();
}

void TFormLog::CenterButtons() {
  const int w = PanelBottom->width();
  // Measured before moving, so the first call spans the designed row.
  const int span = ButtonSave->x() + ButtonSave->width() - ButtonOK->x();
  ButtonOK->move(w / 2 - span / 2, ButtonOK->y());
  ButtonDelete->move(ButtonOK->x() + ButtonOK->width() + 8, ButtonDelete->y());
  ButtonSave->move(ButtonDelete->x() + ButtonDelete->width() + 8, ButtonSave->y());
}

void TFormLog::ButtonDeleteClick() {
  const int answer = ShowCaptionedMessage(
      QStringLiteral("Really delete log file?"), QStringLiteral("Delete log?"), mtConfirmation,
      MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel), {}, this);
  if (answer != mrYes) return;
  MemoLog->clear();
  KeepCaretOnInsert();
  // For the rest of the run: what was deleted cannot be saved any more.
  ButtonSave->setEnabled(false);
}

bool TFormLog::SaveToFile(const QString& fileName, QString* errorText) const {
  QSaveFile file(fileName);
  QByteArray data;
  for (const QString& line : Lines()) data += line.toUtf8() + "\r\n";
  if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit()) return true;
  if (errorText != nullptr)
    *errorText = QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString());
  return false;
}

void TFormLog::ButtonSaveClick() {
  const QString fileName = AskSaveFileName ? AskSaveFileName(this) : QString();
  if (fileName.isEmpty()) return;
  QString error;
  if (!SaveToFile(fileName, &error)) ShowMessageBox(this, error, AppTitle(), MB_OK | MB_ICONERROR);
}

void TFormLog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  RestoreFormPlacement(QStringLiteral("FormLog"), this, QString());
  CenterButtons();
}

void TFormLog::closeEvent(QCloseEvent* event) {
  QString error;
  if (!StoreFormPlacement(QStringLiteral("FormLog"), this, QString(), &error))
    ShowMessageBox(this, error, AppTitle(), MB_OK | MB_ICONERROR);
  event->accept();
}
