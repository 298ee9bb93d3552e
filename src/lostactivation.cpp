#include "lostactivation.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformwindow.h>
#include <qpa/qwindowsysteminterface.h>

LostActivation::LostActivation(QWidget *window) : QObject(window), window(window)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &LostActivation::FocusWindowChanged);
}

// Qt has just made the program inactive. The platform window says whether the compositor
// has given the keyboard back since (an enter after the leave): then Qt's activation for
// that enter may have been dropped, and it is made here. If it was not, it finds the
// window active already and changes nothing.
void LostActivation::FocusWindowChanged(QWindow *focusWindow)
{
    if (focusWindow)
        return;
    QWindow *handle = window->windowHandle();
    if (!handle || !handle->handle() || !handle->handle()->isActive())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    QWindowSystemInterface::handleFocusWindowChanged(handle, Qt::ActiveWindowFocusReason);
#else
    QWindowSystemInterface::handleWindowActivated(handle, Qt::ActiveWindowFocusReason);
#endif
}
