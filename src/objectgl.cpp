#include "objectgl.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QStringList>
#include <QWheelEvent>

#include <cmath>

static constexpr int FullTurn = 5760; // angle units: sixteenths of a degree
// The bounds of the zoom that is drawn, far past any visible change: below the lower one
// the lattice is smaller than a pixel, above the upper one all of it but the centre lies
// beyond the screen. The zoom asked for is kept without bounds, so that turning back
// always finds the way.
static constexpr double MinZoom = 1e-6;
static constexpr double MaxZoom = 1e6;
static constexpr int RotationPerPixel = 4; // angle units: a quarter of a degree
static constexpr int KeyTurnPixels = 60;   // 15 degrees: six presses make a quarter turn
static constexpr int KeyPansPerHeight = 20;
static constexpr int WheelNotch = 120; // eighths of a degree

static void SetColor(const QColor &color)
{
    glColor4f(color.redF(), color.greenF(), color.blueF(), color.alphaF());
}

// One segment of the axis frame, from the origin.
static void DrawSegment(const QColor &color, double x, double y, double z)
{
    glBegin(GL_LINES);
    SetColor(color);
    glVertex3d(0, 0, 0);
    glVertex3d(x, y, z);
    glEnd();
}

ObjectOpenGL::ObjectOpenGL(QWindow *parent)
    : QOpenGLWindow(NoPartialUpdate, parent)
{
    setFormat(SurfaceFormat());
    IsometricView();
}

ObjectOpenGL::~ObjectOpenGL()
{
    // GL resources of the context go with it; they must be released while it is current.
    makeCurrent();
}

QSurfaceFormat ObjectOpenGL::SurfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    // Version 2.x keeps glBegin: no core or forward-compatible context may be chosen.
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    // The rotation setters repaint synchronously, twice per mouse move; a swap that waits
    // for vertical sync would stall each of them.
    format.setSwapInterval(0);
    return format;
}

bool ObjectOpenGL::IsOpenGLAvailable()
{
    // Qt's create() already makes a new GLX or EGL context current once, on a surface of
    // its own, to read the version it got. Another makeCurrent() would test one more
    // surface that is not the view's window, and cost a drawable before the first frame.
    QOpenGLContext context;
    context.setFormat(SurfaceFormat());
    return context.create();
}

void ObjectOpenGL::updateGL()
{
    if (!isExposed()) {
        update();
        return;
    }
    // QPaintDeviceWindow handles a paint event by painting and swapping at once, unlike
    // update(), which waits for the next update request.
    QPaintEvent event(QRect(QPoint(), size()));
    QCoreApplication::sendEvent(this, &event);
}

void ObjectOpenGL::FrontView() { ApplyView("Front view", 0, 0, 0); }
void ObjectOpenGL::RearView() { ApplyView("Rear view", 0, 2880, 0); }
void ObjectOpenGL::LeftView() { ApplyView("Left view", 0, 1440, 0); }
void ObjectOpenGL::RightView() { ApplyView("Right view", 0, -1440, 0); }
void ObjectOpenGL::TopView() { ApplyView("Top view", -1440, 0, 0); }
void ObjectOpenGL::BottomView() { ApplyView("Bottom view", 1440, 0, 0); }
void ObjectOpenGL::IsometricView() { ApplyView("Isometric view", -720, -720, 0); }

// Zoom and pan are reset after the angles, so a repaint caused by a setter still shows
// the old ones; the next timer tick shows the new.
void ObjectOpenGL::ApplyView(const char *name, int x, int y, int z)
{
    SetXRotation(x);
    SetYRotation(y);
    SetZRotation(z);
    SetZoomLog(0);
    dy = 0;
    dx = 0;
    PresetName = name;
    PresetX = xRot;
    PresetY = yRot;
    PresetZ = zRot;
}

QString ObjectOpenGL::ShownView() const
{
    QStringList moves;
    if (xRot != PresetX || yRot != PresetY || zRot != PresetZ)
        moves << QStringLiteral("turned");
    // Half a pixel at least: a pan and its way back leave a rounding error in the floats.
    if (std::fabs(dx * WindowSize.width()) >= 0.5f || std::fabs(dy * WindowSize.height()) >= 0.5f)
        moves << QStringLiteral("panned");
    if (ZoomLog != 0)
        moves << QStringLiteral("zoomed");
    QString shown = QString::fromLatin1(PresetName);
    if (moves.isEmpty())
        return shown;
    const QString last = moves.takeLast();
    shown += QStringLiteral(", ") + moves.join(QStringLiteral(", "));
    return shown + (moves.isEmpty() ? last : QStringLiteral(" and ") + last);
}

