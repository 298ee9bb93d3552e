#pragma once

#include <QPoint>
#include <QtGlobal>

#include <array>

// The camera's moves a six-axis cap asks for, in object mode: the scene follows the cap.
// spacenavd reports the cap's deflection (x right, y up, z away from the user; rx, ry, rz
// the turns about those axes), each event with the milliseconds since the one before;
// the deflection holds until the next event, however long that takes. The distance
// moved is the deflection beyond the dead zone times the time it was held: the events'
// own periods decide it, so that it is the same at any event rate, and between events
// the program's clock carries the last deflection on, made good by the next event's
// period.
class SpaceMotion
{
public:
    // x, y, z, rx, ry, rz, as spacenavd sends them.
    using Deflection = std::array<int, 6>;

    // Below this on an axis the cap counts as at rest: a worn or warm cap drifts by a few
    // tens. The speed grows from the dead zone's edge, not from zero.
    static constexpr int DeadZone = 24;
    // What a full push of a SpaceNavigator or a SpaceMouse reads under spacenavd.
    static constexpr int FullDeflection = 350;
    // At full deflection, each second: half a turn (angle units, sixteenths of a degree),
    // a pan by the view's height, a zoom by 2.
    static constexpr int TurnPerSecond = 2880;
    static constexpr double PansPerSecond = 1.0;
    static constexpr double ZoomLogPerSecond = 0.69314718055994531; // ln 2
    // How much longer than the program saw pass since the event before an event's period
    // may be: the daemon's clock is the wall clock, and can jump. Per event and generous,
    // so that events the program reads late, or together after a stall, keep their periods.
    static constexpr int PeriodSlackMs = 1000;

    struct Steps
    {
        // Angle units to add to the camera's angles.
        int turnX = 0;
        int turnY = 0;
        int turnZ = 0;
        // Whole pixels the scene moves, x right and y down, as a drag moves it.
        QPoint pan;
        // To add to the logarithm of the zoom.
        double zoomLog = 0;

        bool IsEmpty() const
        {
            return turnX == 0 && turnY == 0 && turnZ == 0 && pan.isNull() && zoomLog == 0;
        }
    };

    // A motion event received at nowMs of the program's monotonic clock: the deflection
    // before it held for periodMs of the daemon's.
    void Deflect(const Deflection &axes, qint64 periodMs, qint64 nowMs);
    // What is to be applied at nowMs to a view viewHeight pixels high since the last time.
    Steps Take(qint64 nowMs, int viewHeight);
    // The cap counts as released, and nothing not yet taken is applied.
    void Stop();
    // Whether the cap is deflected beyond the dead zone.
    bool IsHeld() const { return held != Deflection{}; }
    // Whether it is, or moves remain to be taken.
    bool IsMoving() const;

    // The deflection an axis moves with: none within the dead zone, beyond it the
    // deflection less the dead zone.
    static int Beyond(int deflection);

private:
    // Per axis, in deflection times milliseconds: what the events' periods make good, and
    // what has been taken.
    using Sums = std::array<qint64, 6>;
    std::array<double, 6> Position(qint64 nowMs) const;

    Deflection held{};
    Sums settled{};
    qint64 lastEventAt = 0;
    bool started = false;
    // What was taken, in the steps' units.
    std::array<qint64, 3> turned{};
    QPoint panned;
    double zoomed = 0;
    int panHeight = 0;
};
