// The small dialogs: which About box, what the About boxes show, the failed-
// files list and the shutdown count-down with its power action.
#include "About.h"
#include "AboutPaid.h"
#include "AddFailed.h"
#include "Shutdown.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "HelpLinkFuncs.h"
#include "RunTreeSupport.h"
#include "globals.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Each test gets its own test user folders and GUI application object; the Shell, Boxes and Power
// doubles the tests read back come through TAppSeams, since this fixture declares none of them.
class SmallDialogs : public testing::Test, protected TAppSeams {
 protected:
  // Clears the title and executable folder that a test or UseEdition set, so the next test starts
  // with no edition in place.
  void TearDown() override {
    SetAppTitle({});
    SetExeDir({});
  }
  // The edition file (and skins) the dialogs read.
  void UseEdition(TRunTree& tree, const char* title) {
    // The run tree's folder becomes the executable folder, so its text is the edition file the
    // dialogs read when they are built; the title picks the links they look up.
    SetExeDir(tree.Dir());
    SetAppTitle(Q(title));
  }

  TTestUserFolders Users;
  TTestGuiApp App;
};

}  // namespace

// CreateAboutBox gives the short paid box only for the two exact titles; "tarvinoch" in lower case
// and the empty title both get the full box, so the match is case-sensitive.
TEST_F(SmallDialogs, AboutBoxIsChosenByTheMoreToolsList) {
  TRunTree tree("[SYSTEM]\nVersion=2.0\nCopyright=Someone\n");
  SetExeDir(tree.Dir());
  struct TCase {
    const char* Title;
    bool Short;
  };
  for (const TCase c : {TCase{"Tarvinoch", true}, TCase{"Morquendi", true}, TCase{"Ovalinde", false},
                        TCase{"tarvinoch", false}, TCase{"", false}}) {
    SCOPED_TRACE(c.Title);
    // The title is set globally as well as passed, so the choice is checked with the dialogs
    // seeing the same title they were chosen by.
    SetAppTitle(Q(c.Title));
    const std::unique_ptr<QDialog> box = CreateAboutBox(Q(c.Title), nullptr);
    // Exactly one of the two casts succeeds in every case, so each box is one kind and not the
    // other.
    EXPECT_EQ(dynamic_cast<TFormAboutPaid*>(box.get()) != nullptr, c.Short);
    EXPECT_EQ(dynamic_cast<TFormAbout*>(box.get()) != nullptr, !c.Short);
  }
}

// A title holding a percent sign must come through unchanged into the window title and the name
// label.
TEST_F(SmallDialogs, ShortAboutBoxTakesTheTitleAsAnArgument) {
  TRunTree tree("[SYSTEM]\nVersion=2.0\nCopyright=Someone\n");
  UseEdition(tree, "100% A");
  TFormAboutPaid box;
  EXPECT_EQ(box.windowTitle(), Q("About 100% A"));
  EXPECT_EQ(box.size(), QSize(445, 217));
  EXPECT_EQ(box.LabelAppName->text(), Q("100% A"));
  EXPECT_EQ(box.LabelVersion->text(), Q("Version 2.0"));
  EXPECT_TRUE(box.LabelCopyright->text().endsWith(Q(" Someone")));
  // The web label opens the edition's home page.
  SetAppTitle(Q("Tarvinoch"));
  box.LabelWebClick();
  ASSERT_EQ(Shell.Opened.size(), 1u);
  EXPECT_EQ(Shell.Opened[0].toString(), HomePageLink(Q("Tarvinoch")));
}

