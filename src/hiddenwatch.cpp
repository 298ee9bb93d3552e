/*
 * Tells whether the window is minimised, by Qt's own window state or by the X11 iconic state, and
 * repaints the view when either ends. The iconic watcher is made while a Show event is handled;
 * until then Qt's state alone counts.
 */
#include "hiddenwatch.h"

#include "iconicwatch.h"
#include "objectgl.h"

#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QWidget>

HiddenWatch::HiddenWatch(QWidget *window, ObjectOpenGL *view)
    : QObject(window), window(window), view(view)
{
    window->installEventFilter(this);
}

bool HiddenWatch::IsHidden() const
{
    return window->isMinimized() || (iconicWatch && iconicWatch->IsIconic());
}

bool HiddenWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window)
        return false;
    if (event->type() == QEvent::Show)
        WatchIconic();
    // The old state matters: going from maximised to normal also comes here, and needs no repaint.
    if (event->type() == QEvent::WindowStateChange && !window->isMinimized()
        && (static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowMinimized))
        view->updateGL();
    return false;
}

// The X11 window exists from the window's first show.
void HiddenWatch::WatchIconic()
{
    // Show comes again after each hide; a second watcher would double the repaints.
    if (iconicWatch || !window->windowHandle())
        return;
    iconicWatch = new IconicWatch(window->windowHandle(), this);
    connect(iconicWatch, &IconicWatch::iconicChanged, this, [this](bool iconic) {
        if (!iconic)
            view->updateGL();
    });
}
