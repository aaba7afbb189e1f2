// The fixed presets of every target format: the captions of the 24 preset
// lists, in list order. A preset's number is its position in its list.
#pragma once

#include "globals.h"

#include <QString>

#include <span>

struct TPresetList {
  TPresetSlot Slot;
  // "WAV", "iPod", ...: the middle of the list's name ImageComboBox<Name>Presets.
  const char* Name;
  std::span<const char* const> Captions;
};

// The 24 lists in the order of the settings record (WAV ... iPad).
std::span<const TPresetList> PresetLists();
const TPresetList& PresetList(TPresetSlot slot);
// "ImageComboBox" + name + "Presets"
QString PresetListObjectName(TPresetSlot slot);