void ObjectOpenGL::SetXRotation(int angle)
{
    if (!StoreAngle(&xRot, angle))
        return;
    emit xRotationChanged(xRot);
    updateGL();
}

void ObjectOpenGL::SetYRotation(int angle)
{
    if (!StoreAngle(&yRot, angle))
        return;
    emit yRotationChanged(yRot);
    updateGL();
}

void ObjectOpenGL::SetZRotation(int angle)
{
    if (!StoreAngle(&zRot, angle))
        return;
    emit zRotationChanged(zRot);
    updateGL();
}

bool ObjectOpenGL::StoreAngle(int *stored, int angle)
{
    NormalizeAngle(&angle);
    if (angle == *stored)
        return false;
    *stored = angle;
    return true;
}

void ObjectOpenGL::NormalizeAngle(int *angle)
{
    // The remainder keeps INT_MIN and INT_MAX in range without looping over turns.
    *angle %= FullTurn;
    if (*angle < 0)
        *angle += FullTurn;
}

void ObjectOpenGL::initializeGL()
{
    glClearColor(BackGround_Color.redF(), BackGround_Color.greenF(), BackGround_Color.blueF(),
                 BackGround_Color.alphaF());
    glShadeModel(GL_FLAT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_BLEND);
    // Enabled while the current colour is still white, which GL copies into the ambient
    // material: the points come out mid-grey under the light.
    glEnable(GL_COLOR_MATERIAL);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    glEnable(GL_NORMALIZE);
}

bool ObjectOpenGL::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        Pinch(static_cast<QNativeGestureEvent *>(event));
        return true;
    }
    // Qt reports a window's new size as soon as it asks for it, but delivers the resize
    // event only when the window system confirms it. A paint in between (an expose
    // already queued) would draw at the new size with the old projection.
    const bool paints = event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest;
    if (paints && size() != ResizedTo) {
        QResizeEvent resize(size(), ResizedTo);
        resizeEvent(&resize);
    }
    return QOpenGLWindow::event(event);
}

void ObjectOpenGL::resizeEvent(QResizeEvent *event)
{
    ResizedTo = size();
    QOpenGLWindow::resizeEvent(event);
}

void ObjectOpenGL::resizeGL(int width, int height)
{
    WindowSize = QSize(width, height);
}

void ObjectOpenGL::paintGL()
{
    const GLfloat LightAmbient[] = {0.4f, 0.4f, 0.4f, 1.0f};
    const GLfloat LightDiffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
    const int LightPos[] = {0, 0, 10, 1};

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Before drawing, so that the first frame and the first after a resize already use
    // the current size.
    SetProjection();
    glLoadIdentity();
    // Set under the identity: the light sits at (0, 0, 10) in eye space, with the viewer.
    glLightfv(GL_LIGHT0, GL_AMBIENT, LightAmbient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, LightDiffuse);
    glLightiv(GL_LIGHT0, GL_POSITION, LightPos);

    glRotated(xRot / 16.0, 1, 0, 0);
    glRotated(yRot / 16.0, 0, 1, 0);
    glRotated(zRot / 16.0, 0, 0, 1);
    // Cancels the vertical flip of the projection.
    glScalef(1, -1, 1);

    // Before the zoom: the axis frame keeps its size.
    Draw_Frame();

    glPushMatrix();
    glScalef(Zoom, Zoom, Zoom);
    glPointSize(4 * devicePixelRatio());
    // A running sum of 0.05 lands on 0.25 exactly: 11 points per axis.
    for (double x = -0.25; x <= 0.25; x += 0.05) {
        for (double y = -0.25; y <= 0.25; y += 0.05) {
            for (double z = -0.25; z <= 0.25; z += 0.05) {
                glBegin(GL_POINTS);
                SetColor(Points_Color);
                glVertex3d(x, y, z);
                glEnd();
            }
        }
    }
    glPopMatrix();
}

