/*
 * Serves the folder dialog through a replaceable global picker: FolderPicker returns the one set
 * by SetFolderPicker, or a function-local Qt picker when none is set.
 */
#include "FolderPicker.h"

#include <QApplication>
#include <QFileDialog>

namespace {

IFolderPicker* CurrentPicker = nullptr;

}  // namespace

std::optional<QString> TQtFolderPicker::PickFolder(QWidget* owner, const QString& caption,
                                                   const QString& startFolder) {
  // Without a widget application no dialog can be shown, so this answers as a cancel would.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
  const QString folder = QFileDialog::getExistingDirectory(owner, caption, startFolder, QFileDialog::ShowDirsOnly);
  // The dialog returns an empty string when the user cancels.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

IFolderPicker& FolderPicker() {
  static TQtFolderPicker qtPicker;
  return CurrentPicker != nullptr ? *CurrentPicker : qtPicker;
}

IFolderPicker* SetFolderPicker(IFolderPicker* picker) {
  IFolderPicker* previous = CurrentPicker;
  CurrentPicker = picker;
  return previous;
}
