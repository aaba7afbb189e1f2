// The quality table and its texts, the preference text, and the dialog that
// orders the qualities, alone and run from the link page's Config button.
#include "YouTubeHQ.h"

#include "AppTestSupport.h"
#include "Edition.h"
#include "Main.h"
#include "RunTreeSupport.h"
#include "globals.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString DefaultText = QStringLiteral("[Default Quality - HQ5 - (FLV, 400 x 240, Mono 44KHz MP3)]");

// Fills the order from index 1 on and leaves index 0 and any index past the given values at zero,
// so Order({2, 1}) gives order[1] = 2 and order[2] = 1.
TQualityOrder Order(std::initializer_list<std::uint8_t> positions) {
  TQualityOrder order{};
  size_t at = 1;
  for (std::uint8_t quality : positions) order[at++] = quality;
  return order;
}

// Reads column 0 of each top-level row in row order, which is how the dialog's current order is
// compared.
QStringList Tags(const QTreeWidget* list) {
  QStringList tags;
  for (int row = 0; row < list->topLevelItemCount(); ++row) tags << list->topLevelItem(row)->text(0);
  return tags;
}

// The column-0 texts the dialog should show for these qualities, in the given order.
QStringList TagsOf(std::initializer_list<int> qualities) {
  QStringList tags;
  for (int quality : qualities) tags << QualityTag(quality);
  return tags;
}

// Global settings are reset before and after each test so that no stored order carries over. The
// base's App is built before any member of a derived fixture and destroyed after all of them, so
// the QApplication outlives every window.
class QualityDialog : public testing::Test {
 protected:
  void SetUp() override { ResetGlobalVars(); }
  void TearDown() override { ResetGlobalVars(); }

  TTestGuiApp App;
};

// Runs `act` on the modal dialog once it is shown (the modal loop is the
// test's only way in).
void OnModalDialog(std::function<void(TFormYouTubeHQ&)> act, int triesLeft = 200) {
  // The timer is armed before the click that opens the modal loop, so it fires inside that loop.
  // It retries every 10 ms, 200 times, about two seconds in all. `act` must close the dialog, or
  // the click that opened it never returns.
  QTimer::singleShot(10, [act = std::move(act), triesLeft] {
    auto* dialog = qobject_cast<TFormYouTubeHQ*>(QApplication::activeModalWidget());
    if (dialog != nullptr) {
      act(*dialog);
    } else if (triesLeft > 0) {
      OnModalDialog(act, triesLeft - 1);
    } else {
      ADD_FAILURE() << "the dialog was not shown";
    }
  });
}

}  // namespace

TEST(QualityTable, LookupsFallBackToTheDefaultQuality) {
  EXPECT_EQ(QualityTag(1), "[HQ18]");
  EXPECT_EQ(QualityTag(7), "[HQ37]");
  // Only indices 0 to 7 name a quality; negatives, 8 and up, including 128 and 130, give the
  // default text.
  for (int outside : {-1, 8, 9, 128, 130}) EXPECT_EQ(QualityTag(outside), DefaultText) << outside;

  EXPECT_EQ(QualityDescription("[HQ22]"), "[HQ22] - (MP4(H.264), 1280 x 720, Stereo 44KHz AAC)");
  EXPECT_EQ(QualityDescription("[HQ13]"), "[HQ13] - (3GP, 176 x 144, Stereo 8KHz)");
  // Matching is exact: another case, a trailing space or an empty tag falls back to the default
  // text.
  for (const char* unknown : {"x", "[hq18]", "[HQ18] ", ""}) EXPECT_EQ(QualityDescription(unknown), DefaultText) << unknown;
  EXPECT_EQ(QualityDescription(DefaultText), DefaultText);

  const char* const extensions[] = {".flv", ".mp4", ".flv", ".mp4", ".3gp", ".3gp", ".flv", ".mp4"};
  for (int quality = 0; quality < 8; ++quality) EXPECT_EQ(QualityExtension(quality), extensions[quality]) << quality;
  // Any index outside 0 to 7 gets the default quality's extension.
  for (int outside : {-1, 8, 9}) EXPECT_EQ(QualityExtension(outside), ".flv") << outside;
}

TEST(QualityTable, FormatNumbersByIndex) {
  const int formats[] = {6, 18, 35, 22, 13, 17, 34, 37};
  // Each format number is the number in that index's tag: index 1 is 18, as [HQ18] above.
  for (int quality = 0; quality < 8; ++quality) EXPECT_EQ(QualityRows()[quality].FormatNumber, formats[quality]);
}

