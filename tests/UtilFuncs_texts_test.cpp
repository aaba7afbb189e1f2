// Form texts formatted with one text argument.
#include "UtilFuncs.h"

#include <gtest/gtest.h>

TEST(FormatString, TheArgumentIsNeverAPattern) {
  struct TCase {
    const char* Pattern;
    const char* Argument;
    const char* Result;
  };
  const TCase cases[] = {
      {"%s has finished the conversion.", "100% A", "100% A has finished the conversion."},
      {"About %s", "%s %1 %%", "About %s %1 %%"},
      {"Version: %s", "", "Version: "},
      {"%s and %s", "x", "x and x"},
      {"100%% of %s", "y", "100% of y"},
      {"no pattern", "z", "no pattern"},
      {"ends with %", "z", "ends with %"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FormatString(QString::fromUtf8(c.Pattern), QString::fromUtf8(c.Argument)), QString::fromUtf8(c.Result))
        << c.Pattern;
}
