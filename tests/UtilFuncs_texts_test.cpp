// Form texts formatted with one text argument, and texts from outside made
// one bounded line for display.
#include "UtilFuncs.h"

#include <QChar>
#include <QString>

#include <gtest/gtest.h>

// Each %s takes the argument as it stands, so a '%', "%1" or "%s" inside the argument is never
// read as a pattern; "%%" in the pattern gives one '%', and a lone '%' at the end stays. For
// example, "100%% of %s" with "y" gives "100% of y".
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

// A cut text keeps max-1 units and adds the one-unit ellipsis, so it is exactly max long. For
// example, max+1 'y's become max-1 'y's and the ellipsis.
TEST(BoundedLineText, OneLineOfWholeCharactersWithinTheBound) {
  const qsizetype max = BoundedLineMaxChars;
  const QString ellipsis(QChar(0x2026));
  // With max-2 units, one more unit reaches max-1, the last place before the ellipsis. A character
  // of two units placed there would need max units and leave no room, so it is dropped whole.
  const QString x = QString(max - 2, u'x');
  const QString note = QString::fromUtf8("\xF0\x9F\x8E\xB5");  // one character, two UTF-16 units
  const QString accent = QStringLiteral("e\u0301");              // a letter and its combining mark
  struct TCase {
    const char* Name;
    QString Text;
    QString Shown;
  };
  const TCase cases[] = {
      {"short text as it is", QStringLiteral("Cats & Dogs"), QStringLiteral("Cats & Dogs")},
      {"empty", QString(), QString()},
      {"line breaks, tabs and other controls become blanks",
       QStringLiteral("a\nb\r\nc\td") + QChar(0x7F) + QChar(0x85) + QChar(0x2028) + QChar(0x2029) + QChar(0) + u'e',
       QStringLiteral("a b  c d     e")},
      {"exactly the bound", QString(max, u'y'), QString(max, u'y')},
      {"one over the bound", QString(max + 1, u'y'), QString(max - 1, u'y') + ellipsis},
      {"a character that starts at the cut", x + u'z' + note + QStringLiteral("tail"), x + u'z' + ellipsis},
      {"a character of two units across the cut is left out whole", x + note + QStringLiteral("tail"),
       x + ellipsis},
      {"a letter is not parted from its mark", x + accent + QStringLiteral("tail"), x + ellipsis},
      {"a line break past the cut changes nothing shown", QString(max + 10, u'y') + u'\n',
       QString(max - 1, u'y') + ellipsis},
      {"a line break before the cut", u'\n' + QString(max + 10, u'y'), u' ' + QString(max - 2, u'y') + ellipsis},
      {"a single character longer than the bound is cut between code points",
       u'o' + QString(2 * max, QChar(0x0301)), u'o' + QString(max - 2, QChar(0x0301)) + ellipsis},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString shown = BoundedLineText(c.Text);
    EXPECT_EQ(shown, c.Shown);
    // Each case also checks that the result never exceeds the bound.
    EXPECT_LE(shown.size(), max);
  }
  // Four mebibytes cost what the bound costs.
  const QString huge = QString(4 * 1024 * 1024, u'w');
  // A very long input gives the same result as one just over the bound.
  EXPECT_EQ(BoundedLineText(huge), QString(max - 1, u'w') + ellipsis);
}
