// Touchscreen navigation of the view: one finger pans, two turn by their centre and zoom
// by their spread, a cancelled touch leaves the camera as it was, each as Qt delivers the
// touches. The gestures' cases are tst_touchgestures'.
#include "camera.h"
#include "objectgl.h"
#include "serverevents.h"
#include "testviews.h"
#include "touchscript.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

int wrapped(int angle)
{
    Camera::NormalizeAngle(&angle);
    return angle;
}

} // namespace

class TestTouch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fingers_data();
    void fingers();
    void cancelLeavesTheCameraAsBefore_data();
    void cancelLeavesTheCameraAsBefore();
    void touchpadTouchesGoAsBefore();

private:
    void touch(const QByteArray &frames, QPointingDevice *device);
    void cancel(QPointingDevice *device);

    CountingView view;
    // Qt registers the devices it makes for tests, and leaves them to the test to delete.
    std::unique_ptr<QPointingDevice> screen;
    TouchScript script;
};

// A touch script (TouchScript).
void TestTouch::touch(const QByteArray &frames, QPointingDevice *device)
{
    for (const QByteArray &frame : frames.split('|')) {
        const QList<TouchScript::Touch> touches = script.frame(frame);
        QVERIFY2(!touches.isEmpty(), "a touch is d, m or u");
        QTest::QTouchEventSequence sequence = QTest::touchEvent(&view, device);
        for (const TouchScript::Touch &touch : touches) {
            // Not QTest's stationary(), which in Qt 6.4 reports the point at (0, 0).
            if (touch.action == TouchScript::Down)
                sequence.press(touch.id, touch.at, &view);
            else if (touch.action == TouchScript::Move)
                sequence.move(touch.id, touch.at, &view);
            else
                sequence.release(touch.id, touch.at, &view);
        }
    }
}

// What Qt delivers when the compositor takes the touch; then the fingers lift, which
// ends the touch in Qt's own record of the device.
void TestTouch::cancel(QPointingDevice *device)
{
    QTouchEvent cancelled(QEvent::TouchCancel, device);
    QCoreApplication::sendEvent(&view, &cancelled);
    touch(script.liftAll(), device);
}

void TestTouch::initTestCase()
{
    screen.reset(QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen));
    view.resize(1000, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(ServerEvents::handleAllSentSoFar(&view));
    QCOMPARE(view.ViewSize(), QSize(1000, 400));
}

void TestTouch::init()
{
    view.FrontView();
    // A known last mouse position, which a mouse made of the touches would move.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), view.mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5),
                        view.mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &release);
}

void TestTouch::fingers_data()
{
    // The touches; how far the scene was panned, in pixels; the right drag the turn
    // stands for, in pixels; the zoom.
    QTest::addColumn<QByteArray>("touches");
    QTest::addColumn<QPoint>("panned");
    QTest::addColumn<QPoint>("turned");
    QTest::addColumn<double>("zoom");

    QTest::newRow("one finger pans under the finger")
        << QByteArray("d0:100,100 | m0:110,100 | m0:130,140 | u0") << QPoint(30, 40) << QPoint()
        << 1.0;
    QTest::newRow("where a finger lifts is no movement, as a button's release is none")
        << QByteArray("d0:100,100 | m0:120,100 | u0:150,130") << QPoint(20, 0) << QPoint()
        << 1.0;
    QTest::newRow("two fingers together turn by their centre")
        << QByteArray("d0:100,100 d1:200,100 | m0:110,120 m1:210,120 | m0:160,125 m1:260,125 "
                      "| u0 u1")
        << QPoint() << QPoint(60, 25) << 1.0;
    QTest::newRow("spread while turning")
        << QByteArray("d0:400,200 d1:600,200 | m0:320,230 m1:720,230 | u0 u1") << QPoint()
        << QPoint(20, 30) << 2.0;
}

void TestTouch::fingers()
{
    QFETCH(QByteArray, touches);
    QFETCH(QPoint, panned);
    QFETCH(QPoint, turned);
    QFETCH(double, zoom);
    touch(touches, screen.get());
    QCOMPARE(view.PanX(), GLfloat(-panned.x() / 1000.0));
    QCOMPARE(view.PanY(), GLfloat(-panned.y() / 400.0));
    QCOMPARE(view.XRotation(), wrapped(-Camera::RotationPerPixel * turned.y()));
    QCOMPARE(view.YRotation(), wrapped(Camera::RotationPerPixel * turned.x()));
    QCOMPARE(view.ZRotation(), 0);
    QVERIFY(std::isfinite(view.ZoomFactor()));
    QCOMPARE(view.ZoomFactor(), GLfloat(zoom));
    // Qt made no mouse of the touches.
    QCOMPARE(view.LastMousePosition(), QPoint(5, 5));
}

void TestTouch::cancelLeavesTheCameraAsBefore_data()
{
    QTest::addColumn<QByteArray>("touches");
    QTest::newRow("one finger's pan") << QByteArray("d0:100,100 | m0:150,130");
    QTest::newRow("two fingers' turn and zoom")
        << QByteArray("d0:400,200 d1:600,200 | m0:330,250 m1:730,250");
}

void TestTouch::cancelLeavesTheCameraAsBefore()
{
    QFETCH(QByteArray, touches);
    // A camera of the mouse's making, nothing of it at its start.
    view.SetXRotation(100);
    view.SetYRotation(200);
    QWheelEvent wheel(QPointF(500, 200), view.mapToGlobal(QPointF(500, 200)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &wheel);
    QMouseEvent drag(QEvent::MouseMove, QPointF(25, 15), view.mapToGlobal(QPointF(25, 15)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drag);
    const GLfloat panX = view.PanX(), panY = view.PanY(), zoom = view.ZoomFactor();
    QCOMPARE(panX, GLfloat(-0.02));

    touch(touches, screen.get());
    QVERIFY(view.PanX() != panX || view.XRotation() != 100);
    const bool turned = view.XRotation() != 100;
    QSignalSpy x(&view, &ObjectOpenGL::xRotationChanged);
    cancel(screen.get());
    QCOMPARE(view.PanX(), panX);
    QCOMPARE(view.PanY(), panY);
    QCOMPARE(view.XRotation(), 100);
    QCOMPARE(view.YRotation(), 200);
    QCOMPARE(view.ZoomFactor(), zoom);
    // The angle turned back is told, as any change of it is.
    QCOMPARE(x.count(), turned ? 1 : 0);
    if (turned)
        QCOMPARE(x.at(0).at(0).toInt(), 100);

    // The next touch starts from there.
    touch("d0:100,100 | m0:110,100 | u0", screen.get());
    QCOMPARE(view.PanX(), GLfloat(panX - 0.01));
    QCOMPARE(view.ZoomFactor(), zoom);
}

// A touchpad's fingers are not on the screen: they go the way they went before, where Qt
// makes a mouse of the first one, the left-button pan.
void TestTouch::touchpadTouchesGoAsBefore()
{
    const std::unique_ptr<QPointingDevice> touchpad(
        QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad));
    touch("d0:400,200 d1:600,200 | m0:300,250 m1:700,250 | u0 u1", touchpad.get());
    QCOMPARE(view.PanX(), GLfloat(0.1));
    QCOMPARE(view.PanY(), GLfloat(-0.125));
    QCOMPARE(view.XRotation(), 0);
    QCOMPARE(view.YRotation(), 0);
    QCOMPARE(view.ZoomFactor(), 1.0f);
    QCOMPARE(view.LastMousePosition(), QPoint(300, 250));
}

QTEST_MAIN(TestTouch)
#include "tst_touch.moc"
