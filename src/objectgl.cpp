#include "objectgl.h"

#include "openglsupport.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QStringList>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include <EGL/egl.h>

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

// The driver's, as the OpenGL check read them.
static QSize DriverMaxBufferSize;

// The size in device pixels of the buffer the current frame is drawn into: the EGL surface
// that is current, where the context is an EGL one drawing into it; else an invalid size.
static QSize CurrentSurfaceSize(QOpenGLContext *context)
{
    const auto *egl = context ? context->nativeInterface<QNativeInterface::QEGLContext>() : nullptr;
    if (!egl || context->defaultFramebufferObject() != 0)
        return {};
    const EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
    EGLint width = 0;
    EGLint height = 0;
    if (surface == EGL_NO_SURFACE || !eglQuerySurface(egl->display(), surface, EGL_WIDTH, &width)
        || !eglQuerySurface(egl->display(), surface, EGL_HEIGHT, &height))
        return {};
    return QSize(width, height);
}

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

bool ObjectOpenGL::IsOpenGLAvailable(QString *found)
{
    const OpenGLSupport support = OpenGLSupport::Probe(SurfaceFormat());
    if (found)
        *found = support.Found();
    DriverMaxBufferSize = support.MaxBufferSize();
    return support.CanDraw();
}

QSize ObjectOpenGL::MaxBufferSize()
{
    return DriverMaxBufferSize;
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
    // The first paint is the expose's (see resizeEvent).
    if (paints && !context() && !isExposed())
        return true;
    if (paints && size() != ResizedTo) {
        QResizeEvent resize(size(), ResizedTo);
        resizeEvent(&resize);
    }
    return QOpenGLWindow::event(event);
}

void ObjectOpenGL::resizeEvent(QResizeEvent *event)
{
    // QOpenGLWindow makes its context current on the window here, which under Wayland makes
    // the window's EGL surface, and Mesa takes the surface's first buffer at once. Before the
    // first expose the compositor may not have sent the window's fractional scale yet: that
    // buffer would have the output's integer scale (2000 x 762 at 150 %), and Mesa keeps it
    // for the first frame however Qt resizes the surface when the scale comes. The first
    // paint, exposed, makes the context and sends this again.
    if (!context() && !isExposed())
        return;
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
    // the current size; after the clear, which fixes this frame's buffer.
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
    glPointSize(4 * BufferPixelRatio);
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
    // The viewport is in device pixels, the camera in logical ones. Qt sizes the buffer as
    // the window's size at its pixel ratio, but the buffer drawn into may still be one
    // made for another: Mesa keeps a buffer it has taken until it is swapped, and Qt 6.8
    // tells the window its new ratio only some events after it has resized the surface.
    // Drawn for the buffer it goes into, a frame is whole at any ratio; the compositor
    // fits it to the window.
    const QSize scaled = WindowSize * devicePixelRatio();
    const QSize surface = CurrentSurfaceSize(context());
    const QSize buffer = surface.isEmpty() ? scaled : surface;
    BufferPixelRatio = buffer == scaled ? devicePixelRatio()
                                        : buffer.width() / qreal(WindowSize.width());
    glViewport(0, 0, buffer.width(), buffer.height());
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
    glLineWidth(10 * BufferPixelRatio);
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

// A touchscreen navigates as the mouse does: one finger is the left-button pan, two are
// the right-button turn by their centre's movement and a pinch by their spread. Accepted,
// so that Qt makes no mouse events of it. Touches of other devices, such as touchpads,
// are left to the platform as before.
void ObjectOpenGL::touchEvent(QTouchEvent *event)
{
    if (event->device()->type() != QInputDevice::DeviceType::TouchScreen) {
        QOpenGLWindow::touchEvent(event);
        return;
    }
    event->accept();
    if (event->type() == QEvent::TouchBegin) {
        BeforeTouch = {xRot, yRot, dx, dy, ZoomLog};
        Fingers.clear();
        NavigatingFingers.clear();
    }
    // The compositor took the touch for a gesture of its own: it was never the view's.
    if (event->type() == QEvent::TouchCancel) {
        RestoreCamera(BeforeTouch);
        Fingers.clear();
        NavigatingFingers.clear();
        return;
    }
    MoveByFingers(event);
    GrabFingers(event);
}

// Where the fingers of these ids are in the event, or nothing if one is missing or has
// been lifted: a lifted finger's position is no movement (Wayland's touch up has none).
static QList<QPointF> FingerPositions(const QTouchEvent *event, const QList<int> &ids)
{
    QList<QPointF> positions;
    const QList<QEventPoint> &points = event->points();
    for (int id : ids) {
        const auto point = std::find_if(points.cbegin(), points.cend(),
                                        [id](const QEventPoint &p) { return p.id() == id; });
        if (point == points.cend() || point->state() == QEventPoint::Released)
            return {};
        positions << point->position();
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

// The movement of the fingers that navigated at the last event, to where they are now.
void ObjectOpenGL::MoveByFingers(const QTouchEvent *event)
{
    const QList<QPointF> positions = FingerPositions(event, NavigatingFingers);
    if (positions.size() == 1 && !WindowSize.isEmpty())
        PanBy(FingersAt(positions) - TouchPos);
    // The zoom first: the turn repaints at once, and shows it too.
    if (positions.size() == 2) {
        PinchTo(Spread(positions));
        RotateBy(FingersAt(positions) - TouchPos);
    }
}

// The zoom follows the spread since the two fingers came down: brought back to it, they
// give the zoom back. Fingers that meet have no spread to scale by; the zoom waits until
// they part, and fingers that came down together start from there.
void ObjectOpenGL::PinchTo(double spread)
{
    if (!std::isfinite(spread) || spread <= 0)
        return;
    if (TouchStartSpread <= 0) {
        TouchStartSpread = spread;
        TouchStartLog = ZoomLog;
        return;
    }
    // A difference of logarithms, where a ratio of spreads could overflow.
    SetZoomLog(TouchStartLog + std::log(spread) - std::log(TouchStartSpread));
}

// Takes the fingers down now as the ones that navigate from here: a finger lifted or put
// down changes what they do from where they are, without a jump.
void ObjectOpenGL::GrabFingers(const QTouchEvent *event)
{
    for (const QEventPoint &point : event->points()) {
        if (point.state() == QEventPoint::Released)
            Fingers.removeOne(point.id());
        else if (!Fingers.contains(point.id()))
            Fingers << point.id();
    }
    const QList<int> navigating = Fingers.mid(0, 2);
    const QList<QPointF> positions = FingerPositions(event, navigating);
    if (positions.size() != navigating.size()) {
        NavigatingFingers.clear();
        return;
    }
    if (positions.size() == 2 && navigating != NavigatingFingers) {
        TouchStartSpread = Spread(positions);
        TouchStartLog = ZoomLog;
    }
    NavigatingFingers = navigating;
    if (!positions.isEmpty())
        TouchPos = FingersAt(positions);
}

// Zoom and pan first, so that the repaints of the rotation setters show all of it.
void ObjectOpenGL::RestoreCamera(const Camera &camera)
{
    SetZoomLog(camera.ZoomLog);
    dx = camera.dx;
    dy = camera.dy;
    SetXRotation(camera.xRot);
    SetYRotation(camera.yRot);
}

// A sum of logarithms in double precision undoes itself when reversed, where a product of
// bounded floats would not: the bound would swallow the notches past it.
void ObjectOpenGL::SetZoomLog(double level)
{
    ZoomLog = level;
    Zoom = GLfloat(qBound(MinZoom, std::exp(level), MaxZoom));
}
