// Message boxes by the system's flags and the class library's dialog with
// own captions: what they show and what each way out of them answers.
#include "MessageBoxes.h"

#include "AppTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Collects the captions of all buttons, sorted, so the comparison does not depend on the order the
// box lays them out in.
std::vector<QString> ButtonTexts(const QMessageBox& box) {
  std::vector<QString> texts;
  for (QAbstractButton* b : box.buttons()) texts.push_back(b->text());
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(PlatformMessageBoxes, FlagsChooseIconButtonsAndAnswers) {
  TTestGuiApp app;
  struct Answer {
    QMessageBox::StandardButton Button;
    int Result;
  };
  struct Row {
    unsigned Flags;
    QMessageBox::Icon Icon;
    std::vector<Answer> Answers;  // every button of the box
    QMessageBox::StandardButton Default;
    // ClosedAnswer is what the box answers when it is closed with no button, which the test passes
    // as nullptr.
    int ClosedAnswer;
  };
  // An icon flag with no button flag still gives a single OK button, as in the MB_ICONERROR row.
  // MB_DEFBUTTON2 moves the default to the second button, No. Closing answers Cancel when the box
  // has one, No for Yes/No, and OK otherwise.
  const Row rows[] = {
      {MB_ICONINFORMATION | MB_OK, QMessageBox::Information, {{QMessageBox::Ok, IDOK}}, QMessageBox::Ok, IDOK},
      {MB_ICONQUESTION | MB_YESNO, QMessageBox::Question,
       {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}, QMessageBox::Yes, IDNO},
      {MB_OKCANCEL, QMessageBox::NoIcon,
       {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}, QMessageBox::Ok, IDCANCEL},
      {MB_ICONWARNING | MB_YESNOCANCEL | MB_DEFBUTTON2, QMessageBox::Warning,
       {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}}, QMessageBox::No,
       IDCANCEL},
      {MB_ICONERROR, QMessageBox::Critical, {{QMessageBox::Ok, IDOK}}, QMessageBox::Ok, IDOK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Flags);
    // The box is only built and never run, so the test can inspect it and ask MessageBoxAnswer
    // about each of its buttons.
    auto box = TQtMessageBoxes::BuildMessageBox(nullptr, "Text", "100% Title", row.Flags);
    // The percent sign in the title has to come through unchanged.
    EXPECT_EQ(box->windowTitle(), "100% Title");
    EXPECT_EQ(box->icon(), row.Icon);
    EXPECT_EQ(box->buttons().size(), static_cast<qsizetype>(row.Answers.size()));
    EXPECT_EQ(box->defaultButton(), box->button(row.Default));
    for (const Answer& a : row.Answers) {
      ASSERT_NE(box->button(a.Button), nullptr);
      EXPECT_EQ(TQtMessageBoxes::MessageBoxAnswer(*box, box->button(a.Button)), a.Result);
    }
    // A null button stands for closing the box without clicking any button.
    EXPECT_EQ(TQtMessageBoxes::MessageBoxAnswer(*box, nullptr), row.ClosedAnswer);
  }
}

TEST(PlatformMessageBoxes, TextsAreNeverMarkup) {
  TTestGuiApp app;
  auto box = TQtMessageBoxes::BuildMessageBox(nullptr, "<b>x</b> <img src=a>", "c", MB_OK);
  // Plain text keeps tags such as <b> and <img> from being rendered, and the text comes back
  // exactly as given.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->text(), "<b>x</b> <img src=a>");
  auto dialog = TQtMessageBoxes::BuildMessageDialog(nullptr, "<i>y</i>", "c", mtError, MsgDlgButton(mbOK), {});
  EXPECT_EQ(dialog->textFormat(), Qt::PlainText);
}

TEST(PlatformMessageBoxes, DialogButtonsTakeCaptionsInTheirOrder) {
  // The flags are combined out of order, yet the buttons come back as Yes, No, Cancel, as the
  // results checked below show.
  const TMsgDlgButtons yesNoCancel = MsgDlgButton(mbCancel) | MsgDlgButton(mbYes) | MsgDlgButton(mbNo);
  struct Row {
    QStringList Captions;
    std::vector<QString> Expected;
  };
  // Captions are matched to buttons by position. An empty caption keeps the default one, and
  // captions beyond the last button are ignored.
  const Row rows[] = {
      {{}, {"&Yes", "&No", "Cancel"}},
      {{"", "Nope"}, {"&Yes", "Nope", "Cancel"}},
      {{"A", "B", "C", "ignored"}, {"A", "B", "C"}},
  };
  for (const Row& row : rows) {
    const std::vector<TDialogButton> buttons = DialogButtons(yesNoCancel, row.Captions);
    ASSERT_EQ(buttons.size(), 3u);
    std::vector<QString> captions;
    for (const TDialogButton& b : buttons) captions.push_back(b.Caption);
    EXPECT_EQ(captions, row.Expected);
    EXPECT_EQ(buttons[0].ModalResult, mrYes);
    EXPECT_EQ(buttons[1].ModalResult, mrNo);
    EXPECT_EQ(buttons[2].ModalResult, mrCancel);
  }
  // Eleven set bits give eleven buttons, and the results show the fixed order they are listed in,
  // with mrNone last.
  const std::vector<TDialogButton> all = DialogButtons(0x7FF, {});
  std::vector<int> results;
  for (const TDialogButton& b : all) results.push_back(b.ModalResult);
  EXPECT_EQ(results, (std::vector<int>{mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrAll, mrNoToAll,
                                       mrYesToAll, mrNone}));
}

