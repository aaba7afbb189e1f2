// What the small modal windows (the About boxes, the failed-files list, the
// shutdown count-down) share: their font, their links, where they open, and
// the edition values the About boxes show.
#pragma once

#include <QString>

class IniFile;
class QLabel;
class QWidget;

// The forms were laid out for an 11-pixel font; every dialog keeps it.
void SetFormFont(QWidget* form);
// Blue, underlined and with a hand cursor, as a web link looks.
void MakeLink(QLabel* label);
void CenterOnScreen(QWidget* dialog);
// Places a dialog centred over the main window.
void CenterOverOwner(QWidget* dialog, const QWidget* owner);

// Key `key` of the edition section.
QString EditionValue(const IniFile& edition, const char* key, const QString& defaultValue = {});
// "Copyright (C) <this year> <holder>"
QString CopyrightLine(const QString& holder);
