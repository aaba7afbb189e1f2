// Pictures and link texts that act on a click: a label has no click of its
// own, so one is taken from its mouse events.
#pragma once

#include <functional>

class QLabel;
class QWidget;

// Runs `handler` when the left button is pressed and released on `widget`
// (released outside it: no click, as with a button). The widget shows the
// hand cursor.
void OnClick(QWidget* widget, std::function<void()> handler);

// A link label that leads somewhere (enabled: the hand cursor, underlined)
// or nowhere (disabled: greyed, the arrow cursor, not underlined, no click).
void SetLinkEnabled(QLabel* label, bool enabled);
