#include "globals.h"

// Constant-initialised: every field is zero or empty before any other code
// of the program runs, whatever the order in which units start.
constinit TGlobalVars GlobalVars;
constinit std::atomic<std::int32_t> TerminatedTasks{0};

void ResetGlobalVars() {
  GlobalVars = TGlobalVars{};
  TerminatedTasks.store(0);
}
