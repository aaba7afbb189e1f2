#include "Program.h"

#include "Edition.h"
#include "Log.h"
#include "Main.h"
#include "MessageBoxes.h"

#include <clocale>
#include <exception>
#include <memory>

TConverterApplication::TConverterApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Numbers in option texts, presets and the status line are C-locale
  // numbers, whatever the user's locale; Qt has just applied that locale.
  std::setlocale(LC_NUMERIC, "C");
}

QString TConverterApplication::ExceptionText(const QString& message) {
  // The class library ends a message with a full stop when its last
  // character sorts after '.'.
  if (!message.isEmpty() && message.back() > u'.') return message + u'.';
  return message;
}

bool TConverterApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowMessageBox(activeWindow(), ExceptionText(QString::fromUtf8(e.what())), AppTitle(), MB_OK | MB_ICONERROR);
  } catch (...) {
    ShowMessageBox(activeWindow(), QStringLiteral("Unknown exception."), AppTitle(), MB_OK | MB_ICONERROR);
  }
  return false;
}

void ApplyEditionIdentity(const QString& exeDir) {
  SetAppTitle(ReadEditionTitle(exeDir));
  QApplication::setWindowIcon(EditionIcon(AppTitle()));
}

int RunProgram(int argc, char** argv) {
  TConverterApplication app(argc, argv);
  // Not the application's display name: Qt would add it to every caption.
  ApplyEditionIdentity(ExeDir());

  auto formMain = std::make_unique<TFormMain>();
  FormMain = formMain.get();
  auto formLog = std::make_unique<TFormLog>();
  FormLog = formLog.get();
  FormMain->HandOverPendingLog(*FormLog);
  // Shown here as well as after creation: when the libraries fail to load
  // no after-create message comes, and the window must still appear.
  FormMain->show();
  const int code = app.exec();

  FormLog = nullptr;
  formLog.reset();
  formMain.reset();
  return code;
}
