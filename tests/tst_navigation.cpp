// Mouse navigation of the view: drags that pan and rotate, the wheel and a touchpad's
// pinch that zoom, and a six-axis cap's steps. How far each goes is tst_camera's,
// tst_touchgestures' and tst_spacemotion's.
#include "objectgl.h"
#include "serverevents.h"
#include "testviews.h"

#include <cmath>

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace {

// Any one of the held buttons may be the one that went down: the view reads only the set.
Qt::MouseButton lowestButton(Qt::MouseButtons held)
{
    const int bits = int(held);
    return Qt::MouseButton(bits & -bits);
}

} // namespace

Q_DECLARE_METATYPE(Qt::MouseButtons)

class TestNavigation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void drag_data();
    void drag();
    void releasingOneOfTwoButtonsContinuesFromOldPosition();
    void dragOverEmptyViewKeepsPan();
    void rotationRepaintsAtOnceButPanAndZoomWait();
    void wheel_data();
    void wheel();
    void pinchScalesByItsSpreadAndComesBack_data();
    void pinchScalesByItsSpreadAndComesBack();
    void capStepsGoThroughTheSettersAndTheZoomsBounds();

private:
    void press(QPoint at, Qt::MouseButton button, Qt::MouseButtons held);
    void move(QPoint to, Qt::MouseButtons held);
    void turnWheel(int delta);
    void gesture(Qt::NativeGestureType type, qreal value = 0);

    CountingView view;
};

