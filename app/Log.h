// The log window: the lines the application logs while it works (the
// engine's messages, the outcome of adding files, the library loader's error
// at start), shown in a separate window that stays on top. The user can empty
// it and save it to a file; the log exists nowhere else.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QPlainTextEdit;
class QPushButton;

class TFormLog : public QWidget {
  Q_OBJECT

 public:
  explicit TFormLog(QWidget* parent = nullptr);

  QPlainTextEdit* MemoLog;
  QWidget* PanelBottom;
  QPushButton* ButtonOK;
  QPushButton* ButtonDelete;
  QPushButton* ButtonSave;

  // One line at the end of the log, shown as plain text.
  void AddLine(const QString& line);
  QStringList Lines() const;

  // The main window's Log command: shows the window, or brings it to the
  // front when it is already visible.
  void ActionLogExecute();

  void CenterButtons();
  void ButtonDeleteClick();
  void ButtonSaveClick();
  // Writes the lines, each ended by CR LF, replacing the file in one step.
  // False (the file untouched) with the class library's text when it cannot.
  bool SaveToFile(const QString& fileName, QString* errorText = nullptr) const;

  // The file name the save dialog returns; empty when cancelled. Tests put
  // their own answer here.
  std::function<QString(QWidget* owner)> AskSaveFileName;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Escape, and Enter where no other button has the focus, close the window
  // as the OK button would.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void LayoutChildren();
  void KeepCaretOnInsert();
};

// The one log window of the program, created right after the main window.
extern TFormLog* FormLog;
