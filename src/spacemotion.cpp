#include "spacemotion.h"

#include <cmath>
#include <cstdlib>

namespace {

enum Axis { X, Y, Z, RX, RY, RZ };

// Deflection times milliseconds at full deflection for a second.
constexpr double FullSecond = SpaceMotion::FullDeflection * 1000.0;

// Whole units towards zero, so that a slow move waits for a whole unit in either direction.
qint64 Whole(double units)
{
    return qint64(std::trunc(units));
}

} // namespace

int SpaceMotion::Beyond(int deflection)
{
    if (std::abs(deflection) < DeadZone)
        return 0;
    return deflection > 0 ? deflection - DeadZone : deflection + DeadZone;
}

void SpaceMotion::Deflect(const Deflection &axes, qint64 periodMs, qint64 nowMs)
{
    if (started) {
        const qint64 allowed = nowMs - lastEventAt + PeriodSlackMs;
        const qint64 credited = qBound<qint64>(0, periodMs, allowed);
        for (int axis = 0; axis < 6; ++axis)
            settled[axis] += qint64(held[axis]) * credited;
    }
    for (int axis = 0; axis < 6; ++axis)
        held[axis] = Beyond(axes[axis]);
    lastEventAt = nowMs;
    started = true;
}

std::array<double, 6> SpaceMotion::Position(qint64 nowMs) const
{
    const qint64 since = started ? qMax<qint64>(0, nowMs - lastEventAt) : 0;
    std::array<double, 6> position{};
    for (int axis = 0; axis < 6; ++axis)
        position[axis] = double(settled[axis] + qint64(held[axis]) * since);
    return position;
}

// Object mode, with the signs of libspnav's spnav_posrot_moveobj: the scene moves the way
// the cap is pushed and turns the way it is turned, through the angles the mouse turns:
// tipping the cap's top towards you tips the scene's top towards you, as a right drag
// downwards does; twisting it turns the scene about its vertical axis, as a right drag
// sideways does; rolling it turns the scene about its Z axis. Pushing the cap away moves
// the scene away: it zooms out.
SpaceMotion::Steps SpaceMotion::Take(qint64 nowMs, int viewHeight)
{
    const std::array<double, 6> position = Position(nowMs);
    const double toTurn = TurnPerSecond / FullSecond;
    const std::array<qint64, 3> turns = {Whole(-position[RX] * toTurn),
                                         Whole(position[RY] * toTurn),
                                         Whole(position[RZ] * toTurn)};
    const double toPixels = PansPerSecond * viewHeight / FullSecond;
    const QPoint pan(int(Whole(position[X] * toPixels)), int(Whole(-position[Y] * toPixels)));
    const double zoom = -position[Z] * ZoomLogPerSecond / FullSecond;

    Steps steps;
    steps.turnX = int(turns[0] - turned[0]);
    steps.turnY = int(turns[1] - turned[1]);
    steps.turnZ = int(turns[2] - turned[2]);
    // The pan taken so far was in pixels of another height: from here on in the new ones.
    if (viewHeight == panHeight)
        steps.pan = pan - panned;
    steps.zoomLog = zoom - zoomed;
    turned = turns;
    panned = pan;
    panHeight = viewHeight;
    zoomed = zoom;
    if (held == Deflection{})
        Stop();
    return steps;
}

void SpaceMotion::Stop()
{
    held = {};
    settled = {};
    turned = {};
    panned = {};
    zoomed = 0;
    started = false;
}

bool SpaceMotion::IsMoving() const
{
    return held != Deflection{} || settled != Sums{};
}
