#include "waylandsurface.h"

#include "missedexposes.h"
#include "objectgl.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

WaylandSurface::WaylandSurface(QWidget *window, ObjectOpenGL *view)
    : QObject(window), window(window), view(view)
{
    window->installEventFilter(this);
#if QT_VERSION < QT_VERSION_CHECK(6, 9, 0)
    // qtwayland commit 333bb802 (Qt 6.9) exposes a subsurface with its parent.
    connect(new MissedExposes(window, view), &MissedExposes::viewExposing, this,
            &WaylandSurface::CommitAfterViewFrame);
#endif
}

bool WaylandSurface::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window && event->type() == QEvent::Show && window->windowHandle()
        && QGuiApplication::platformName() == QLatin1String("wayland")) {
        screenScale = window->windowHandle()->screen()->devicePixelRatio();
        window->windowHandle()->installEventFilter(this);
    }
    if (watched == window->windowHandle() && event->type() == QEvent::Expose
        && window->windowHandle()->isExposed())
        CommitConfigure();
    return false;
}

// Qt acknowledges a configure of the window and exposes it; the acknowledgement reaches the
// compositor with the surface's next commit. Where the configure changes no size (a change
// of activation), Qt's flush finds its last buffer still held by the compositor and commits
// nothing ("Buffer already committed, ignoring"), and this window's widgets may not paint
// again for a long time. mutter 43 to 46.2 sizes a window's frame by the scale that was in
// force when the configure it acknowledges was sent (mutter commit 2a62e690, reverted for
// issue 2616): an output's new scale in between left mutter's frame of this window at the
// old scale for good. A repaint takes a free buffer and commits it, and the
// acknowledgement with it, as the configure is handled.
void WaylandSurface::CommitConfigure()
{
    window->repaint();
}

void WaylandSurface::FollowScreenScale()
{
    if (screenScale == 0 || !window->windowHandle()->screen())
        return;
    const qreal scale = window->windowHandle()->screen()->devicePixelRatio();
    if (qFuzzyCompare(scale, screenScale))
        return;
    screenScale = scale;
    RescaleView();
}

// A compositor that changes the scale of the output a window is on (GNOME's display
// settings, sway's output scale) says so with wl_output's scale and done events. Qt's
// Wayland client takes the new scale into the screen, whose logical geometry changes with
// it, but into a window only as it enters another output (QWaylandWindow::
// handleScreensChanged), or where the compositor says the surface's own scale
// (fractional-scale-v1, wl_surface.preferred_buffer_scale; Qt 6.5 and later). The view,
// made again, takes the screen's scale.
void WaylandSurface::RescaleView()
{
    const qreal viewScale = view->devicePixelRatio();
    const qreal screen = window->windowHandle()->screen()->devicePixelRatio();
    // Where the compositor says a fractional scale, the screen has the next whole one.
    if (qFuzzyCompare(viewScale, screen) || qFuzzyCompare(std::ceil(viewScale), screen))
        return;
    CommitAfterViewFrame();
    view->destroy();
    view->setVisible(true);
}

// A compositor shows the view's subsurface, where it sits, only from the first commit of
// its window's surface after the view's own has a frame; nothing else may commit that one
// for a long time. A synchronous repaint once the view has swapped a frame commits it then,
// however late that frame comes.
void WaylandSurface::CommitAfterViewFrame()
{
    connect(view, &QOpenGLWindow::frameSwapped, window, [window = window] { window->repaint(); },
            Qt::SingleShotConnection);
}
