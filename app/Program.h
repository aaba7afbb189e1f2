// The program's start: the edition's title and icon, the application object,
// the main window and the log window, and the message loop.
#pragma once

#include <QApplication>

// The application object. An exception that escapes an event handler is
// shown in a message box captioned with the application title, and the
// program goes on, as the class library's handler did.
class TConverterApplication : public QApplication {
  Q_OBJECT

 public:
  TConverterApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // The text the handler shows for an exception's message.
  static QString ExceptionText(const QString& message);
};

// Title and icon from the edition file in exeDir (steps 1 to 3 of the start).
void ApplyEditionIdentity(const QString& exeDir);

// Everything from the title to the end of the message loop; the exit code.
int RunProgram(int argc, char** argv);