void TestNavigation::press(QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(QEvent::MouseButtonPress, at, view.mapToGlobal(at), button, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
}

void TestNavigation::move(QPoint to, Qt::MouseButtons held)
{
    QMouseEvent event(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
}

void TestNavigation::turnWheel(int delta)
{
    QWheelEvent event(QPointF(500, 200), view.mapToGlobal(QPointF(500, 200)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &event);
}

void TestNavigation::gesture(Qt::NativeGestureType type, qreal value)
{
    const QPointF at(500, 200);
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                              view.mapToGlobal(at), value, QPointF());
    QCoreApplication::sendEvent(&view, &event);
}

void TestNavigation::initTestCase()
{
    view.resize(1000, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The server's own Expose follows the map notice that Qt counts as exposed: it must
    // be painted before any test counts paints.
    QVERIFY(ServerEvents::handleAllSentSoFar(&view));
    QCOMPARE(view.ViewSize(), QSize(1000, 400));
}

void TestNavigation::init()
{
    view.FrontView();
    // A known last position, from a press that takes it.
    press(QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
}

void TestNavigation::drag_data()
{
    QTest::addColumn<Qt::MouseButtons>("buttons");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<double>("panX");
    QTest::addColumn<double>("panY");
    QTest::addColumn<int>("xRot");
    QTest::addColumn<int>("yRot");
    QTest::addColumn<QPoint>("last");

    const Qt::MouseButtons left = Qt::LeftButton, right = Qt::RightButton;
    const QPoint a(100, 100), unchanged(5, 5);
    QTest::newRow("left +10,0 pans") << left << a << QPoint(110, 100) << -0.01 << 0.0 << 0 << 0
                                     << QPoint(110, 100);
    QTest::newRow("left 0,+40 pans") << left << a << QPoint(100, 140) << 0.0 << -0.1 << 0 << 0
                                     << QPoint(100, 140);
    QTest::newRow("left -250,-100 pans") << left << a << QPoint(-150, 0) << 0.25 << 0.25 << 0
                                         << 0 << QPoint(-150, 0);
    QTest::newRow("right +10,+20 rotates")
        << right << a << QPoint(110, 120) << 0.0 << 0.0 << 5760 - 80 << 40 << QPoint(110, 120);
    QTest::newRow("right -5,-3 rotates")
        << right << a << QPoint(95, 97) << 0.0 << 0.0 << 12 << 5760 - 20 << QPoint(95, 97);
    QTest::newRow("both buttons") << (left | right) << a << QPoint(150, 130) << 0.0 << 0.0 << 0
                                  << 0 << unchanged;
    QTest::newRow("middle") << Qt::MouseButtons(Qt::MiddleButton) << a << QPoint(150, 130)
                            << 0.0 << 0.0 << 0 << 0 << unchanged;
    QTest::newRow("left with middle") << (left | Qt::MiddleButton) << a << QPoint(150, 130)
                                      << 0.0 << 0.0 << 0 << 0 << unchanged;
    QTest::newRow("right with back") << (right | Qt::BackButton) << a << QPoint(150, 130)
                                     << 0.0 << 0.0 << 0 << 0 << unchanged;
}

void TestNavigation::drag()
{
    QFETCH(Qt::MouseButtons, buttons);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(double, panX);
    QFETCH(double, panY);
    QFETCH(int, xRot);
    QFETCH(int, yRot);
    QFETCH(QPoint, last);
    // A move without a button, as a QWindow gets them, first: it changes nothing.
    move(from + QPoint(7, 9), Qt::NoButton);
    press(from, lowestButton(buttons), buttons);
    move(to, buttons);
    QCOMPARE(view.PanX(), GLfloat(panX));
    QCOMPARE(view.PanY(), GLfloat(panY));
    QCOMPARE(view.XRotation(), xRot);
    QCOMPARE(view.YRotation(), yRot);
    QCOMPARE(view.ZRotation(), 0);
    QCOMPARE(view.ZoomFactor(), 1.0f);
    QCOMPARE(view.LastMousePosition(), last);
}

void TestNavigation::releasingOneOfTwoButtonsContinuesFromOldPosition()
{
    press(QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    press(QPoint(120, 100), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    move(QPoint(140, 100), Qt::LeftButton | Qt::RightButton);
    QCOMPARE(view.LastMousePosition(), QPoint(100, 100));
    // Right released: the left drag goes on from where it started, a jump of 50 pixels.
    move(QPoint(150, 100), Qt::LeftButton);
    QCOMPARE(view.PanX(), GLfloat(-0.05));
    QCOMPARE(view.LastMousePosition(), QPoint(150, 100));
}

void TestNavigation::dragOverEmptyViewKeepsPan()
{
    // A window shrunk below its menu bar during a drag leaves the view no pixels to pan by.
    view.resizeTo(1000, 0);
    press(QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    move(QPoint(130, 110), Qt::LeftButton);
    QCOMPARE(view.PanX(), 0.0f);
    QCOMPARE(view.PanY(), 0.0f);
    view.resizeTo(1000, 400);
    move(QPoint(140, 110), Qt::LeftButton);
    QCOMPARE(view.PanX(), GLfloat(-0.04));
}

void TestNavigation::rotationRepaintsAtOnceButPanAndZoomWait()
{
    // An update asked of a second view of the same kind comes after any the first one
    // asked for before it: the same platform's timer, started later.
    CountingView later;
    later.resize(100, 100);
    later.show();
    QVERIFY(QTest::qWaitForWindowExposed(&later));
    QVERIFY(ServerEvents::handleAllSentSoFar(&later));

    QSignalSpy x(&view, &ObjectOpenGL::xRotationChanged);
    QSignalSpy y(&view, &ObjectOpenGL::yRotationChanged);
    press(QPoint(100, 100), Qt::RightButton, Qt::RightButton);
    int paints = view.paints;
    move(QPoint(101, 102), Qt::RightButton);
    QCOMPARE(view.paints, paints + 2);
    QCOMPARE(x.count(), 1);
    QCOMPARE(x.at(0).at(0).toInt(), 5760 - 8);
    QCOMPARE(y.count(), 1);
    QCOMPARE(y.at(0).at(0).toInt(), 4);

    press(QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    paints = view.paints;
    move(QPoint(130, 110), Qt::LeftButton);
    turnWheel(120);
    QCOMPARE(view.paints, paints);
    const int laterPaints = later.paints;
    later.update();
    QTRY_VERIFY(later.paints > laterPaints);
    QCOMPARE(view.paints, paints);
    QVERIFY(view.PanX() != 0.0f);
    QVERIFY(view.ZoomFactor() != 1.0f);
}

void TestNavigation::wheel_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<double>("factor");
    QTest::newRow("one notch up") << 120 << 1.1;
    QTest::newRow("one notch down") << -120 << 1 / 1.1;
}

void TestNavigation::wheel()
{
    QFETCH(int, delta);
    QFETCH(double, factor);
    turnWheel(delta);
    QCOMPARE(view.ZoomFactor(), GLfloat(factor));
    turnWheel(delta);
    QCOMPARE(view.ZoomFactor(), GLfloat(GLfloat(factor) * factor));
}

Q_DECLARE_METATYPE(QList<QList<double>>)

void TestNavigation::pinchScalesByItsSpreadAndComesBack_data()
{
    // Pinches, each the values of its zoom events; the zoom after each pinch.
    QTest::addColumn<QList<QList<double>>>("pinches");
    QTest::addColumn<QList<double>>("zooms");
    QTest::newRow("one event out") << QList<QList<double>>{{0.5}} << QList<double>{1.5};
    QTest::newRow("out, then in by another pinch")
        << QList<QList<double>>{{0.1, 0.15}, {-0.1, -0.1}} << QList<double>{1.25, 1.0};
}

void TestNavigation::pinchScalesByItsSpreadAndComesBack()
{
    QFETCH(QList<QList<double>>, pinches);
    QFETCH(QList<double>, zooms);
    for (int i = 0; i < pinches.size(); ++i) {
        gesture(Qt::BeginNativeGesture);
        for (double value : pinches.at(i))
            gesture(Qt::ZoomNativeGesture, value);
        gesture(Qt::EndNativeGesture);
        QCOMPARE(view.ZoomFactor(), GLfloat(zooms.at(i)));
    }
}

void TestNavigation::capStepsGoThroughTheSettersAndTheZoomsBounds()
{
    QSignalSpy x(&view, &ObjectOpenGL::xRotationChanged);
    QSignalSpy y(&view, &ObjectOpenGL::yRotationChanged);
    QSignalSpy z(&view, &ObjectOpenGL::zRotationChanged);
    const int paints = view.paints;
    SpaceMotion::Steps steps;
    steps.turnX = -10;
    steps.turnY = 20;
    steps.turnZ = 30;
    steps.pan = QPoint(50, -40);
    steps.zoomLog = std::log(2.0);
    view.MoveByCap(steps);
    // A repaint for each angle, at once, each told with the angle stored.
    QCOMPARE(view.paints, paints + 3);
    QCOMPARE(x.count(), 1);
    QCOMPARE(x.at(0).at(0).toInt(), 5760 - 10);
    QCOMPARE(y.at(0).at(0).toInt(), 20);
    QCOMPARE(z.at(0).at(0).toInt(), 30);
    // Pan and zoom as a drag and the wheel make them: the scene follows, pixel for pixel.
    QCOMPARE(view.PanX(), -50.0f / 1000);
    QCOMPARE(view.PanY(), 40.0f / 400);
    QCOMPARE(view.ZoomFactor(), 2.0f);
    QCOMPARE(view.ShownView(), QStringLiteral("Front view, turned, panned and zoomed"));

    // Far past the zoom's bound and back: drawn at the bound, and back where it was.
    SpaceMotion::Steps far;
    far.zoomLog = 1000;
    view.MoveByCap(far);
    QCOMPARE(view.ZoomFactor(), float(Camera::MaxZoom));
    far.zoomLog = -1000;
    view.MoveByCap(far);
    QCOMPARE(view.ZoomFactor(), 2.0f);
    // No angle moved: nothing told, nothing repainted.
    QCOMPARE(x.count() + y.count() + z.count(), 3);
    QCOMPARE(view.paints, paints + 3);
}

QTEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