TEST_F(SmallDialogs, FullAboutBoxReadsTheEditionAndItsSkin) {
  TRunTree tree("[SYSTEM]\nVersion=3.9\nCopyright=The authors\nSkin=0\n");
  UseEdition(tree, "Ovalinde");
  TFormAbout box;
  EXPECT_EQ(box.windowTitle(), Q("About "));
  EXPECT_EQ(box.size(), QSize(535, 298));
  // With Skin=0 the left picture panel stays visible and its pixmap is loaded, so no message box
  // is shown.
  EXPECT_FALSE(box.PanelmageLeft->isHidden());
  EXPECT_FALSE(box.ImageLeft->pixmap().isNull());
  EXPECT_EQ(box.LabelVersion->text(), Q("Version 3.9"));
  EXPECT_EQ(box.LabalTitle->text(), Q("Ovalinde Version 3.9"));
  EXPECT_EQ(box.LabelWeb->text(), HomePageLink(Q("Ovalinde")));
  EXPECT_EQ(box.LabelSupportEmail->text(), SupportLink(Q("Ovalinde")));
  EXPECT_FALSE(box.LabelWeb->text().isEmpty());
  // The box opens on its About tab.
  EXPECT_EQ(box.PageControlMain->currentWidget(), box.TabSheetAbout);
  EXPECT_TRUE(Boxes.Calls.empty());
  // The updates button and then the support label each open one link, recorded in click order.
  box.ButtonUpdatesClick();
  box.LabelSupportEmailClick();
  ASSERT_EQ(Shell.Opened.size(), 2u);
  EXPECT_EQ(Shell.Opened[0].toString(), UpdatesLink(Q("Ovalinde")));
  EXPECT_EQ(Shell.Opened[1].toString(), SupportLink(Q("Ovalinde")));
}

// Skin=3 hides the left picture, narrows the box to 354 pixels, moves the page control to x=10 and
// lines the OK button's right edge up with the page control's.
TEST_F(SmallDialogs, FullAboutBoxOfSkinThreeHasNoLeftPicture) {
  TRunTree tree("[SYSTEM]\nSkin=3\nRes=3\n");
  UseEdition(tree, "Ovalinde");
  TFormAbout box;
  EXPECT_TRUE(box.PanelmageLeft->isHidden());
  EXPECT_EQ(box.width(), 354);
  EXPECT_EQ(box.PageControlMain->x(), 10);
  EXPECT_EQ(box.ButtonOK->geometry().right(), box.PageControlMain->geometry().right());
  EXPECT_TRUE(Boxes.Calls.empty());
}

// Res=9 names a picture folder that does not exist: one message names the missing
// sounds/res9/leftlogo.png with the title as caption, and the links and title are still filled in
// after it.
TEST_F(SmallDialogs, MissingLeftPictureIsReportedAndTheRestIsStillSetUp) {
  TRunTree tree("[SYSTEM]\nVersion=1\nRes=9\n");
  UseEdition(tree, "Ovalinde");
  TFormAbout box;
  ASSERT_EQ(Boxes.Calls.size(), 1u);
  // The streamed text prints the whole message when the path is missing from it.
  EXPECT_TRUE(Boxes.Calls[0].Text.contains(Q("sounds/res9/leftlogo.png"))) << Boxes.Calls[0].Text.toStdString();
  EXPECT_EQ(Boxes.Calls[0].Caption, Q("Ovalinde"));
  EXPECT_EQ(box.LabelWeb->text(), HomePageLink(Q("Ovalinde")));
  EXPECT_EQ(box.LabalTitle->text(), Q("Ovalinde Version 1"));
}

