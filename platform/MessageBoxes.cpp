/*
 * Turns the program's two kinds of message requests into Qt message boxes and maps the clicked
 * button back to the number the caller expects. Each button and each box carries that number in
 * the same named property, so one lookup serves every case: a click answers the button's number,
 * and closing without a click answers the box's. Every call goes through the replaceable
 * IMessageBoxes held in CurrentBoxes. The Build and Answer functions are split so that a box can
 * be built and its answers checked without a modal loop. Without a QApplication, nothing is shown:
 * the text goes to stderr and a fixed answer is returned.
 */
#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <array>
#include <cstdio>

namespace {

// Property names of what a button answers.
constexpr const char* AnswerProperty = "converterAnswer";

struct TStandardButton {
  TMsgDlgBtn Button;
  const char* Caption;
  int ModalResult;
  QMessageBox::ButtonRole Role;
};

// Rows are in TMsgDlgBtn order, which is also the order the dialog shows its buttons;
// StandardButton indexes this array by the enum value, so the two orders must stay the same.
constexpr std::array<TStandardButton, 11> StandardButtons{{
    {mbYes, "&Yes", mrYes, QMessageBox::YesRole},
    {mbNo, "&No", mrNo, QMessageBox::NoRole},
    {mbOK, "OK", mrOk, QMessageBox::AcceptRole},
    {mbCancel, "Cancel", mrCancel, QMessageBox::RejectRole},
    {mbAbort, "&Abort", mrAbort, QMessageBox::RejectRole},
    {mbRetry, "&Retry", mrRetry, QMessageBox::AcceptRole},
    {mbIgnore, "&Ignore", mrIgnore, QMessageBox::AcceptRole},
    {mbAll, "&All", mrAll, QMessageBox::YesRole},
    {mbNoToAll, "N&o to All", mrNoToAll, QMessageBox::NoRole},
    {mbYesToAll, "Yes to &All", mrYesToAll, QMessageBox::YesRole},
    {mbHelp, "&Help", mrNone, QMessageBox::HelpRole},
}};

const TStandardButton& StandardButton(TMsgDlgBtn button) { return StandardButtons[button]; }

// The system's button sets by the low four flag bits, with their answers.
struct TBoxButton {
  QMessageBox::StandardButton Button;
  int Answer;
};

// Only the low four bits pick the set. The set with flag value 2 answers 3, 4 and 5 for Abort,
// Retry and Ignore. Unknown values fall back to a lone OK.
std::vector<TBoxButton> BoxButtons(unsigned flags) {
  switch (flags & 0x0F) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case 0x02: return {{QMessageBox::Abort, 3}, {QMessageBox::Retry, 4}, {QMessageBox::Ignore, 5}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case 0x05: return {{QMessageBox::Retry, 4}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
  }
}

QMessageBox::Icon BoxIcon(unsigned flags) {
  switch (flags & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

QMessageBox::Icon DialogIcon(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
  }
}

// The dialog's own caption when the caller gives none.
QString DialogTypeCaption(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirmation");
    default: return QCoreApplication::applicationName();
  }
}

std::unique_ptr<QMessageBox> NewBox(QWidget* owner, const QString& text, const QString& caption) {
  auto box = std::make_unique<QMessageBox>(owner);
  // Texts carry file names and titles: never let them be read as markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setWindowTitle(caption);
  return box;
}

// A QCoreApplication without widgets fails the cast, so console runs never try to build a
// QMessageBox.
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void ReportWithoutWidgets(const QString& caption, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", qUtf8Printable(caption), qUtf8Printable(text));
}

// The answer of a box closed without a button: its Cancel, else its only OK;
// a Yes/No box cannot be closed that way on the system it was made for, and
// No is the harmless answer.
int BoxClosedAnswer(unsigned flags) {
  switch (flags & 0x0F) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case 0x02: return 3;
    default: return IDCANCEL;
  }
}

// Not owned here: whatever SetMessageBoxes installs must outlive its use.
IMessageBoxes* CurrentBoxes = nullptr;

}  // namespace

// Captions are matched by position among the shown buttons, not by button kind. For example,
// Yes|Cancel with captions {"Save", ""} gives "Save" and "Cancel".
std::vector<TDialogButton> DialogButtons(TMsgDlgButtons buttons, const QStringList& captions) {
  std::vector<TDialogButton> result;
  for (const TStandardButton& standard : StandardButtons) {
    if ((buttons & MsgDlgButton(standard.Button)) == 0) continue;
    QString caption = QString::fromLatin1(standard.Caption);
    const qsizetype position = static_cast<qsizetype>(result.size());
    if (position < captions.size() && !captions[position].isEmpty()) caption = captions[position];
    result.push_back({standard.Button, caption, standard.ModalResult});
  }
  return result;
}

