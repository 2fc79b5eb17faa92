/*
 * Answers whether Qt runs on X; without a QGuiApplication the cast gives null, hence false.
 */
#include "platform/ScreenDevice.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace platform {

bool HasDisplay() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace platform
