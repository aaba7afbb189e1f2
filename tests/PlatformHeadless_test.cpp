// Recognising a run without a screen.
#include "Headless.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformHeadless, ByTheRequestedPlatform) {
  struct Row {
    std::optional<std::string> Platform;
    bool Headless;
  };
  // The name is matched without case, and only its first entry counts: text after ':' is options
  // and text after ';' is a fallback, so "wayland;offscreen" is not headless. Empty and unset
  // values are not headless either.
  const Row rows[] = {
      {std::string("offscreen"), true},
      {std::string("OFFSCREEN"), true},
      {std::string("minimal"), true},
      {std::string("offscreen:fontengine=freetype"), true},
      {std::string("offscreen;xcb"), true},
      {std::string("xcb"), false},
      {std::string("wayland;offscreen"), false},
      {std::string(""), false},
      {std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Platform.value_or("<unset>"));
    // The variable is set, or unset for nullopt, in a scope that lasts for this row only.
    TScopedEnv platform("QT_QPA_PLATFORM", row.Platform);
    EXPECT_EQ(RunningHeadless(), row.Headless);
  }
}

TEST(PlatformHeadless, ByTheRunningPlatform) {
  TTestGuiApp app;
  // The variable changed after start does not change what runs.
  TScopedEnv platform("QT_QPA_PLATFORM", std::string("xcb"));
  // Once TTestGuiApp is running, the platform it loaded decides, so setting xcb afterwards still
  // reads as headless.
  EXPECT_TRUE(RunningHeadless());
}

}  // namespace