TEST(QualityTable, PreferenceTextFollowsTheOrderOnlyWhenThePreferenceIsOn) {
  // The default order's positions are 1, 2, 3, 0, 4, 5, 6, 7, which the dialog test below expects
  // as its first rows.
  EXPECT_EQ(PreferenceText(true, DefaultQualityOrder),
            "Prefer: [HQ18] > [HQ35] > [HQ22] > [HQ6] > [HQ13] > [HQ17] > [HQ34] > [HQ37]");
  EXPECT_EQ(PreferenceText(true, BestAvailableQualityOrder),
            "Prefer: [HQ37] > [HQ22] > [HQ35] > [HQ18] > [HQ6] > [HQ34] > [HQ13] > [HQ17]");
  EXPECT_EQ(PreferenceText(false, DefaultQualityOrder), DefaultText);
  EXPECT_EQ(PreferenceText(false, BestAvailableQualityOrder), DefaultText);
  // A position outside the table shows the default quality's text there.
  EXPECT_TRUE(PreferenceText(true, Order({1, 9, 3, 0, 4, 5, 6, 7})).startsWith("Prefer: [HQ18] > " + DefaultText + " > [HQ22]"));
}

TEST_F(QualityDialog, MovesChangeOnlyTheListAndStopAtTheEnds) {
  GlobalVars.PreferYouTube = DefaultQualityOrder;
  TFormYouTubeHQ dialog;
  dialog.LoadPreferences();
  QTreeWidget* list = dialog.ListViewYouTubeHQ;
  const QStringList start = TagsOf({1, 2, 3, 0, 4, 5, 6, 7});
  ASSERT_EQ(Tags(list), start);

  // Nothing selected: nothing moves.
  dialog.ButtonDown->click();
  EXPECT_EQ(Tags(list), start);

  struct Step {
    int Select;
    QPushButton* Button;
    QStringList After;
    int SelectedAfter;
  };
  // Traced: with row 0 selected, Down swaps the first two rows, giving 2, 1, 3, 0, and the
  // selection follows to row 1. Up on row 0 and Down on row 7 change nothing and keep the
  // selection where it was.
  const Step steps[] = {
      {0, dialog.ButtonUp, start, 0},
      {7, dialog.ButtonDown, start, 7},
      {0, dialog.ButtonDown, TagsOf({2, 1, 3, 0, 4, 5, 6, 7}), 1},
      {7, dialog.ButtonUp, TagsOf({2, 1, 3, 0, 4, 5, 7, 6}), 6},
      {6, dialog.ButtonUp, TagsOf({2, 1, 3, 0, 4, 7, 5, 6}), 5},
  };
  for (const Step& step : steps) {
    TFormYouTubeHQ::SelectQualityRow(list, step.Select);
    step.Button->click();
    EXPECT_EQ(Tags(list), step.After) << step.Button->text().toStdString() << " on row " << step.Select;
    // After each move exactly one row is selected, and it is also the current item, so the next
    // click moves the same row.
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->indexOfTopLevelItem(list->selectedItems()[0]), step.SelectedAfter);
    EXPECT_EQ(list->currentItem(), list->selectedItems()[0]);
  }
  // Moves are not stored until the dialog stores them.
  EXPECT_EQ(GlobalVars.PreferYouTube, DefaultQualityOrder);
  // Only StorePreferences copies the list's order into the global setting.
  dialog.StorePreferences();
  EXPECT_EQ(GlobalVars.PreferYouTube, Order({2, 1, 3, 0, 4, 7, 5, 6}));
}

TEST_F(QualityDialog, StoredValuesOutsideTheTableShowNoRowAndKeepTheirPosition) {
  // 130 is 2 modulo 128; 9 names no quality.
  GlobalVars.PreferYouTube = Order({1, 130, 9, 3, 0, 4, 5, 6});
  TFormYouTubeHQ dialog;
  dialog.LoadPreferences();
  // 130 shows as quality 2 and 9 shows no row, so seven rows remain.
  EXPECT_EQ(Tags(dialog.ListViewYouTubeHQ), TagsOf({1, 2, 3, 0, 4, 5, 6}));
  dialog.StorePreferences();
  // The seven rows fill positions 1 to 7 in list order, and position 8, which no row reaches,
  // keeps the 6 it held.
  EXPECT_EQ(GlobalVars.PreferYouTube, Order({1, 2, 3, 0, 4, 5, 6, 6}));
}

