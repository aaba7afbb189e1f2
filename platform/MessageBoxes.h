// Message boxes as the program asks for them: the system's message box with
// its flag word (information 64, question with Yes and No 36, OK and Cancel
// 1) and the class library's message dialog with its own button captions.
// Both go through one interface so that tests can answer them.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QAbstractButton;
class QMessageBox;
class QWidget;

// ---- the system's message box ----------------------------------------------

// Button sets (low four bits), icons (next four) and default button.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_OKCANCEL = 0x01;
constexpr unsigned MB_YESNOCANCEL = 0x03;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// ---- the class library's message dialog ------------------------------------

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
// In the order the dialog shows its buttons.
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = unsigned;  // a set: bit i stands for TMsgDlgBtn i
constexpr TMsgDlgButtons MsgDlgButton(TMsgDlgBtn b) { return 1u << b; }

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
constexpr int mrAll = 8;
constexpr int mrNoToAll = 9;
constexpr int mrYesToAll = 10;

struct TDialogButton {
  TMsgDlgBtn Button;
  QString Caption;
  int ModalResult;
};

// The dialog's buttons in their order with their captions: the standard
// caption ("&Yes", "&No", "OK", "Cancel", ...) unless the list gives a
// non-empty one at that position; entries beyond the buttons are ignored.
std::vector<TDialogButton> DialogButtons(TMsgDlgButtons buttons, const QStringList& captions);

// ---- the seam ---------------------------------------------------------------

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // The system's message box; answers IDOK, IDCANCEL, IDYES or IDNO.
  virtual int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags) = 0;
  // The class library's message dialog with the caption and button captions
  // given; answers the clicked button's modal result.
  virtual int MessageDialog(QWidget* owner, const QString& text, const QString& caption, TMsgDlgType type,
                            TMsgDlgButtons buttons, const QStringList& buttonCaptions) = 0;
};

// Qt's message boxes, shown modally with the system beep.
class TQtMessageBoxes : public IMessageBoxes {
 public:
  int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags) override;
  int MessageDialog(QWidget* owner, const QString& text, const QString& caption, TMsgDlgType type,
                    TMsgDlgButtons buttons, const QStringList& buttonCaptions) override;

  // The boxes before they are shown, and what a click on one of their
  // buttons (nullptr: closed without one) answers; for tests of the real
  // thing without a modal loop.
  static std::unique_ptr<QMessageBox> BuildMessageBox(QWidget* owner, const QString& text,
                                                      const QString& caption, unsigned flags);
  static int MessageBoxAnswer(const QMessageBox& box, const QAbstractButton* clicked);
  static std::unique_ptr<QMessageBox> BuildMessageDialog(QWidget* owner, const QString& text,
                                                         const QString& caption, TMsgDlgType type,
                                                         TMsgDlgButtons buttons, const QStringList& buttonCaptions);
  static int MessageDialogAnswer(const QMessageBox& box, const QAbstractButton* clicked);
};

// The boxes in use: Qt's unless replaced.
IMessageBoxes& MessageBoxes();
// Replaces them (nullptr restores Qt's) and returns the one replaced.
IMessageBoxes* SetMessageBoxes(IMessageBoxes* boxes);

// Shortcuts through MessageBoxes().
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags);
int ShowMessageDialog(QWidget* owner, const QString& text, const QString& caption, TMsgDlgType type,
                      TMsgDlgButtons buttons, const QStringList& buttonCaptions);
