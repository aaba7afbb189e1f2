// The folder picker's seam.
#include "FolderPicker.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformFolderPicker, AFakeReplacesTheDialogAndIsTakenOutAgain) {
  TFakeFolderPicker fake;
  fake.Answer = QStringLiteral("/chosen");
  {
    TScopedSeam<IFolderPicker> seam(fake, &SetFolderPicker);
    // Inside the scope the accessor returns the fake itself, and PickFolder returns the fake's
    // Answer while the start folder is recorded.
    EXPECT_EQ(&FolderPicker(), &fake);
    EXPECT_EQ(FolderPicker().PickFolder(nullptr, "Caption", "/start"), QString("/chosen"));
  }
  // Leaving the scope puts a TQtFolderPicker back in place.
  EXPECT_NE(dynamic_cast<TQtFolderPicker*>(&FolderPicker()), nullptr);
  EXPECT_EQ(fake.StartFolders, std::vector<QString>{"/start"});
}

TEST(PlatformFolderPicker, WithoutWidgetsNothingIsChosen) {
  TQtFolderPicker picker;
  // No TTestGuiApp exists here, so there are no widgets and the picker answers nullopt instead of
  // opening a dialog.
  EXPECT_EQ(picker.PickFolder(nullptr, "Please select a folder", "/"), std::nullopt);
}

}  // namespace
