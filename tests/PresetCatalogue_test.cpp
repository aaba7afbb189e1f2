// The preset catalogue against the captions users have always seen, kept in
// fixtures/preset_captions.txt (list, index and caption, ended by '|' so that
// trailing blanks show).
#include "PresetCatalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One fixture line, split at its two tabs.
struct TGoldenRow {
  std::string List;
  int Index;
  std::string Caption;
};

// The path comes from __FILE__, so the fixture is found next to this source file. If the file is
// missing, no rows are read and the size check fails. An empty line has no tab, so the check stops
// before line.back() is reached.
std::vector<TGoldenRow> ReadGolden() {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / "preset_captions.txt";
  std::ifstream in(path);
  std::vector<TGoldenRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab1 = line.find('\t');
    const auto tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos || line.back() != '|') continue;
    // The index is the text between the tabs, and the caption stops one character before the end,
    // dropping the '|'. For example, "X\t3\tabc |" gives X, 3 and "abc " with its blank kept.
    // std::stoi throws on an index that is not numeric.
    rows.push_back({line.substr(0, tab1), std::stoi(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                    line.substr(tab2 + 1, line.size() - tab2 - 2)});
  }
  return rows;
}

}  // namespace

TEST(PresetCatalogue, EveryCaptionMatchesTheGoldenListCharacterForCharacter) {
  const std::vector<TGoldenRow> golden = ReadGolden();
  // 177 is the sum of the 24 list sizes checked in the next test.
  ASSERT_EQ(golden.size(), 177u);
  size_t next = 0;
  for (const TPresetList& list : PresetLists()) {
    // next walks the fixture in catalogue order, so both the lists and their captions must keep
    // their order.
    for (size_t i = 0; i < list.Captions.size(); ++i, ++next) {
      ASSERT_LT(next, golden.size());
      EXPECT_EQ(golden[next].List, list.Name);
      EXPECT_EQ(golden[next].Index, static_cast<int>(i));
      EXPECT_EQ(golden[next].Caption, list.Captions[i]) << list.Name << " " << i;
    }
  }
  // The count also fails if the fixture has rows the catalogue lacks.
  EXPECT_EQ(next, golden.size());
}

TEST(PresetCatalogue, ListsFollowTheSettingsRecordWithTheirSizes) {
  const int sizes[] = {5, 4, 5, 5, 5, 2, 9, 3, 29, 19, 5, 5, 14, 5, 18, 10, 5, 10, 3, 3, 3, 3, 4, 3};
  ASSERT_EQ(PresetLists().size(), std::size(sizes));
  for (size_t i = 0; i < PresetLists().size(); ++i) {
    // Each list's Slot equals its position, so the lists follow the settings record in order.
    EXPECT_EQ(PresetLists()[i].Slot, static_cast<TPresetSlot>(i));
    EXPECT_EQ(PresetLists()[i].Captions.size(), static_cast<size_t>(sizes[i])) << PresetLists()[i].Name;
  }
  EXPECT_EQ(PresetListObjectName(psWAV), QStringLiteral("ImageComboBoxWAVPresets"));
  EXPECT_EQ(PresetListObjectName(ps3GP), QStringLiteral("ImageComboBox3GPPresets"));
  EXPECT_EQ(PresetListObjectName(psMobilePhone), QStringLiteral("ImageComboBoxMobilePhonePresets"));
}

// The spacing and spelling in these captions are expected exactly as shown, including the doubled
// blank and the trailing blank.
TEST(PresetCatalogue, OddCaptionsAreKeptAsTheyAre) {
  EXPECT_STREQ(PresetList(psRM).Captions[3], "RM - Low Quality  - (256 kbps, Original)");
  EXPECT_STREQ(PresetList(psIPod).Captions[1],
               "iPod Touch High Quality (H264, 30 fps, 480x320, 2500 kbps; AAC - 160 kbps) ");
  EXPECT_STREQ(PresetList(psWAV).Captions[2], "FM Radio Quality - PCM: 22050 Hz, Sterro, 24 bits");
  EXPECT_STREQ(PresetList(psWMA).Captions[4], "WMA Losslesss Audio");
  EXPECT_STREQ(PresetList(psAVI).Captions[21], "Nindendo Wii Clip");
}
