// The preset lists of the target page.
#include "Main.h"

#include "PresetCatalogue.h"

#include <QComboBox>

void TFormMain::FillPresetLists() {
  for (const TPresetList& list : PresetLists()) {
    QComboBox* combo = PresetComboBoxes[static_cast<size_t>(list.Slot)];
    for (const char* caption : list.Captions) combo->addItem(QString::fromUtf8(caption));
    // A combo box selects its first entry when filled; these lists have no
    // selection until the target page applies the stored presets.
    combo->setCurrentIndex(-1);
  }
}
