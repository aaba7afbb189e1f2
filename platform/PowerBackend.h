// The power actions at the end of a batch: systemd-logind's Manager methods
// over the system bus in production, a recording fake in tests. The real one
// refuses on a headless platform and when CONVERTER_NO_POWER is set, so no
// test run can switch the machine off.
#pragma once

#include <QString>

enum class TPowerRequest { QuitApplication, PowerOff, Reboot, Hibernate, Suspend };

class IPowerBackend {
 public:
  virtual ~IPowerBackend() = default;
  // False with a reason when the request was refused or failed.
  virtual bool Perform(TPowerRequest request, QString& errorText) = 0;
};

class TLogindPowerBackend : public IPowerBackend {
 public:
  bool Perform(TPowerRequest request, QString& errorText) override;
  // Why power actions are refused here; empty when they are allowed.
  static QString Refusal();

 protected:
  // The bus call itself: "PowerOff", "Reboot", "Hibernate" or "Suspend" of
  // org.freedesktop.login1.Manager, interactive so that polkit may ask.
  virtual bool CallLogind(const QString& method, QString& errorText);
  virtual void QuitApplication();
};

// The back end in use: logind's unless replaced.
IPowerBackend& PowerBackend();
// Replaces it (nullptr restores logind's) and returns the one replaced.
IPowerBackend* SetPowerBackend(IPowerBackend* backend);
