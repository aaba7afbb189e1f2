/*
 * Carries out power requests (power off, reboot, hibernate, suspend) by calling logind's Manager
 * methods over the system D-Bus, and quits the application directly when asked to. Perform first
 * checks whether the request is known, then whether power actions are refused by the environment
 * or the platform, and only then calls the bus. A replacement backend can be installed for tests
 * through SetPowerBackend.
 */
#include "PowerBackend.h"

#include "Headless.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

namespace {

// Not owned: an installed backend must outlive its use.
IPowerBackend* CurrentBackend = nullptr;

const char* LogindMethod(TPowerRequest request) {
  switch (request) {
    case TPowerRequest::PowerOff: return "PowerOff";
    case TPowerRequest::Reboot: return "Reboot";
    case TPowerRequest::Hibernate: return "Hibernate";
    case TPowerRequest::Suspend: return "Suspend";
    default: return nullptr;
  }
}

}  // namespace

QString TLogindPowerBackend::Refusal() {
  const QString noPower = qEnvironmentVariable("CONVERTER_NO_POWER").trimmed();
  // The value is trimmed first, so "1" or "yes" refuse while "0" or " 0 " do not.
  if (!noPower.isEmpty() && noPower != u"0") return QStringLiteral("power actions are switched off (CONVERTER_NO_POWER)");
  if (RunningHeadless()) return QStringLiteral("power actions are not taken on a headless platform");
  return {};
}

bool TLogindPowerBackend::Perform(TPowerRequest request, QString& errorText) {
  // Quitting is handled before Refusal, so it still works when power actions are switched off or
  // running headless.
  if (request == TPowerRequest::QuitApplication) {
    QuitApplication();
    return true;
  }
  const char* method = LogindMethod(request);
  if (method == nullptr) {
    errorText = QStringLiteral("unknown power action");
    return false;
  }
  errorText = Refusal();
  if (!errorText.isEmpty()) return false;
  return CallLogind(QString::fromLatin1(method), errorText);
}

bool TLogindPowerBackend::CallLogind(const QString& method, QString& errorText) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    errorText = bus.lastError().message();
    if (errorText.isEmpty()) errorText = QStringLiteral("the system bus is not available");
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                     QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"), method);
  // Both the message flag and the boolean argument ask for interactive authorisation, so polkit
  // may prompt the user instead of refusing outright.
  call.setInteractiveAuthorizationAllowed(true);
  call << true;  // interactive: polkit may ask the user
  // Blocks until logind replies, so the caller gets success or the error text synchronously.
  const QDBusMessage reply = bus.call(call, QDBus::Block);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    // When the error has no message, its D-Bus error name is used instead, so the text is never
    // left empty.
    errorText = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return false;
  }
  return true;
}

void TLogindPowerBackend::QuitApplication() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::quit();
}

IPowerBackend& PowerBackend() {
  static TLogindPowerBackend logind;
  return CurrentBackend != nullptr ? *CurrentBackend : logind;
}

IPowerBackend* SetPowerBackend(IPowerBackend* backend) {
  IPowerBackend* previous = CurrentBackend;
  CurrentBackend = backend;
  return previous;
}
