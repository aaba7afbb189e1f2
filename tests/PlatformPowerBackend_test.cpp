// The power back end: which logind method each request calls, and that it
// refuses whenever the program runs headless or power is switched off. The
// bus call itself is replaced here; no test reaches the system bus.
#include "PowerBackend.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Overrides the quit step as well as the bus call, so Perform's own checks run while only method
// names and the quit count are kept.
class TRecordingLogind : public TLogindPowerBackend {
 public:
  std::vector<QString> Methods;
  int Quits = 0;

 protected:
  bool CallLogind(const QString& method, QString& errorText) override {
    Methods.push_back(method);
    return true;
  }
  void QuitApplication() override { ++Quits; }
};

TEST(PlatformPowerBackend, RequestsCallTheirLogindMethods) {
  // With the switch unset and xcb as the platform, the run is neither switched off nor headless.
  // An empty Refusal confirms this before any request is made.
  TScopedEnv noPower("CONVERTER_NO_POWER", std::nullopt);
  TScopedEnv platform("QT_QPA_PLATFORM", std::string("xcb"));
  ASSERT_TRUE(TLogindPowerBackend::Refusal().isEmpty());
  TRecordingLogind logind;
  QString error;
  for (TPowerRequest r : {TPowerRequest::PowerOff, TPowerRequest::Reboot, TPowerRequest::Hibernate,
                          TPowerRequest::Suspend})
    EXPECT_TRUE(logind.Perform(r, error));
  EXPECT_EQ(logind.Methods, (std::vector<QString>{"PowerOff", "Reboot", "Hibernate", "Suspend"}));
  // QuitApplication does not go to logind: it runs the quit step once and adds no method.
  EXPECT_TRUE(logind.Perform(TPowerRequest::QuitApplication, error));
  EXPECT_EQ(logind.Quits, 1);
  EXPECT_EQ(logind.Methods.size(), 4u);
}

TEST(PlatformPowerBackend, RefusesHeadlessOrSwitchedOff) {
  struct Row {
    std::optional<std::string> NoPower;
    std::optional<std::string> Platform;
    bool Refused;
  };
  // "1" and "yes" switch power off, and "0" does not. A headless platform refuses whatever the
  // switch says, and an unset platform is not headless.
  const Row rows[] = {
      {std::string("1"), std::nullopt, true},
      {std::string("yes"), std::string("xcb"), true},
      {std::nullopt, std::string("offscreen"), true},
      {std::string("0"), std::string("minimal"), true},
      {std::string(""), std::string("offscreen:fontengine=freetype"), true},
      {std::string("0"), std::string("xcb"), false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.NoPower.value_or("<unset>") + " / " + row.Platform.value_or("<unset>"));
    TScopedEnv noPower("CONVERTER_NO_POWER", row.NoPower);
    TScopedEnv platform("QT_QPA_PLATFORM", row.Platform);
    TRecordingLogind logind;
    QString error;
    // A refusal returns false, calls no method and fills the error text. An accepted request
    // leaves the error empty.
    EXPECT_EQ(logind.Perform(TPowerRequest::PowerOff, error), !row.Refused);
    EXPECT_EQ(logind.Methods.size(), row.Refused ? 0u : 1u);
    EXPECT_EQ(error.isEmpty(), !row.Refused);
  }
}

TEST(PlatformPowerBackend, RefusesOnARunningOffscreenApplication) {
  TScopedEnv noPower("CONVERTER_NO_POWER", std::nullopt);
  TTestGuiApp app;
  // The offscreen application that is already running decides, so setting xcb afterwards does not
  // lift the refusal.
  TScopedEnv platform("QT_QPA_PLATFORM", std::string("xcb"));
  TRecordingLogind logind;
  QString error;
  EXPECT_FALSE(logind.Perform(TPowerRequest::Reboot, error));
  EXPECT_TRUE(logind.Methods.empty());
  EXPECT_FALSE(error.isEmpty());
}

TEST(PlatformPowerBackend, TheRealBackEndRefusesInTests) {
  // Setting the switch to 1 makes the real back end refuse, so the test cannot power off the
  // machine.
  TScopedEnv noPower("CONVERTER_NO_POWER", std::string("1"));
  QString error;
  EXPECT_FALSE(PowerBackend().Perform(TPowerRequest::PowerOff, error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(PlatformPowerBackend, AFakeReplacesTheBackEndAndIsTakenOutAgain) {
  TFakePowerBackend fake;
  {
    TScopedSeam<IPowerBackend> seam(fake, &SetPowerBackend);
    QString error;
    EXPECT_TRUE(PowerBackend().Perform(TPowerRequest::Suspend, error));
  }
  // After the scope ends, a TLogindPowerBackend is back in place.
  EXPECT_NE(dynamic_cast<TLogindPowerBackend*>(&PowerBackend()), nullptr);
  EXPECT_EQ(fake.Requests, std::vector<TPowerRequest>{TPowerRequest::Suspend});
}

}  // namespace