TEST_F(SmallDialogs, FailedFilesListShowsEachTextAndOpensTheSupportPage) {
  // With no edition text, the support link still comes from the title alone.
  TRunTree tree(nullptr);
  UseEdition(tree, "Ovalinde");
  TFormFailedAddFile box;
  EXPECT_EQ(box.windowTitle(), Q("Failed to Add Files"));
  const QStringList errors{Q("/a/b.xyz: Invalid data found when processing input"), Q("c.avi: no stream")};
  // Each error string becomes one row, shown exactly as passed, colons and paths included.
  box.AddFiles(errors);
  ASSERT_EQ(box.ListViewFiles->topLevelItemCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(box.ListViewFiles->topLevelItem(i)->text(0), errors[i]);
  EXPECT_EQ(box.ListViewFiles->headerItem()->text(0), Q("File"));
  EXPECT_EQ(box.ListViewFiles->columnWidth(0), 380);
  // A real click, so the button's connected slot is what opens the support page.
  box.ButtonMoreInfo->click();
  ASSERT_EQ(Shell.Opened.size(), 1u);
  EXPECT_EQ(Shell.Opened[0].toString(), SupportLink(Q("Ovalinde")));
}

TEST_F(SmallDialogs, LinksAndButtonsLeadingNowhereAreDisabled) {
  TRunTree tree("[SYSTEM]\nVersion=1\n");
  struct TCase {
    const char* Title;
    bool Pages;
  };
  // "Media Converter" has no support link, as checked below, so every link and button must be
  // disabled; "Ovalinde" has pages and all of them work.
  for (const TCase c : {TCase{"Media Converter", false}, TCase{"Ovalinde", true}}) {
    SCOPED_TRACE(c.Title);
    UseEdition(tree, c.Title);
    ASSERT_EQ(!SupportLink(Q(c.Title)).isEmpty(), c.Pages);
    // The fixture lives across both cases, so the recorded opens are cleared before each one.
    Shell.Opened.clear();
    // Filled only when the edition has pages, in click order; a disabled widget must open nothing,
    // so with no pages the list stays empty.
    std::vector<QString> expected;

    TFormAbout about;
    // Shown so the mouse clicks go through the widgets as a user's would, with disabled ones
    // ignoring them.
    about.show();
    EXPECT_EQ(about.LabelWeb->isEnabled(), c.Pages);
    EXPECT_EQ(about.LabelSupportEmail->isEnabled(), c.Pages);
    QTest::mouseClick(about.LabelSupportEmail, Qt::LeftButton);
    if (c.Pages) expected.push_back(SupportLink(Q(c.Title)));
    // The left picture opens the updates page and shows a pointing-hand cursor only when there are
    // pages.
    QTest::mouseClick(about.ImageLeft, Qt::LeftButton);
    if (c.Pages) expected.push_back(UpdatesLink(Q(c.Title)));
    EXPECT_EQ(about.ImageLeft->cursor().shape() == Qt::PointingHandCursor, c.Pages);
    // The update tab is made current so its button is visible when clicked.
    about.PageControlMain->setCurrentWidget(about.TabSheetUpdate);
    EXPECT_EQ(about.ButtonUpdates->isEnabled(), c.Pages);
    QTest::mouseClick(about.ButtonUpdates, Qt::LeftButton);
    if (c.Pages) expected.push_back(UpdatesLink(Q(c.Title)));

    TFormAboutPaid aboutPaid;
    aboutPaid.show();
    EXPECT_EQ(aboutPaid.LabelWeb->isEnabled(), c.Pages);
    QTest::mouseClick(aboutPaid.LabelWeb, Qt::LeftButton);
    if (c.Pages) expected.push_back(HomePageLink(Q(c.Title)));

    TFormFailedAddFile failed;
    failed.show();
    EXPECT_EQ(failed.ButtonMoreInfo->isEnabled(), c.Pages);
    QTest::mouseClick(failed.ButtonMoreInfo, Qt::LeftButton);
    if (c.Pages) expected.push_back(SupportLink(Q(c.Title)));

    // Compared as strings so a failure prints readable links and catches both a missing open and a
    // wrong order.
    std::vector<QString> opened;
    for (const QUrl& url : Shell.Opened) opened.push_back(url.toString());
    EXPECT_EQ(opened, expected);
  }
}

TEST_F(SmallDialogs, CountDownShowsThirtyToZeroAndClosesWithOkOnTheThirtyFirstTick) {
  SetAppTitle(Q("100% A"));
  TFormShutdown countdown;
  // The timer is already running at one second right after construction, before show or exec.
  EXPECT_TRUE(countdown.TimerShutdown->isActive());
  EXPECT_EQ(countdown.TimerShutdown->interval(), 1000);
  EXPECT_EQ(countdown.LabelTimeOut->text(), Q("Time left: 30"));
  countdown.show();
  EXPECT_EQ(countdown.LabelShutdownDescription->text(),
            Q("If you don't press cancel now, \n100% A\nwill shutdown Windows."));
  // Each of the first 30 ticks lowers the count by one, e.g. tick 12 shows "Time left: 18"; the
  // result stays 0 even when zero is shown.
  for (int tick = 1; tick <= 30; ++tick) {
    countdown.TimerShutdownTimer();
    EXPECT_EQ(countdown.LabelTimeOut->text(), QStringLiteral("Time left: %1").arg(30 - tick));
    EXPECT_EQ(countdown.result(), 0) << tick;
  }
  // Only the 31st tick accepts the dialog and stops its timer.
  countdown.TimerShutdownTimer();
  EXPECT_EQ(countdown.result(), QDialog::Accepted);
  EXPECT_FALSE(countdown.TimerShutdown->isActive());
}

TEST_F(SmallDialogs, PowerIsSwitchedOffOnlyWhenTheCountDownRunsOut) {
  struct TCase {
    const char* Name;
    int Ticks;     // ticks before the end
    bool Cancel;   // then Cancel, else one more tick
    bool PowerOff;
  };
  // Cancelling after 30 ticks, with zero already shown, still gives no power-off: the count-down
  // only counts as run out once the 31st tick accepts it.
  for (const TCase c : {TCase{"runs out", 30, false, true}, TCase{"cancelled at once", 0, true, false},
                        TCase{"cancelled at zero", 30, true, false}}) {
    SCOPED_TRACE(c.Name);
    // The power double is shared by all cases, so its requests are cleared before each.
    Power.Requests.clear();
    // Drives the modal count-down from inside its own loop.
    QTimer::singleShot(0, [&] {
      // The zero-delay timer fires once the modal loop is running, so the active modal widget is
      // the count-down then.
      auto* countdown = qobject_cast<TFormShutdown*>(QApplication::activeModalWidget());
      ASSERT_NE(countdown, nullptr);
      for (int i = 0; i < c.Ticks; ++i) countdown->TimerShutdownTimer();
      if (c.Cancel)
        countdown->ButtonCancel->click();
      else
        countdown->TimerShutdownTimer();
    });
    // ShutdownAfterCountdown returns true only for the case where the count-down ran out.
    EXPECT_EQ(ShutdownAfterCountdown(nullptr), c.PowerOff);
    EXPECT_EQ(Power.Requests.size(), c.PowerOff ? 1u : 0u);
    if (c.PowerOff) {
      EXPECT_EQ(Power.Requests[0], TPowerRequest::PowerOff);
    }
  }
  // With the power double's default result, no case shows a message box.
  EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(SmallDialogs, RefusedPowerOffIsReported) {
  // The power double now refuses; the count-down still runs out, so the call returns true and the
  // refusal is reported in one message box.
  Power.Result = false;
  SetAppTitle(Q("Ovalinde"));
  QTimer::singleShot(0, [] {
    auto* countdown = qobject_cast<TFormShutdown*>(QApplication::activeModalWidget());
    ASSERT_NE(countdown, nullptr);
    // Thirty ticks bring the count to zero and one more accepts the dialog.
    for (int i = 0; i < 31; ++i) countdown->TimerShutdownTimer();
  });
  EXPECT_TRUE(ShutdownAfterCountdown(nullptr));
  ASSERT_EQ(Boxes.Calls.size(), 1u);
  // The message text is exactly the failure text the power double gives, captioned with the title.
  EXPECT_EQ(Boxes.Calls[0].Text, Power.FailureText);
  EXPECT_EQ(Boxes.Calls[0].Caption, Q("Ovalinde"));
}

TEST_F(SmallDialogs, EscapeCancelsTheCountDown) {
  TFormShutdown countdown;
  countdown.show();
  // Posted to run once exec has started, so the key reaches a dialog that is already in its modal
  // loop.
  QTimer::singleShot(0, [&] {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key straight to the dialog and returns after it is handled.
    QCoreApplication::sendEvent(&countdown, &escape);
  });
  // Escape rejects the dialog, so exec returns Rejected and the count-down is cancelled.
  EXPECT_EQ(countdown.exec(), QDialog::Rejected);
}