// Unlike the arrow moves, these two buttons write the global order at once, with no
// StorePreferences, and reload the list from it.
TEST_F(QualityDialog, DefaultAndBestAvailableWriteTheOrderAtOnce) {
  GlobalVars.PreferYouTube = Order({0, 1, 2, 3, 4, 5, 6, 7});
  TFormYouTubeHQ dialog;
  dialog.LoadPreferences();
  dialog.ButtonBestAvailable->click();
  EXPECT_EQ(GlobalVars.PreferYouTube, BestAvailableQualityOrder);
  EXPECT_EQ(Tags(dialog.ListViewYouTubeHQ), TagsOf({7, 3, 2, 1, 0, 6, 4, 5}));
  dialog.ButtonDefault->click();
  EXPECT_EQ(GlobalVars.PreferYouTube, DefaultQualityOrder);
  EXPECT_EQ(Tags(dialog.ListViewYouTubeHQ), TagsOf({1, 2, 3, 0, 4, 5, 6, 7}));
}

// The expected strings are the dialog's own row and header texts, checked word for word rather
// than built from QualityDescription.
TEST_F(QualityDialog, DialogRowsKeepTheirTextsAsTheFormHadThem) {
  GlobalVars.PreferYouTube = Order({0, 6, 7, 1, 2, 3, 4, 5});
  TFormYouTubeHQ dialog;
  dialog.LoadPreferences();
  const QTreeWidget* list = dialog.ListViewYouTubeHQ;
  ASSERT_EQ(list->topLevelItemCount(), 8);
  EXPECT_EQ(list->topLevelItem(0)->text(2), "480 x 36");
  EXPECT_EQ(list->topLevelItem(1)->text(3), "Stereo 44KHz AAC)");
  EXPECT_EQ(list->topLevelItem(2)->text(2), "1920x1080");
  EXPECT_EQ(list->headerItem()->text(0), "Type");
  // The same 466 x 198 is used below when the dialog is centred over the main window.
  EXPECT_EQ(dialog.size(), QSize(466, 198));
}

TEST_F(QualityDialog, EveryColumnShowsItsTextsWhole) {
  // The system's own family, wider than the one here on some machines:
  // letter spacing stands in for it (the dialog keeps the family and sets
  // its size).
  const QFont systemFont = QApplication::font();
  QFont wide = systemFont;
  wide.setLetterSpacing(QFont::AbsoluteSpacing, 3);
  for (const QFont& font : {systemFont, wide}) {
    SCOPED_TRACE(font.letterSpacing());
    QApplication::setFont(font);
    GlobalVars.PreferYouTube = DefaultQualityOrder;
    TFormYouTubeHQ dialog;
    dialog.LoadPreferences();
    // The dialog is shown and events are served so that the column widths are laid out before they
    // are measured.
    dialog.show();
    QCoreApplication::processEvents();
    const QTreeWidget* list = dialog.ListViewYouTubeHQ;
    ASSERT_EQ(list->topLevelItemCount(), 8);
    // An item's text is drawn inside these margins and elided to what is left.
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    const QFontMetrics metrics(list->font());
    for (int row = 0; row < list->topLevelItemCount(); ++row)
      for (int column = 0; column < list->columnCount(); ++column) {
        const QString text = list->topLevelItem(row)->text(column);
        // A column narrower than its text's advance plus both margins would draw that text elided.
        EXPECT_GE(list->columnWidth(column), metrics.horizontalAdvance(text) + margins) << text.toStdString();
      }
  }
  // Puts the system font back so that later tests do not inherit the wide spacing.
  QApplication::setFont(systemFont);
}

// ---- from the link page -------------------------------------------------------------

class QualityConfig : public QualityDialog {
 protected:
  // The main window needs the executable folder and the title from a run tree of the default
  // edition. FormMain is set only after the window is built. The ticked box and the "before" label
  // let a test see whether the label was rewritten.
  void SetUp() override {
    QualityDialog::SetUp();
    SetExeDir(Tree.Dir());
    SetAppTitle(ReadEditionTitle(Tree.Dir()));
    Form = std::make_unique<TFormMain>(TFormMainSetup{Tree.Dir(), QSize(1024, 768)});
    FormMain = Form.get();
    Form->move(100, 60);
    Form->CheckBoxYouTubeQuality->setChecked(true);
    Form->LabelYouTubeQuality->setText("before");
  }
  void TearDown() override {
    // Teardown runs in reverse: the global pointer is cleared before the window is destroyed, then
    // the title and folder, then the settings.
    FormMain = nullptr;
    Form.reset();
    SetAppTitle({});
    SetExeDir({});
    QualityDialog::TearDown();
  }

