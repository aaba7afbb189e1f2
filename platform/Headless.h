// Whether the program runs without anyone at the screen: Qt's offscreen or
// minimal platform, chosen by QT_QPA_PLATFORM or already running. The stand-
// ins that reach outside the program (power, browser, speakers) refuse to act
// then, so a test that forgets to replace them still does no harm.
#pragma once

#include <QString>

bool RunningHeadless();
