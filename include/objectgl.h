#pragma once

#include "camera.h"
#include "spacemotion.h"
#include "touchgestures.h"

#include <QColor>
#include <QOpenGLWindow>
#include <QPoint>
#include <QSize>
#include <qopengl.h>

#include <memory>

class QNativeGestureEvent;
class QTouchEvent;
class RemoteSwap;

// The 3D view: an axis frame and a point lattice under one light, seen through a camera
// of three rotation angles (in sixteenths of a degree), a pan and a zoom. It draws, and
// routes the mouse, the wheel, the keys and touches to the camera; its rotation setters
// are where a change of an angle is told and repainted.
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
    // A six-axis cap's steps: zoom and pan as the wheel and a drag make them, the turns
    // through the rotation setters.
    void MoveByCap(const SpaceMotion::Steps &steps);

    int XRotation() const { return camera.XRotation(); }
    int YRotation() const { return camera.YRotation(); }
    int ZRotation() const { return camera.ZRotation(); }
    GLfloat PanX() const { return camera.PanX(); }
    GLfloat PanY() const { return camera.PanY(); }
    GLfloat ZoomFactor() const { return camera.ZoomFactor(); }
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
    void exposeEvent(QExposeEvent *event) override;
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
    void Draw_Frame();
    void ApplyView(const Camera::Preset &preset);
    void RotateBy(QPoint moved);
    void Pinch(const QNativeGestureEvent *gesture);
    void SetProjection();
    void MoveBy(const TouchGestures::Moves &moves);
    void RestoreCamera(const Camera &before);
    void PaintForNetworkDisplay();

    QColor BackGround_Color = QColor::fromRgb(50, 50, 100, 255);
    QColor Axis_X_Color = QColor::fromRgb(255, 0, 0, 255);
    QColor Axis_Y_Color = QColor::fromRgb(0, 255, 0, 255);
    QColor Axis_Z_Color = QColor::fromRgb(0, 0, 255, 255);
    QColor Points_Color = QColor::fromRgb(0, 0, 0, 255);
    QSize WindowSize;
    QPoint LastPos;
    Camera camera;
    TouchGestures gestures;
    // The size of the last resize event, which WindowSize follows.
    QSize resizedTo;
    // Device pixels per logical pixel of the buffer the frame is drawn into.
    qreal bufferPixelRatio = 1;
    // Where the X server is across a network: what of each frame it is sent, and when.
    std::unique_ptr<RemoteSwap> remoteSwap;
};
