#pragma once

#include "camera.h"

#include <QList>
#include <QPoint>
#include <QPointF>

#include <optional>

// A touchscreen navigates as the mouse does: one finger is the left-button pan, two are
// the right-button turn by their centre's movement and a pinch by their spread. A
// touchpad's pinch zooms. This keeps what a touch or a pinch in progress needs, and turns
// each event into the moves the camera is to make; the view makes them.
class TouchGestures
{
public:
    // A touch point of an event: which finger, where in the view, and whether it lifts.
    struct Finger
    {
        int id;
        QPointF position;
        bool lifted;
    };

    // What an event asks of the camera, each if at all: the zoom's logarithm to set, the
    // pixels to pan by, the pixels of a right drag to turn by. The zoom goes first: the
    // turn repaints at once, and shows it too.
    struct Moves
    {
        std::optional<double> zoomLog;
        std::optional<QPoint> pan;
        std::optional<QPoint> turn;
    };

    // A touch begins with the camera as it is, which a cancelled touch goes back to.
    void Begin(const Camera &camera);
    // Any event of the touch, its first and its last included, with the camera's zoom.
    Moves Touch(const QList<Finger> &fingers, double zoomLog);
    // The compositor took the touch: the camera to go back to.
    Camera Cancel();

    // A pinch's begin or end.
    void PinchBreak();
    // A pinch's zoom event, by the change of the fingers' spread since the last one: the
    // zoom's logarithm to set, if any.
    std::optional<double> PinchBy(double change, double zoomLog);

private:
    Moves MoveByFingers(const QList<Finger> &fingers, double zoomLog);
    std::optional<double> PinchTo(double spread, double zoomLog);
    void GrabFingers(const QList<Finger> &fingers, double zoomLog);

    // The fingers down, in the order they came down, of which the first one or two
    // navigate, and those that navigated at the last touch event.
    QList<int> down;
    QList<int> navigating;
    // Where the one finger, or the two fingers' centre, was at the last touch event.
    QPoint touchPos;
    // Two fingers: the zoom's logarithm and their spread when they came down, or when they
    // first parted; the spread is 0 until then.
    double touchStartLog = 0;
    double touchStartSpread = 0;
    Camera beforeTouch;
    // A pinch in progress: the zoom's logarithm when it began and the fingers' spread
    // since, 1 at the start; 0 when there is none.
    double pinchStartLog = 0;
    double pinchSpread = 0;
};
