// The Help button's menu, F1 and the more-tools link: each opens the
// edition's page through the shell (a recording fake here).
#include "Main.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "HelpLinkFuncs.h"
#include "ImageButton.h"
#include "MainFormSupport.h"
#include "RunTreeSupport.h"
#include "globals.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class HelpMenu : public testing::Test, protected TAppSeams {
 protected:
  void SetUp() override { ResetGlobalVars(); }
  // The form is destroyed before the main-form registration is dropped. Tree outlives Form here
  // and, by reverse member order, also at fixture destruction.
  void TearDown() override {
    Form.reset();
    ForgetMainForm();
  }

  // Builds a SYSTEM section from the title and skin. Res is empty when the skin starts with '0'
  // and otherwise equals the skin: skin "2" gives "Skin=2\r\nRes=2". Only the first character is
  // tested, so "05" also gets an empty Res. AVI=1 offers one format.
  TFormMain& Start(const char* title, const char* skin = "0") {
    const std::string edition = std::string("[SYSTEM]\r\nName=") + title + "\r\nSkin=" + skin + "\r\nRes=" +
                                (skin[0] == '0' ? "" : skin) + "\r\nAVI=1\r\n";
    // The form is made from the tree, so the tree is kept in a member that lives as long as the
    // form.
    Tree = std::make_unique<TRunTree>(edition.c_str());
    Form = MakeMainForm(*Tree);
    // Runs the posted after-create message, which is what makes the window visible.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Form->isVisible());
    return *Form;
  }

  // Opens the popup by clicking the Help button, then finds it by object name. A missing menu is
  // recorded and nullptr is returned, so callers ASSERT before using it.
  QMenu* OpenMenu() {
    QTest::mouseClick(Form->findChild<ImageButton*>(Q("ButtonHelp")), Qt::LeftButton);
    auto* menu = Form->findChild<QMenu*>(Q("PopupMenuHelp"));
    EXPECT_NE(menu, nullptr);
    EXPECT_TRUE(menu != nullptr && menu->isVisible());
    return menu;
  }

  // URLs are turned into strings so a failed comparison prints readable links.
  std::vector<QString> Opened() const {
    std::vector<QString> links;
    for (const QUrl& url : Shell.Opened) links.push_back(url.toString());
    return links;
  }

  TTestUserFolders Users;
  TTestGuiApp App;
  std::unique_ptr<TRunTree> Tree;
  std::unique_ptr<TFormMain> Form;
};

}  // namespace

// F1 must open exactly the edition's help-content link, once.
TEST_F(HelpMenu, F1OpensTheHelpContent) {
  Start("Ovalinde");
  Form->activateWindow();
  // Shortcuts reach only an active window, so the test waits for activation before sending the
  // key.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QTest::keyClick(Form.get(), Qt::Key_F1);
  // Guards against a trivial pass: the edition must have a non-empty page.
  ASSERT_FALSE(HelpContentLink(Q("Ovalinde")).isEmpty());
  EXPECT_EQ(Opened(), std::vector<QString>{HelpContentLink(Q("Ovalinde"))});
}

TEST_F(HelpMenu, OpensBelowTheHelpButtonShiftedByItsTag) {
  // Skin "0" has tag 0 and skin "2" has tag 5. The expected point is the button's bottom-left
  // corner moved right by the tag, in screen coordinates: with tag 5 that is (5, height) mapped to
  // global.
  for (const auto& [skin, tag] : {std::pair{"0", 0}, std::pair{"2", 5}}) {
    SCOPED_TRACE(std::string("Skin ") + skin);
    // Drops the previous iteration's window; on the first pass Form is still empty.
    Form.reset();
    Start("Ovalinde", skin);
    auto* button = Form->findChild<ImageButton*>(Q("ButtonHelp"));
    const QPoint expected = button->mapToGlobal(QPoint(tag, button->height()));
    EXPECT_EQ(Form->HelpMenuPoint(), expected);
    QMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    // The screen may push the menu up; never sideways.
    EXPECT_EQ(menu->pos().x(), expected.x());
    QStringList entries;
    // Separators become "-" so the whole menu layout compares as one list. "&&" is the menu-text
    // escape for a single ampersand.
    for (QAction* action : menu->actions()) entries << (action->isSeparator() ? Q("-") : action->text());
    EXPECT_EQ(entries, (QStringList{Q("Help Content"), Q("How Tos && Tutorial Videos..."), Q("-"), Q("Home Page..."),
                                    Q("More Free Tools..."), Q("-"), Q("Check for Updates..."),
                                    Q("Contact Technical Support..."), Q("-"), Q("About")}));
    // About must be the last entry and be the very action the form exposes.
    EXPECT_EQ(menu->actions().back(), Form->ActionAbout);
    menu->close();
  }
}

