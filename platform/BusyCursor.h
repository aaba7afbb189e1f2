// The application-wide hourglass, nested: shown at the first push, taken
// away when the last push is popped.
#pragma once

class TBusyCursor {
 public:
  static void Push();
  // Does nothing when nothing was pushed.
  static void Pop();
  static int Depth();
  // Back to no push, restoring the cursor if one was shown (tests).
  static void Reset();
};
