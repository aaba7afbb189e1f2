#include "Headless.h"

#include <QGuiApplication>

namespace {

bool IsHeadlessPlatformName(QString name) {
  // "offscreen:fontengine=..." carries options after a colon.
  name = name.section(u':', 0, 0).trimmed();
  return name.compare(u"offscreen", Qt::CaseInsensitive) == 0 ||
         name.compare(u"minimal", Qt::CaseInsensitive) == 0;
}

}  // namespace

bool RunningHeadless() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
      IsHeadlessPlatformName(QGuiApplication::platformName()))
    return true;
  // QT_QPA_PLATFORM may list fall-backs separated by ';'; the first is the
  // one asked for.
  const QString wanted = qEnvironmentVariable("QT_QPA_PLATFORM").section(u';', 0, 0);
  return IsHeadlessPlatformName(wanted);
}