// Each row pairs an action's object name with the function that derives its link from the title.
TEST_F(HelpMenu, EachEntryOpensItsPage) {
  // Row 47's derived links: each function's page differs.
  Start("Pendrakel");
  struct TCase {
    const char* Action;
    QString (*Link)(const QString&);
  };
  const TCase cases[] = {
      {"ActionHelpContent", HelpContentLink},   {"ActionHowTosTutorialVideos", VideoDemoLink},
      {"ActionHomePage", HomePageLink},         {"ActionMoreFreeTools", MoreToolsLink},
      {"ActionCheckforUpdates", UpdatesLink},   {"ActionContactTechnicalSupport", SupportLink},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Action);
    // Triggering an entry closes the menu, so it is reopened on every pass.
    QMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    auto* action = Form->findChild<QAction*>(Q(c.Action));
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(menu->actions().contains(action));
    EXPECT_TRUE(action->isEnabled());
    // Keeps only this click's openings for the comparison below.
    Shell.Opened.clear();
    // Clicks the centre of the entry's rectangle inside the popup.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(Opened(), std::vector<QString>{c.Link(Q("Pendrakel"))});
  }
}

TEST_F(HelpMenu, MoreToolsLinkOpensTheMoreToolsPage) {
  Start("Tarvinoch");
  auto* label = Form->findChild<QLabel*>(Q("LabelMoreTools"));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->isEnabled());
  // Hand cursor and underline make the label look like a link.
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(label->font().underline());
  QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(Opened(), std::vector<QString>{MoreToolsLink(Q("Tarvinoch"))});
  // A press that ends outside the label is no click.
  Shell.Opened.clear();
  // Presses at the centre and releases 20 pixels beyond the bottom-right corner, outside the
  // label.
  QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, label->rect().center());
  QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, label->rect().bottomRight() + QPoint(20, 20));
  EXPECT_TRUE(Opened().empty());
}

// An edition with no pages: F1 and the label open nothing, and no message box reports the absence.
TEST_F(HelpMenu, AnEditionWithoutLinksOpensNothing) {
  Start("Unlisted Edition");
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QTest::keyClick(Form.get(), Qt::Key_F1);
  QTest::mouseClick(Form->findChild<QLabel*>(Q("LabelMoreTools")), Qt::LeftButton);
  EXPECT_TRUE(Opened().empty());
  EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(HelpMenu, TheShippedEditionHasNoPagesAndShowsItsEntriesDisabled) {
  // The shipped edition text is used as is, so Start is bypassed.
  Tree = std::make_unique<TRunTree>(DefaultEditionText().c_str());
  Form = MakeMainForm(*Tree);
  QCoreApplication::processEvents();
  const QString title = AppTitle();
  ASSERT_FALSE(title.isEmpty());
  // Stops the test, with a message, if the shipped title ever gains pages, because the rest
  // assumes every link is empty.
  for (auto* link : {HelpContentLink, VideoDemoLink, HomePageLink, MoreToolsLink, UpdatesLink, SupportLink})
    ASSERT_TRUE(link(title).isEmpty()) << title.toStdString() << " has become a listed edition";

  QMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  for (const char* name : {"ActionHelpContent", "ActionHowTosTutorialVideos", "ActionHomePage", "ActionMoreFreeTools",
                           "ActionCheckforUpdates", "ActionContactTechnicalSupport"}) {
    SCOPED_TRACE(name);
    auto* action = Form->findChild<QAction*>(Q(name));
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(menu->actions().contains(action));
    EXPECT_FALSE(action->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
  }
  EXPECT_TRUE(Form->ActionAbout->isEnabled());
  menu->close();

  // The menu was closed, so the window is activated again before F1 is sent.
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QTest::keyClick(Form.get(), Qt::Key_F1);

  // The more-tools link is greyed, no link to the eye or the mouse.
  auto* label = Form->findChild<QLabel*>(Q("LabelMoreTools"));
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(label->isEnabled());
  // The disabled text colour must differ from the active one so the greyed state is visible.
  EXPECT_NE(label->palette().color(QPalette::Disabled, QPalette::WindowText),
            label->palette().color(QPalette::Active, QPalette::WindowText));
  EXPECT_NE(label->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_FALSE(label->font().underline());
  QTest::mouseClick(label, Qt::LeftButton);

  EXPECT_TRUE(Opened().empty());
  EXPECT_TRUE(Boxes.Calls.empty());
}
