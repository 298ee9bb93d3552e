#include "touchgestures.h"

#include <algorithm>
#include <cmath>

// Where the fingers of these ids are in the event, or nothing if one is missing or has
// been lifted: a lifted finger's position is no movement (Wayland's touch up has none).
static QList<QPointF> FingerPositions(const QList<TouchGestures::Finger> &fingers,
                                      const QList<int> &ids)
{
    QList<QPointF> positions;
    for (int id : ids) {
        const auto finger = std::find_if(fingers.cbegin(), fingers.cend(),
                                         [id](const auto &f) { return f.id == id; });
        if (finger == fingers.cend() || finger->lifted)
            return {};
        positions << finger->position;
    }
    return positions;
}

// The one finger, or the two fingers' centre, in whole pixels, as the mouse moves.
static QPoint FingersAt(const QList<QPointF> &positions)
{
    return (positions.size() == 1 ? positions.at(0)
                                  : (positions.at(0) + positions.at(1)) / 2).toPoint();
}

static double Spread(const QList<QPointF> &positions)
{
    const QPointF apart = positions.at(1) - positions.at(0);
    return std::hypot(apart.x(), apart.y());
}

void TouchGestures::Begin(const Camera &camera)
{
    beforeTouch = camera;
    down.clear();
    navigating.clear();
}

TouchGestures::Moves TouchGestures::Touch(const QList<Finger> &fingers, double zoomLog)
{
    const Moves moves = MoveByFingers(fingers, zoomLog);
    GrabFingers(fingers, moves.zoomLog.value_or(zoomLog));
    return moves;
}

Camera TouchGestures::Cancel()
{
    down.clear();
    navigating.clear();
    return beforeTouch;
}

// The movement of the fingers that navigated at the last event, to where they are now.
TouchGestures::Moves TouchGestures::MoveByFingers(const QList<Finger> &fingers, double zoomLog)
{
    const QList<QPointF> positions = FingerPositions(fingers, navigating);
    Moves moves;
    if (positions.size() == 1)
        moves.pan = FingersAt(positions) - touchPos;
    if (positions.size() == 2) {
        moves.zoomLog = PinchTo(Spread(positions), zoomLog);
        moves.turn = FingersAt(positions) - touchPos;
    }
    return moves;
}

// The zoom follows the spread since the two fingers came down: brought back to it, they
// give the zoom back. Fingers that meet have no spread to scale by; the zoom waits until
// they part, and fingers that came down together start from there.
std::optional<double> TouchGestures::PinchTo(double spread, double zoomLog)
{
    if (!std::isfinite(spread) || spread <= 0)
        return {};
    if (touchStartSpread <= 0) {
        touchStartSpread = spread;
        touchStartLog = zoomLog;
        return {};
    }
    // A difference of logarithms, where a ratio of spreads could overflow.
    return touchStartLog + std::log(spread) - std::log(touchStartSpread);
}

// Takes the fingers down now as the ones that navigate from here: a finger lifted or put
// down changes what they do from where they are, without a jump.
void TouchGestures::GrabFingers(const QList<Finger> &fingers, double zoomLog)
{
    for (const Finger &finger : fingers) {
        if (finger.lifted)
            down.removeOne(finger.id);
        else if (!down.contains(finger.id))
            down << finger.id;
    }
    const QList<int> next = down.mid(0, 2);
    const QList<QPointF> positions = FingerPositions(fingers, next);
    if (positions.size() != next.size()) {
        navigating.clear();
        return;
    }
    if (positions.size() == 2 && next != navigating) {
        touchStartSpread = Spread(positions);
        touchStartLog = zoomLog;
    }
    navigating = next;
    if (!positions.isEmpty())
        touchPos = FingersAt(positions);
}

void TouchGestures::PinchBreak() { pinchSpread = 0; }

// Each event of a pinch gives the change of the fingers' spread since the one before
// (X11 and Wayland report it so); the zoom follows the spread since the pinch began, so
// fingers brought back to where they started give the zoom back.
std::optional<double> TouchGestures::PinchBy(double change, double zoomLog)
{
    if (pinchSpread == 0) {
        pinchStartLog = zoomLog;
        pinchSpread = 1;
    }
    pinchSpread += change;
    // Fingers cannot cross; a spread at or below zero is a platform's glitch.
    if (pinchSpread <= 0)
        return {};
    return pinchStartLog + std::log(pinchSpread);
}
