#include "objectgl.h"

#include "openglsupport.h"
#include "remoteswap.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <type_traits>

#include <malloc.h>

#include <EGL/egl.h>

// The camera, on QtCore alone, keeps its pan and zoom in floats, which go to GL as they are.
static_assert(std::is_same_v<GLfloat, float>);

// The driver's, as the OpenGL check read them.
static QSize driverMaxBufferSize;
// What the check made, kept until a view has shown its first frame (see OpenGLSupport).
static std::shared_ptr<QObject> checkedContext;

// Freed after the view's own context was made: glibc keeps the pages it held in the
// middle of the heap unless told to give them back.
static void FreeCheckedContext()
{
    if (!checkedContext)
        return;
    checkedContext.reset();
    malloc_trim(0);
}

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
    connect(this, &QOpenGLWindow::frameSwapped, this, [] { FreeCheckedContext(); },
            Qt::SingleShotConnection);
    remoteSwap = RemoteSwap::ForNetworkDisplay();
    IsometricView();
}

ObjectOpenGL::~ObjectOpenGL()
{
    // GL resources of the context go with it; they must be released while it is current.
    makeCurrent();
    FreeCheckedContext();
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
    driverMaxBufferSize = support.MaxBufferSize();
    if (support.CanDraw())
        checkedContext = support.Checked();
    return support.CanDraw();
}

QSize ObjectOpenGL::MaxBufferSize()
{
    return driverMaxBufferSize;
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

void ObjectOpenGL::FrontView() { ApplyView(Camera::Front); }
void ObjectOpenGL::RearView() { ApplyView(Camera::Rear); }
void ObjectOpenGL::LeftView() { ApplyView(Camera::Left); }
void ObjectOpenGL::RightView() { ApplyView(Camera::Right); }
void ObjectOpenGL::TopView() { ApplyView(Camera::Top); }
void ObjectOpenGL::BottomView() { ApplyView(Camera::Bottom); }
void ObjectOpenGL::IsometricView() { ApplyView(Camera::Isometric); }

// The angles through the setters, which tell and repaint; zoom and pan are reset after
// them, so a repaint caused by a setter still shows the old ones; the next timer tick
// shows the new.
void ObjectOpenGL::ApplyView(const Camera::Preset &preset)
{
    SetXRotation(preset.x);
    SetYRotation(preset.y);
    SetZRotation(preset.z);
    camera.ApplyPreset(preset);
}

QString ObjectOpenGL::ShownView() const
{
    return camera.ShownView(WindowSize);
}

void ObjectOpenGL::SetXRotation(int angle)
{
    if (!camera.SetXRotation(angle))
        return;
    emit xRotationChanged(camera.XRotation());
    updateGL();
}

void ObjectOpenGL::SetYRotation(int angle)
{
    if (!camera.SetYRotation(angle))
        return;
    emit yRotationChanged(camera.YRotation());
    updateGL();
}

void ObjectOpenGL::SetZRotation(int angle)
{
    if (!camera.SetZRotation(angle))
        return;
    emit zRotationChanged(camera.ZRotation());
    updateGL();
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
    if (paints && size() != resizedTo) {
        QResizeEvent resize(size(), resizedTo);
        resizeEvent(&resize);
    }
    if (paints && remoteSwap && context() && isExposed()) {
        PaintForNetworkDisplay();
        return true;
    }
    return QOpenGLWindow::event(event);
}

// Every repaint draws the frame; what of it goes to the server, and when, is the
// RemoteSwap's to say.
void ObjectOpenGL::PaintForNetworkDisplay()
{
    makeCurrent();
    paintGL();
    const qreal ratio = devicePixelRatio();
    const QSize buffer(qRound(width() * ratio), qRound(height() * ratio));
    // Who follows the frames on the screen (the accessible view's text) follows these.
    if (remoteSwap->Present(context(), this, buffer))
        emit frameSwapped();
}

// Qt paints and swaps a whole frame for an expose itself.
void ObjectOpenGL::exposeEvent(QExposeEvent *event)
{
    QOpenGLWindow::exposeEvent(event);
    if (remoteSwap && isExposed())
        remoteSwap->SwappedWhole();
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
    resizedTo = size();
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

    glRotated(camera.XRotation() / 16.0, 1, 0, 0);
    glRotated(camera.YRotation() / 16.0, 0, 1, 0);
    glRotated(camera.ZRotation() / 16.0, 0, 0, 1);
    // Cancels the vertical flip of the projection.
    glScalef(1, -1, 1);

    // Before the zoom: the axis frame keeps its size.
    Draw_Frame();

    glPushMatrix();
    const GLfloat Zoom = camera.ZoomFactor();
    glScalef(Zoom, Zoom, Zoom);
    glPointSize(4 * bufferPixelRatio);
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
    bufferPixelRatio = buffer == scaled ? devicePixelRatio()
                                        : buffer.width() / qreal(WindowSize.width());
    glViewport(0, 0, buffer.width(), buffer.height());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const GLfloat Ratio = GLfloat(WindowSize.width()) / GLfloat(WindowSize.height());
    const GLfloat dx = camera.PanX();
    const GLfloat dy = camera.PanY();
    // Bottom above top: the projection flips the vertical axis.
    glOrtho((dx - 0.5) * Ratio, (dx + 0.5) * Ratio, dy + 0.5, dy - 0.5, -1500, 1500);
    glMatrixMode(GL_MODELVIEW);
}

void ObjectOpenGL::Draw_Frame()
{
    glDisable(GL_LIGHTING);
    glLineWidth(10 * bufferPixelRatio);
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
    // An empty view has no pixel size to pan by: the drag goes on from where it was once
    // the view has one again.
    if (buttons == Qt::LeftButton && !WindowSize.isEmpty()) {
        camera.PanBy(position - LastPos, WindowSize);
        LastPos = position;
    }
    if (buttons == Qt::RightButton) {
        RotateBy(position - LastPos);
        LastPos = position;
    }
}

// Through the setters, X first: each repaints at once.
void ObjectOpenGL::RotateBy(QPoint moved)
{
    SetXRotation(camera.TurnedX(moved));
    SetYRotation(camera.TurnedY(moved));
}

void ObjectOpenGL::TurnStep(int right, int down)
{
    RotateBy(Camera::TurnStepDrag(right, down));
}

void ObjectOpenGL::PanStep(int right, int down)
{
    camera.PanStep(right, down, WindowSize);
}

void ObjectOpenGL::ZoomStep(int steps)
{
    camera.ZoomStep(steps);
}

// The zoom and pan first: the rotation setters repaint at once, and show them too.
void ObjectOpenGL::MoveByCap(const SpaceMotion::Steps &steps)
{
    if (steps.zoomLog != 0)
        camera.SetZoomLog(camera.ZoomLog() + steps.zoomLog);
    camera.PanBy(steps.pan, WindowSize);
    SetXRotation(camera.XRotation() + steps.turnX);
    SetYRotation(camera.YRotation() + steps.turnY);
    SetZRotation(camera.ZRotation() + steps.turnZ);
}

void ObjectOpenGL::wheelEvent(QWheelEvent *event)
{
    camera.ZoomBy(event->angleDelta().y());
}

void ObjectOpenGL::Pinch(const QNativeGestureEvent *gesture)
{
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
    case Qt::EndNativeGesture:
        gestures.PinchBreak();
        break;
    case Qt::ZoomNativeGesture:
        if (const auto level = gestures.PinchBy(gesture->value(), camera.ZoomLog()))
            camera.SetZoomLog(*level);
        break;
    default:
        break;
    }
}