  TTestUserFolders Users;
  TRunTree Tree{DefaultEditionText().c_str()};
  // BoxesSeam puts the fake message boxes in place for the fixture's lifetime, so no real box can
  // block a test.
  TFakeMessageBoxes Boxes;
  TScopedSeam<IMessageBoxes> BoxesSeam{Boxes, SetMessageBoxes};
  std::unique_ptr<TFormMain> Form;
};

TEST_F(QualityConfig, BestAvailableThenCancelKeepsTheNewOrderButNotTheText) {
  GlobalVars.PreferYouTube = DefaultQualityOrder;
  OnModalDialog([](TFormYouTubeHQ& dialog) {
    dialog.ButtonBestAvailable->click();
    dialog.ButtonCancel->click();
  });
  Form->ButtonYouTubeQualityConfig->click();
  // Best Available has already written the global order, and Cancel does not undo it.
  EXPECT_EQ(GlobalVars.PreferYouTube, BestAvailableQualityOrder);
  // The label is not rewritten on Cancel, so it keeps the text set in SetUp.
  EXPECT_EQ(Form->LabelYouTubeQuality->text(), "before");
  // No dialog is left as a child of the main window once it is closed.
  EXPECT_EQ(Form->findChildren<TFormYouTubeHQ*>().size(), 0);
}

TEST_F(QualityConfig, OkStoresTheMovedOrderAndShowsItCentredOverTheWindow) {
  GlobalVars.PreferYouTube = DefaultQualityOrder;
  QPoint dialogAt;
  OnModalDialog([&dialogAt](TFormYouTubeHQ& dialog) {
    dialogAt = dialog.frameGeometry().topLeft();
    // Moving row 0 down swaps qualities 1 and 2, giving the stored order 2, 1, 3, 0, 4, 5, 6, 7.
    TFormYouTubeHQ::SelectQualityRow(dialog.ListViewYouTubeHQ, 0);
    dialog.ButtonDown->click();
    dialog.ButtonOK->click();
  });
  const QRect main = Form->frameGeometry();
  Form->ButtonYouTubeQualityConfig->click();
  EXPECT_EQ(GlobalVars.PreferYouTube, Order({2, 1, 3, 0, 4, 5, 6, 7}));
  EXPECT_EQ(Form->LabelYouTubeQuality->text(),
            "Prefer: [HQ35] > [HQ18] > [HQ22] > [HQ6] > [HQ13] > [HQ17] > [HQ34] > [HQ37]");
  const int frameExtraWidth = 0, frameExtraHeight = 0;  // offscreen windows have no frame
  // For a 1024 x 768 window at (100, 60), the expected corner is (100 + (1024 - 466) / 2, 60 +
  // (768 - 198) / 2) = (379, 345).
  EXPECT_EQ(dialogAt, QPoint(main.left() + (main.width() - 466 - frameExtraWidth) / 2,
                             main.top() + (main.height() - 198 - frameExtraHeight) / 2));
}

TEST_F(QualityConfig, PreferenceBoxDrivesTheConfigButtonAndTheText) {
  GlobalVars.PreferYouTube = DefaultQualityOrder;
  Form->CheckBoxYouTubeQuality->setChecked(true);
  // Clicking unticks the box already ticked by setChecked, which disables Config and shows the
  // default text.
  Form->CheckBoxYouTubeQuality->click();
  EXPECT_FALSE(Form->ButtonYouTubeQualityConfig->isEnabled());
  EXPECT_EQ(Form->LabelYouTubeQuality->text(), DefaultText);
  // The box alone does not change the setting.
  GlobalVars.PreferYouTubeQuality = true;
  // The second click ticks the box again. The label is then built from the global order, and the
  // global flag keeps the value the test gave it.
  Form->CheckBoxYouTubeQuality->click();
  EXPECT_TRUE(Form->ButtonYouTubeQualityConfig->isEnabled());
  EXPECT_EQ(Form->LabelYouTubeQuality->text(), PreferenceText(true, DefaultQualityOrder));
  EXPECT_TRUE(GlobalVars.PreferYouTubeQuality);
}
