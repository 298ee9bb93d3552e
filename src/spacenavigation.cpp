/*
 * Moves the view by a space mouse's deflections while the window is active. Deflect gives each
 * report to motion, and a timer then has Step apply to the view what motion yields for the time
 * reached. Release ends the motion when the window is deactivated or the device signals it.
 */
#include "spacenavigation.h"

#include "objectgl.h"
#include "spacemouse.h"

#include <QEvent>
#include <QWidget>

// Milliseconds: the main window's redraw interval, so that the view moves once a frame.
static constexpr int StepInterval = 25;

SpaceNavigation::SpaceNavigation(QWidget *window, ObjectOpenGL *view)
    : QObject(window)
    , window(window)
    , view(view)
    , device(new SpaceMouse(this))
{
    // Deflect and Step share this clock, whose elapsed time is undefined until it starts.
    clock.start();
    ticks.setInterval(StepInterval);
    connect(&ticks, &QTimer::timeout, this, &SpaceNavigation::Step);
    connect(device, &SpaceMouse::Moved, this, &SpaceNavigation::Deflect);
    connect(device, &SpaceMouse::ButtonPressed, this, &SpaceNavigation::Press);
    connect(device, &SpaceMouse::Released, this, &SpaceNavigation::Release);
    window->installEventFilter(this);
}

bool SpaceNavigation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window && event->type() == QEvent::WindowDeactivate)
        Release();
    return QObject::eventFilter(watched, event);
}

void SpaceNavigation::Deflect(const SpaceMotion::Deflection &axes, qint64 periodMs)
{
    if (!window->isActiveWindow()) {
        Release();
        return;
    }
    motion.Deflect(axes, periodMs, clock.elapsed());
    // A release lands at once; a deflection moves the view at the ticks.
    if (!motion.IsHeld()) {
        Step();
        return;
    }
    // Starting a running timer restarts its wait, so reports less than 25 ms apart would put off
    // every tick.
    if (!ticks.isActive())
        ticks.start();
}

void SpaceNavigation::Press(int button)
{
    if (button == 0 && window->isActiveWindow())
        view->IsometricView();
}

void SpaceNavigation::Release()
{
    motion.Stop();
    ticks.stop();
}

void SpaceNavigation::Step()
{
    view->MoveByCap(motion.Take(clock.elapsed(), view->ViewSize().height()));
    if (!motion.IsMoving())
        ticks.stop();
}
