/*
 * Ends the process with status 0 at the window's close event, on Wayland with Qt before 6.4.3.
 */
#include "closewithoutteardown.h"

#include "startup.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QVersionNumber>
#include <QWidget>

// Whether the program runs on the Wayland client that has the fault.
static bool OnFaultyWaylandClient()
{
    // The Qt loaded at run time counts, not the one compiled against.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
           && QLibraryInfo::version() < QVersionNumber(6, 4, 3);
}

CloseWithoutTeardown::CloseWithoutTeardown(QWidget *window)
    : QObject(window)
{
    window->installEventFilter(this);
}

bool CloseWithoutTeardown::eventFilter(QObject *watched, QEvent *event)
{
    // The filter runs before the window's own closeEvent, which therefore cannot refuse the close
    // here.
    if (watched == parent() && event->type() == QEvent::Close && OnFaultyWaylandClient())
        Startup::EndNow(0);
    return false;
}