// The box's own property holds the answer for closing without a button; each button's property
// holds its own answer.
std::unique_ptr<QMessageBox> TQtMessageBoxes::BuildMessageBox(QWidget* owner, const QString& text,
                                                              const QString& caption, unsigned flags) {
  auto box = NewBox(owner, text, caption);
  box->setIcon(BoxIcon(flags));
  const std::vector<TBoxButton> buttons = BoxButtons(flags);
  std::vector<QPushButton*> made;
  for (const TBoxButton& b : buttons) {
    QPushButton* button = box->addButton(b.Button);
    button->setProperty(AnswerProperty, b.Answer);
    made.push_back(button);
    if (b.Answer == IDCANCEL) box->setEscapeButton(button);
  }
  // A single-button box (OK only) closes with Escape through that button.
  if (made.size() == 1) box->setEscapeButton(made.front());
  // Bits 8 to 11 give the default's index: MB_DEFBUTTON2 (0x100) gives 1, the second button.
  // MB_YESNO|MB_DEFBUTTON3 gives index 2, which is past the two buttons, so Yes is the default
  // instead.
  const size_t defaultIndex = (flags >> 8) & 0x0F;
  box->setDefaultButton(made[defaultIndex < made.size() ? defaultIndex : 0]);
  box->setProperty(AnswerProperty, BoxClosedAnswer(flags));
  return box;
}

// Buttons without the property fall through to the box's closed answer.
int TQtMessageBoxes::MessageBoxAnswer(const QMessageBox& box, const QAbstractButton* clicked) {
  if (clicked != nullptr && clicked->property(AnswerProperty).isValid())
    return clicked->property(AnswerProperty).toInt();
  return box.property(AnswerProperty).toInt();
}

std::unique_ptr<QMessageBox> TQtMessageBoxes::BuildMessageDialog(QWidget* owner, const QString& text,
                                                                 const QString& caption, TMsgDlgType type,
                                                                 TMsgDlgButtons buttons,
                                                                 const QStringList& buttonCaptions) {
  // An empty caption takes the type's title, so mtError shows "Error" and mtCustom shows the
  // application's name.
  auto box = NewBox(owner, text, caption.isEmpty() ? DialogTypeCaption(type) : caption);
  box->setIcon(DialogIcon(type));
  QPushButton* okButton = nullptr;
  QPushButton* yesButton = nullptr;
  QPushButton* retryButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QPushButton* noButton = nullptr;
  // Each button's role comes from the table, so the QMessageBox places it where that role belongs.
  for (const TDialogButton& b : DialogButtons(buttons, buttonCaptions)) {
    QPushButton* button = box->addButton(b.Caption, StandardButton(b.Button).Role);
    button->setProperty(AnswerProperty, b.ModalResult);
    if (b.Button == mbOK) okButton = button;
    if (b.Button == mbYes) yesButton = button;
    if (b.Button == mbRetry) retryButton = button;
    if (b.Button == mbCancel) cancelButton = button;
    if (b.Button == mbNo) noButton = button;
  }
  // The class library's choice: OK, else Yes, else Retry is the default;
  // Cancel, else No, else OK answers Escape.
  if (QPushButton* def = okButton ? okButton : yesButton ? yesButton : retryButton) box->setDefaultButton(def);
  if (QPushButton* esc = cancelButton ? cancelButton : noButton ? noButton : okButton) box->setEscapeButton(esc);
  return box;
}

int TQtMessageBoxes::MessageDialogAnswer(const QMessageBox& box, const QAbstractButton* clicked) {
  if (clicked != nullptr && clicked->property(AnswerProperty).isValid())
    return clicked->property(AnswerProperty).toInt();
  // A form closed by its close box ends with Cancel.
  return mrCancel;
}

// The beep comes before exec because exec blocks until the box closes.
int TQtMessageBoxes::MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags) {
  if (!HaveWidgets()) {
    ReportWithoutWidgets(caption, text);
    // Without widgets, the answer is the one a box closed without a click gives, so a Yes/No
    // question answers No.
    return BoxClosedAnswer(flags);
  }
  auto box = BuildMessageBox(owner, text, caption, flags);
  QApplication::beep();
  box->exec();
  return MessageBoxAnswer(*box, box->clickedButton());
}

int TQtMessageBoxes::MessageDialog(QWidget* owner, const QString& text, const QString& caption, TMsgDlgType type,
                                   TMsgDlgButtons buttons, const QStringList& buttonCaptions) {
  if (!HaveWidgets()) {
    ReportWithoutWidgets(caption, text);
    return mrCancel;
  }
  auto box = BuildMessageDialog(owner, text, caption, type, buttons, buttonCaptions);
  QApplication::beep();
  box->exec();
  return MessageDialogAnswer(*box, box->clickedButton());
}

// The Qt implementation is a function-local static, so it is built on first use and is still there
// when a replacement is removed with nullptr.
IMessageBoxes& MessageBoxes() {
  static TQtMessageBoxes qtBoxes;
  return CurrentBoxes != nullptr ? *CurrentBoxes : qtBoxes;
}

IMessageBoxes* SetMessageBoxes(IMessageBoxes* boxes) {
  IMessageBoxes* previous = CurrentBoxes;
  CurrentBoxes = boxes;
  return previous;
}

int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags) {
  return MessageBoxes().MessageBox(owner, text, caption, flags);
}

int ShowMessageDialog(QWidget* owner, const QString& text, const QString& caption, TMsgDlgType type,
                      TMsgDlgButtons buttons, const QStringList& buttonCaptions) {
  return MessageBoxes().MessageDialog(owner, text, caption, type, buttons, buttonCaptions);
}