static QList<TouchGestures::Finger> FingersOf(const QTouchEvent *event)
{
    QList<TouchGestures::Finger> fingers;
    for (const QEventPoint &point : event->points())
        fingers.append({point.id(), point.position(), point.state() == QEventPoint::Released});
    return fingers;
}

// Accepted, so that Qt makes no mouse events of it. Touches of other devices, such as
// touchpads, are left to the platform.
void ObjectOpenGL::touchEvent(QTouchEvent *event)
{
    if (event->device()->type() != QInputDevice::DeviceType::TouchScreen) {
        QOpenGLWindow::touchEvent(event);
        return;
    }
    event->accept();
    if (event->type() == QEvent::TouchBegin)
        gestures.Begin(camera);
    // The compositor took the touch for a gesture of its own: it was never the view's.
    if (event->type() == QEvent::TouchCancel) {
        RestoreCamera(gestures.Cancel());
        return;
    }
    MoveBy(gestures.Touch(FingersOf(event), camera.ZoomLog()));
}

// The zoom first: the turn repaints at once, and shows it too.
void ObjectOpenGL::MoveBy(const TouchGestures::Moves &moves)
{
    if (moves.zoomLog)
        camera.SetZoomLog(*moves.zoomLog);
    if (moves.pan)
        camera.PanBy(*moves.pan, WindowSize);
    if (moves.turn)
        RotateBy(*moves.turn);
}

// Zoom and pan first, so that the repaints of the rotation setters show all of it.
void ObjectOpenGL::RestoreCamera(const Camera &before)
{
    camera.SetZoomLog(before.ZoomLog());
    camera.SetPan(before.PanX(), before.PanY());
    SetXRotation(before.XRotation());
    SetYRotation(before.YRotation());
}
