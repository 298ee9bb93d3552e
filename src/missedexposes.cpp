/*
 * Under Wayland, finds a view that stayed unexposed although its top-level window was exposed, and
 * hides and shows it again. Each expose of the window queues a check; viewExposing goes out on the
 * first check to find the window exposed after a Show, and before each such repair.
 */
#include "missedexposes.h"

#include "objectgl.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

MissedExposes::MissedExposes(QWidget *window, ObjectOpenGL *view)
    : QObject(window), window(window), view(view)
{
    window->installEventFilter(this);
}

bool MissedExposes::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window && event->type() == QEvent::Show && window->windowHandle()
        && QGuiApplication::platformName() == QLatin1String("wayland")) {
        exposedSinceShown = false;
        // At a later Show this does not double the handling: Qt keeps a filter once per object.
        window->windowHandle()->installEventFilter(this);
    }
    // After this expose has been handled, and the view's own with it, not within it.
    if (watched == window->windowHandle() && event->type() == QEvent::Expose)
        QTimer::singleShot(0, this, &MissedExposes::ExposeView);
    return false;
}

void MissedExposes::ExposeView()
{
    // An expose event also reports that a window is no longer exposed, and the window may have
    // gone since it was queued.
    if (!window->windowHandle() || !window->windowHandle()->isExposed())
        return;
    const bool first = !std::exchange(exposedSinceShown, true);
    const bool missed = view->isVisible() && !view->isExposed();
    if (first || missed)
        emit viewExposing();
    if (!missed)
        return;
    view->setVisible(false);
    view->setVisible(true);
}
