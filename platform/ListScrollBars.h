// The scroll bars of the program's lists and logs.
//
// Qt's own style (Fusion), which the program gets on a desktop that supplies
// none, paints a scroll bar's handle nearly as white as the list beside it
// and its groove a darker grey: the eye takes the grey for the handle, so
// with the first rows shown the "handle" seems to stand at the bottom and to
// climb as the list scrolls down. Under that style a list's bars get a light
// groove and a plainly darker handle, as desktop toolkits draw them; a style
// the desktop supplies keeps its own look.
#pragma once

class QAbstractScrollArea;

// Gives the list's scroll bars a handle that reads as the handle. Call once,
// when the list is made.
void UseListScrollBarStyle(QAbstractScrollArea* list);
