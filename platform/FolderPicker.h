// The folder picker dialog, behind an interface that tests replace.
#pragma once

#include <QString>

#include <optional>

class QWidget;

class IFolderPicker {
 public:
  virtual ~IFolderPicker() = default;
  // The chosen folder, or nullopt when the user cancelled.
  virtual std::optional<QString> PickFolder(QWidget* owner, const QString& caption, const QString& startFolder) = 0;
};

// QFileDialog::getExistingDirectory with folders only.
class TQtFolderPicker : public IFolderPicker {
 public:
  std::optional<QString> PickFolder(QWidget* owner, const QString& caption, const QString& startFolder) override;
};

// The picker in use: Qt's unless replaced.
IFolderPicker& FolderPicker();
// Replaces it (nullptr restores Qt's) and returns the one replaced.
IFolderPicker* SetFolderPicker(IFolderPicker* picker);
