/*
 * Emits a signal when its parent window's device pixel ratio changes, from Qt 6.6 on.
 */
#include "ratiowatch.h"

#include <QEvent>
#include <QWidget>

RatioWatch::RatioWatch(QWidget *window)
    : QObject(window)
{
    window->installEventFilter(this);
}

bool RatioWatch::eventFilter(QObject *watched, QEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    if (watched == parent() && event->type() == QEvent::DevicePixelRatioChange)
        emit ratioChanged();
#else
    Q_UNUSED(watched);
    Q_UNUSED(event);
#endif
    // Never consumed: the event goes on towards the window.
    return false;
}
