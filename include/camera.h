#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

// How the scene is seen: three rotation angles in sixteenths of a degree, each kept within
// one turn, a pan in fractions of the view's width and height, and a zoom of the point
// lattice; and the preset view last applied. It does the arithmetic of every move, by a
// drag's pixels, the wheel's eighths of a degree or a key's step, and tells nobody: the
// view sets the angles through its own setters, which emit and repaint.
class Camera
{
public:
    static constexpr int FullTurn = 5760;      // angle units: sixteenths of a degree
    static constexpr int RotationPerPixel = 4; // angle units: a quarter of a degree
    static constexpr int KeyTurnPixels = 60;   // 15 degrees: six presses make a quarter turn
    static constexpr int KeyPansPerHeight = 20;
    static constexpr int WheelNotch = 120; // eighths of a degree
    // The bounds of the zoom that is drawn, far past any visible change: below the lower
    // one the lattice is smaller than a pixel, above the upper one all of it but the centre
    // lies beyond the screen. The zoom asked for is kept without bounds, so that turning
    // back always finds the way.
    static constexpr double MinZoom = 1e-6;
    static constexpr double MaxZoom = 1e6;

    // A preset view: what the view is called in words, and its angles before wrapping.
    struct Preset
    {
        const char *name;
        int x;
        int y;
        int z;
    };
    static constexpr Preset Front = {"Front view", 0, 0, 0};
    static constexpr Preset Rear = {"Rear view", 0, 2880, 0};
    static constexpr Preset Left = {"Left view", 0, 1440, 0};
    static constexpr Preset Right = {"Right view", 0, -1440, 0};
    static constexpr Preset Top = {"Top view", -1440, 0, 0};
    static constexpr Preset Bottom = {"Bottom view", 1440, 0, 0};
    static constexpr Preset Isometric = {"Isometric view", -720, -720, 0};

    static void NormalizeAngle(int *angle);

    int XRotation() const { return xRot; }
    int YRotation() const { return yRot; }
    int ZRotation() const { return zRot; }
    float PanX() const { return dx; }
    float PanY() const { return dy; }
    float ZoomFactor() const { return Zoom; }
    // The natural logarithm of the zoom asked for, unbounded; ZoomFactor() is what is drawn.
    double ZoomLog() const { return zoomLog; }

    // Each stores the angle wrapped into one turn; false if that was the angle already.
    bool SetXRotation(int angle);
    bool SetYRotation(int angle);
    bool SetZRotation(int angle);
    void SetPan(float x, float y);
    void SetZoomLog(double level);

    // The angles a right drag by these pixels turns to: down lowers X, right raises Y.
    int TurnedX(QPoint moved) const;
    int TurnedY(QPoint moved) const;
    // The scene follows the pointer, pixel for pixel, in a view of this size; an empty view
    // has no pixel size to pan by, and keeps the pan.
    void PanBy(QPoint moved, QSize view);
    // By a wheel's delta, in eighths of a degree.
    void ZoomBy(int delta);

    // The keys' steps, each the mouse gesture it stands for: a turn of 15 degrees (a right
    // drag of 60 pixels), a pan of a twentieth of the view's height (a left drag), one wheel
    // notch. right and down are -1, 0 or 1; steps is 1 to zoom in, -1 out.
    static QPoint TurnStepDrag(int right, int down);
    void PanStep(int right, int down, QSize view);
    void ZoomStep(int steps);

    // The preset's angles, no pan and no zoom; what the view shows is that preset from here.
    void ApplyPreset(const Preset &preset);
    // What the view of this size shows, as a person would say it: the preset view last
    // applied and whether the camera is turned, panned or zoomed from it ("Top view, turned").
    QString ShownView(QSize view) const;

private:
    static bool StoreAngle(int *stored, int angle);

    int xRot = 0;
    int yRot = 0;
    int zRot = 0;
    float dx = 0;
    float dy = 0;
    float Zoom = 1.0f;
    double zoomLog = 0;
    const char *presetName = nullptr;
    int presetX = 0;
    int presetY = 0;
    int presetZ = 0;
};
