// Small helpers for building forms in code: every widget carries the name
// the rest of the program (and the tests) know it by.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTabWidget>
#include <QTextDocument>
#include <QWidget>

// The client area of a wizard page.
inline constexpr int MainPageWidth = 555;
inline constexpr int MainPageHeight = 420;

template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

inline QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* label = Named(new QLabel(text, parent), name);
  label->setGeometry(geometry);
  return label;
}

// A tool tip reads its text as markup whenever the text looks like markup
// (Qt::mightBeRichText), so a text from outside (a title, a link, a file
// name) that does is handed over escaped, in a paragraph that keeps its
// blanks and line breaks: the tip shows the characters as they are.
inline QString PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// Shows a text that may be longer than the label (a path, a title): its
// middle gives way to "…" so both ends stay readable; the whole text is the
// label's tool tip. The text comes from outside, so it is never markup.
inline void SetFittedText(QLabel* label, const QString& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width()));
  label->setToolTip(PlainToolTip(text));
}

// A page of that size, added to the tab control under that caption.
inline QWidget* AddTabPage(QTabWidget* tabs, const char* name, const char* caption, QSize size) {
  auto* page = Named(new QWidget, name);
  page->resize(size);
  tabs->addTab(page, QString::fromLatin1(caption));
  return page;
}