void ObjectOpenGL::SetProjection()
{
    // No size yet, or an empty view: no finite aspect ratio, keep the last projection.
    if (WindowSize.width() <= 0 || WindowSize.height() <= 0)
        return;
    // The viewport is in device pixels, the camera in logical ones.
    const qreal pixelRatio = devicePixelRatio();
    glViewport(0, 0, qRound(WindowSize.width() * pixelRatio),
               qRound(WindowSize.height() * pixelRatio));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const GLfloat Ratio = GLfloat(WindowSize.width()) / GLfloat(WindowSize.height());
    // Bottom above top: the projection flips the vertical axis.
    glOrtho((dx - 0.5) * Ratio, (dx + 0.5) * Ratio, dy + 0.5, dy - 0.5, -1500, 1500);
    glMatrixMode(GL_MODELVIEW);
}

void ObjectOpenGL::Draw_Frame()
{
    glDisable(GL_LIGHTING);
    glLineWidth(10 * devicePixelRatio());
    DrawSegment(Axis_X_Color, 0.25, 0, 0);
    DrawSegment(Axis_Y_Color, 0, 0.25, 0);
    DrawSegment(Axis_Z_Color, 0, 0, 0.25);
    glEnable(GL_LIGHTING);
}

void ObjectOpenGL::mousePressEvent(QMouseEvent *event)
{
    const Qt::MouseButtons buttons = event->buttons();
    if (buttons == Qt::RightButton || buttons == Qt::LeftButton)
        LastPos = event->position().toPoint();
}

void ObjectOpenGL::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const Qt::MouseButtons buttons = event->buttons();
    // An empty view has no pixel size to pan by; dividing by it would lose the pan.
    if (buttons == Qt::LeftButton && !WindowSize.isEmpty()) {
        PanBy(position - LastPos);
        LastPos = position;
    }
    if (buttons == Qt::RightButton) {
        RotateBy(position - LastPos);
        LastPos = position;
    }
}

// Down lowers the X angle, right raises the Y angle.
void ObjectOpenGL::RotateBy(QPoint moved)
{
    const int dx_mouse = moved.x();
    const int dy_mouse = moved.y();
    SetXRotation(xRot - RotationPerPixel * dy_mouse);
    SetYRotation(yRot + RotationPerPixel * dx_mouse);
}

// The scene follows the pointer, pixel for pixel; the view must not be empty.
void ObjectOpenGL::PanBy(QPoint moved)
{
    dx = GLfloat(dx + double(-moved.x()) / WindowSize.width());
    dy = GLfloat(dy + double(-moved.y()) / WindowSize.height());
}

void ObjectOpenGL::TurnStep(int right, int down)
{
    RotateBy(QPoint(right, down) * KeyTurnPixels);
}

void ObjectOpenGL::PanStep(int right, int down)
{
    if (WindowSize.isEmpty())
        return;
    // Whole pixels, as a drag moves, so that the picture stays on the pixel grid.
    const int pixels = qMax(1, qRound(WindowSize.height() / double(KeyPansPerHeight)));
    PanBy(QPoint(right, down) * pixels);
}

void ObjectOpenGL::ZoomStep(int steps)
{
    ZoomBy(steps * WheelNotch);
}

void ObjectOpenGL::wheelEvent(QWheelEvent *event)
{
    ZoomBy(event->angleDelta().y());
}

// Linear in the delta within one event: 120 (a notch) scales by 1.1, 240 by 1.2.
void ObjectOpenGL::ZoomBy(int delta)
{
    const double step = std::log1p(std::fabs(delta / double(WheelNotch)) / 10);
    if (delta > 0)
        SetZoomLog(ZoomLog + step);
    if (delta < 0)
        SetZoomLog(ZoomLog - step);
}

// Each event of a pinch gives the change of the fingers' spread since the one before
// (X11 and Wayland report it so); the zoom follows the spread since the pinch began, so
// fingers brought back to where they started give the zoom back.
void ObjectOpenGL::Pinch(const QNativeGestureEvent *gesture)
{
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
    case Qt::EndNativeGesture:
        PinchSpread = 0;
        break;
    case Qt::ZoomNativeGesture:
        if (PinchSpread == 0) {
            PinchStartLog = ZoomLog;
            PinchSpread = 1;
        }
        PinchSpread += gesture->value();
        // Fingers cannot cross; a spread at or below zero is a platform's glitch.
        if (PinchSpread > 0)
            SetZoomLog(PinchStartLog + std::log(PinchSpread));
        break;
    default:
        break;
    }
}

// A sum of logarithms in double precision undoes itself when reversed, where a product of
// bounded floats would not: the bound would swallow the notches past it.
void ObjectOpenGL::SetZoomLog(double level)
{
    ZoomLog = level;
    Zoom = GLfloat(qBound(MinZoom, std::exp(level), MaxZoom));
}
