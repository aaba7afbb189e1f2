// What the tests that convert through the application's presets share: the
// preset chosen in the settings as the target page chooses it, the record the
// conversion run makes from it, and a fixture whose outputs go to a folder of
// the test's own.
#pragma once

#include "FFDecode.h"
#include "FFLoad.h"
#include "PresetCatalogue.h"
#include "PresetOptions.h"
#include "TestSupport.h"
#include "globals.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Chooses the preset in the settings as the target page does.
inline void ChoosePreset(TPresetSlot slot, int index) {
  if (slot <= psMP2) {
    GlobalVars.OutputFormatClass = 2;
    GlobalVars.OutputAudioFormat = std::uint8_t(slot - psWAV);
  } else if (slot <= ps3GP) {
    GlobalVars.OutputFormatClass = 0;
    GlobalVars.OutputVideoFormat = std::uint8_t(slot - psAVI);
  } else {
    GlobalVars.OutputFormatClass = 1;
    GlobalVars.OutputDeviceFormat = std::uint8_t(slot - psIPod);
  }
  GlobalVars.OutputPresets[slot] = index;
}

// The chosen preset's record for the input, as the conversion run makes it
// from the probe decoder.
inline TOutputOptions PresetRecordFor(const std::string& input) {
  TFFDecoder probe;
  EXPECT_TRUE(probe.LoadFile(input)) << probe.LastError();
  TBatchNamer namer;
  TOutputOptions options;
  MakeOutputOptions(probe, options, namer);
  return options;
}

// The engine loaded, the settings at their defaults and the outputs in a
// folder of the test's own.
class TPresetRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
    ResetGlobalVars();
    GlobalVars.OutputFileDir = QString::fromStdString(Out.path());
  }
  void TearDown() override { ResetGlobalVars(); }

  TTempDir Out;
};
