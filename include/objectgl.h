#pragma once

#include <QColor>
#include <QList>
#include <QOpenGLWindow>
#include <QPoint>
#include <QSize>
#include <qopengl.h>

class QNativeGestureEvent;
class QTouchEvent;

// The 3D view: an axis frame and a point lattice under one light, seen through a camera
// of three rotation angles (in sixteenths of a degree), a pan and a zoom.
//
// A direct-rendered QOpenGLWindow rather than a QOpenGLWidget: the widget renders into an
// FBO that Qt composes into the top-level window on every frame, which under a software
// rasteriser costs several times the CPU of the scene itself. Embed it with
// QWidget::createWindowContainer().
class ObjectOpenGL : public QOpenGLWindow
{
    Q_OBJECT

public:
    explicit ObjectOpenGL(QWindow *parent = nullptr);
    ~ObjectOpenGL() override;

    // The surface every view asks for: fixed-function GL needs a compatibility context.
    static QSurfaceFormat SurfaceFormat();
    // Whether this display gives a context of that format that draws the view: one with
    // the fixed-function pipeline. found, if given, says what it gave. Learns the driver's
    // limits too.
    static bool IsOpenGLAvailable(QString *found = nullptr);
    // The largest view the driver draws, in device pixels, once IsOpenGLAvailable() has
    // read it; empty until then.
    static QSize MaxBufferSize();

    // Repaints at once while the window is exposed, otherwise schedules a repaint.
    void updateGL();

    // Keyboard navigation, each step the mouse gesture it stands for: a turn of 15 degrees
    // (a right drag of 60 pixels), a pan of a twentieth of the view's height (a left drag),
    // one wheel notch. right and down are -1, 0 or 1; steps is 1 to zoom in, -1 out.
    void TurnStep(int right, int down);
    void PanStep(int right, int down);
    void ZoomStep(int steps);

    int XRotation() const { return xRot; }
    int YRotation() const { return yRot; }
    int ZRotation() const { return zRot; }
    GLfloat PanX() const { return dx; }
    GLfloat PanY() const { return dy; }
    GLfloat ZoomFactor() const { return Zoom; }
    QSize ViewSize() const { return WindowSize; }
    QColor BackgroundColor() const { return BackGround_Color; }
    QPoint LastMousePosition() const { return LastPos; }
    // What the view shows, as a person would say it: the preset view last applied and
    // whether the camera is turned, panned or zoomed from it ("Top view, turned").
    QString ShownView() const;

public slots:
    void FrontView();
    void RearView();
    void LeftView();
    void RightView();
    void TopView();
    void BottomView();
    void IsometricView();
    void SetXRotation(int angle);
    void SetYRotation(int angle);
    void SetZRotation(int angle);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void touchEvent(QTouchEvent *event) override;

signals:
    void xRotationChanged(int angle);
    void yRotationChanged(int angle);
    void zRotationChanged(int angle);

private:
    // What a touch can change of the camera.
    struct Camera
    {
        int xRot;
        int yRot;
        GLfloat dx;
        GLfloat dy;
        double ZoomLog;
    };

    void Draw_Frame();
    void NormalizeAngle(int *angle);
    bool StoreAngle(int *stored, int angle);
    void ApplyView(const char *name, int x, int y, int z);
    void RotateBy(QPoint moved);
    void PanBy(QPoint moved);
    void ZoomBy(int delta);
    void Pinch(const QNativeGestureEvent *gesture);
    void SetZoomLog(double level);
    void SetProjection();
    void MoveByFingers(const QTouchEvent *event);
    void PinchTo(double spread);
    void GrabFingers(const QTouchEvent *event);
    void RestoreCamera(const Camera &camera);

    QColor BackGround_Color = QColor::fromRgb(50, 50, 100, 255);
    QColor Axis_X_Color = QColor::fromRgb(255, 0, 0, 255);
    QColor Axis_Y_Color = QColor::fromRgb(0, 255, 0, 255);
    QColor Axis_Z_Color = QColor::fromRgb(0, 0, 255, 255);
    QColor Points_Color = QColor::fromRgb(0, 0, 0, 255);
    QSize WindowSize;
    QPoint LastPos;
    GLfloat dx = 0;
    GLfloat dy = 0;
    GLfloat Zoom = 1.0f;
    // The natural logarithm of the zoom asked for, unbounded; Zoom is what is drawn.
    double ZoomLog = 0;
    // A pinch in progress: the zoom's logarithm when it began and the fingers' spread
    // since, 1 at the start; 0 when there is none.
    double PinchStartLog = 0;
    double PinchSpread = 0;
    int xRot = 0;
    int yRot = 0;
    int zRot = 0;
    // A touch in progress: the fingers down, in the order they came down, of which the
    // first one or two navigate, and those that navigated at the last touch event.
    QList<int> Fingers;
    QList<int> NavigatingFingers;
    // Where the one finger, or the two fingers' centre, was at the last touch event.
    QPoint TouchPos;
    // Two fingers: the zoom's logarithm and their spread when they came down, or when
    // they first parted; the spread is 0 until then.
    double TouchStartLog = 0;
    double TouchStartSpread = 0;
    // The camera before the touch, which a cancelled touch goes back to.
    Camera BeforeTouch = {};
    // The size of the last resize event, which WindowSize follows.
    QSize ResizedTo;
    // Device pixels per logical pixel of the buffer the frame is drawn into.
    qreal BufferPixelRatio = 1;
    // The preset view last applied, and its angles.
    const char *PresetName = nullptr;
    int PresetX = 0;
    int PresetY = 0;
    int PresetZ = 0;
};