TEST(PlatformMessageBoxes, DialogShowsTypeCaptionAndButtons) {
  TTestGuiApp app;
  auto box = TQtMessageBoxes::BuildMessageDialog(
      nullptr, "Really delete log file?", "Delete log?", mtConfirmation,
      MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel), {"", "", "Keep"});
  EXPECT_EQ(box->windowTitle(), "Delete log?");
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(ButtonTexts(*box), (std::vector<QString>{"&No", "&Yes", "Keep"}));
  for (QAbstractButton* b : box->buttons()) {
    const int expected = b->text() == "&Yes" ? mrYes : b->text() == "&No" ? mrNo : mrCancel;
    EXPECT_EQ(TQtMessageBoxes::MessageDialogAnswer(*box, b), expected);
  }
  // Escape takes Cancel; closing without a button answers Cancel.
  ASSERT_NE(box->escapeButton(), nullptr);
  // Escape stays bound to the Cancel button even after it is renamed Keep.
  EXPECT_EQ(box->escapeButton()->text(), "Keep");
  EXPECT_EQ(TQtMessageBoxes::MessageDialogAnswer(*box, nullptr), mrCancel);

  struct TypeRow {
    TMsgDlgType Type;
    QMessageBox::Icon Icon;
    const char* Caption;
  };
  // With an empty caption, the dialog uses the name of its type as the title.
  for (const TypeRow& row : {TypeRow{mtWarning, QMessageBox::Warning, "Warning"},
                             TypeRow{mtError, QMessageBox::Critical, "Error"},
                             TypeRow{mtInformation, QMessageBox::Information, "Information"},
                             TypeRow{mtConfirmation, QMessageBox::Question, "Confirmation"}}) {
    auto typed = TQtMessageBoxes::BuildMessageDialog(nullptr, "t", "", row.Type, MsgDlgButton(mbOK), {});
    EXPECT_EQ(typed->icon(), row.Icon);
    EXPECT_EQ(typed->windowTitle(), row.Caption);
  }
}

TEST(PlatformMessageBoxes, RealBoxRunsModallyAndAnswersTheClick) {
  TTestGuiApp app;
  TWatchdog watchdog(std::chrono::seconds(60));
  // The zero-delay timer fires only after ShowMessageBox's modal loop has started, so it finds the
  // box as the active modal widget and clicks Yes.
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_EQ(ShowMessageBox(nullptr, "Start?", "Title", MB_ICONQUESTION | MB_YESNO), IDYES);
}

TEST(PlatformMessageBoxes, WithoutWidgetsTheBoxAnswersAsIfClosed) {
  // No TTestGuiApp exists here, so there are no widgets. Each call answers as if closed: No,
  // Cancel, and mrCancel for a dialog with only Yes.
  TQtMessageBoxes boxes;
  EXPECT_EQ(boxes.MessageBox(nullptr, "t", "c", MB_ICONQUESTION | MB_YESNO), IDNO);
  EXPECT_EQ(boxes.MessageBox(nullptr, "t", "c", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(boxes.MessageDialog(nullptr, "t", "c", mtConfirmation, MsgDlgButton(mbYes), {}), mrCancel);
}

TEST(PlatformMessageBoxes, AFakeAnswersInsteadAndIsTakenOutAgain) {
  TFakeMessageBoxes fake;
  // The first two calls get these answers in order; the third call still answers IDOK, as checked
  // below.
  fake.Answers = {IDYES, mrNo};
  {
    TScopedSeam<IMessageBoxes> seam(fake, &SetMessageBoxes);
    EXPECT_EQ(ShowMessageBox(nullptr, "Question?", "Title", MB_ICONQUESTION | MB_YESNO), IDYES);
    EXPECT_EQ(ShowMessageDialog(nullptr, "Sure?", "Caption", mtConfirmation, MsgDlgButton(mbNo), {"X"}), mrNo);
    EXPECT_EQ(ShowMessageBox(nullptr, "Note", "Title", MB_ICONINFORMATION), IDOK);
  }
  EXPECT_NE(dynamic_cast<TQtMessageBoxes*>(&MessageBoxes()), nullptr);
  ASSERT_EQ(fake.Calls.size(), 3u);
  // 36 and 64 are the flag values passed by the first and third calls, recorded unchanged.
  EXPECT_EQ(fake.Calls[0].Flags, 36u);
  EXPECT_EQ(fake.Calls[0].Caption, "Title");
  EXPECT_TRUE(fake.Calls[1].IsDialog);
  EXPECT_EQ(fake.Calls[1].ButtonCaptions, QStringList{"X"});
  EXPECT_EQ(fake.Calls[2].Flags, 64u);
}

}  // namespace
