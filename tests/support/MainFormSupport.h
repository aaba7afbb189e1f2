// The main window in tests: started on a run tree as the program starts it,
// and its widgets found by the names users and tests know them by.
#pragma once

#include "Edition.h"
#include "Main.h"
#include "RunTreeSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

// The screen the windows of the tests open on.
inline constexpr QSize MainFormTestScreen(1024, 768);

// The executable's folder and the title are set before the window exists
// (the window reads both while it is built); FormMain points at the window.
inline std::unique_ptr<TFormMain> MakeMainForm(const TRunTree& tree, const QString& title) {
  SetExeDir(tree.Dir());
  SetAppTitle(title);
  auto form = std::make_unique<TFormMain>(TFormMainSetup{tree.Dir(), MainFormTestScreen});
  FormMain = form.get();
  return form;
}

// With the title the run tree's edition file gives.
inline std::unique_ptr<TFormMain> MakeMainForm(const TRunTree& tree) {
  return MakeMainForm(tree, ReadEditionTitle(tree.Dir()));
}

// Undoes what MakeMainForm set, once the window is gone.
inline void ForgetMainForm() {
  FormMain = nullptr;
  SetAppTitle({});
  SetExeDir({});
}

// The child of that name; a missing one fails the test.
template <class T = QWidget>
T* FindWidget(const QObject* root, const char* name) {
  T* widget = root->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Two quick left clicks as the mouse gives them (the widget's centre by
// default): QTest's own double click is only the second press, without the
// click before it and the release after.
inline void LeftDoubleClick(QWidget* widget, QPoint at = {}) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
}

// The characters a label shows, as Qt reads them: its accessible name turns
// a text the label takes for markup into what the label renders of it.
inline QString ShownText(QLabel* label) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
  EXPECT_NE(accessible, nullptr);
  return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}

// Gives `widget` the tool-tip event that resting the mouse at `at` (its
// centre by default) gives, and returns the characters the tip then shows;
// "" when none shows.
inline QString ShownToolTip(QWidget* widget, QPoint at = {}) {
  if (at.isNull()) at = widget->rect().center();
  QHelpEvent hover(QEvent::ToolTip, at, widget->mapToGlobal(at));
  QCoreApplication::sendEvent(widget, &hover);
  QString shown;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
      shown = ShownText(static_cast<QLabel*>(top));
  QToolTip::hideText();
  return shown;
}
