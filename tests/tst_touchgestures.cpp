// The gestures' arithmetic, without a display: one finger pans, two turn by their centre
// and zoom by their spread, a cancelled touch goes back to the camera before it, and a
// touchpad's pinch zooms by its spread and comes back.
#include "camera.h"
#include "touchgestures.h"
#include "touchscript.h"

#include <QMap>
#include <QTest>

#include <cmath>

// Feeds scripted touches and pinch values to a TouchGestures object and applies what it asks for
// to a Camera, doing the view's part without a window. touch() turns each frame of a script into
// finger points, move() applies the zoom, pan and turn that come back and adds up their pixels,
// and pinch() does the like for one pinch value. The gestures are given the camera's current zoom
// with each call. Begin() has to come before the first finger of a touch, since Cancel() answers
// with the camera from then.
class TestTouchGestures : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fingers_data();
    void fingers();
    void cancelGoesBackToTheCameraBefore_data();
    void cancelGoesBackToTheCameraBefore();
    void pinchScalesByItsSpreadAndComesBack_data();
    void pinchScalesByItsSpreadAndComesBack();
    void zoomGoesOnFromTheCameraAsItIs();

private:
    void touch(const QByteArray &frames);
    void move(const TouchGestures::Moves &moves);
    void pinch(double change);

    TouchGestures gestures;
    Camera camera;
    TouchScript script;
    // The moves asked for so far: the pan's and the turn's pixels.
    QPoint panned;
    QPoint turned;
};

// Qt Test calls this before each row of a table too, so a row starts with a fresh camera, no
// finger down and no pixels counted.
void TestTouchGestures::init()
{
    gestures = TouchGestures();
    camera = Camera();
    script = TouchScript();
    panned = QPoint();
    turned = QPoint();
}

// A touch script (TouchScript); the points of an event come in the order of their ids, as
// Qt delivers them.
void TestTouchGestures::touch(const QByteArray &frames)
{
    for (const QByteArray &frame : frames.split('|')) {
        // Has to be asked before script.frame() takes in the frame, or the first press would
        // already count as a finger down. While a finger stays down no new Begin() comes, so
        // fingers that join or leave belong to the same touch.
        if (!script.isAnyDown())
            gestures.Begin(camera);
        QList<TouchGestures::Finger> points;
        const QList<TouchScript::Touch> touches = script.frame(frame);
        QVERIFY2(!touches.isEmpty(), "a touch is d, m or u");
        for (const TouchScript::Touch &touch : touches)
            points.append({touch.id, QPointF(touch.at), touch.action == TouchScript::Up});
        move(gestures.Touch(points, camera.ZoomLog()));
    }
}

// As the view makes them: the zoom, then the pan or the turn.
void TestTouchGestures::move(const TouchGestures::Moves &moves)
{
    const QSize view(1000, 400);
    // The zoom is an absolute level, the logarithm of the factor, and replaces the old one; pan
    // and turn are steps since the last frame, and add up.
    if (moves.zoomLog)
        camera.SetZoomLog(*moves.zoomLog);
    if (moves.pan) {
        panned += *moves.pan;
        camera.PanBy(*moves.pan, view);
    }
    if (moves.turn) {
        turned += *moves.turn;
        camera.SetXRotation(camera.TurnedX(*moves.turn));
        camera.SetYRotation(camera.TurnedY(*moves.turn));
    }
}

void TestTouchGestures::pinch(double change)
{
    if (const auto level = gestures.PinchBy(change, camera.ZoomLog()))
        camera.SetZoomLog(*level);
}

void TestTouchGestures::fingers_data()
{
    // The touches; how far the scene was panned, in pixels; the right drag the turn
    // stands for, in pixels; the zoom.
    QTest::addColumn<QByteArray>("touches");
    QTest::addColumn<QPoint>("pannedBy");
    QTest::addColumn<QPoint>("turnedBy");
    QTest::addColumn<double>("zoom");

    QTest::newRow("one finger pans under the finger")
        << QByteArray("d0:100,100 | m0:110,100 | m0:130,140 | u0") << QPoint(30, 40) << QPoint()
        << 1.0;
    QTest::newRow("where a finger lifts is no movement, as a button's release is none")
        << QByteArray("d0:100,100 | m0:120,100 | u0:150,130") << QPoint(20, 0) << QPoint()
        << 1.0;
    QTest::newRow("one finger pressed and lifted in place")
        << QByteArray("d0:100,100 | u0") << QPoint() << QPoint() << 1.0;
    // The centre goes from (150, 100) through (160, 120) to (210, 125), a turn of (60, 25); the
    // fingers stay 100 px apart, so the zoom is 1.
    QTest::newRow("two fingers together turn by their centre")
        << QByteArray("d0:100,100 d1:200,100 | m0:110,120 m1:210,120 | m0:160,125 m1:260,125 "
                      "| u0 u1")
        << QPoint() << QPoint(60, 25) << 1.0;
    QTest::newRow("two fingers down one after the other, then together")
        << QByteArray("d0:100,100 | d1:300,200 | m0:90,105 m1:290,205 | u1 | u0") << QPoint()
        << QPoint(-10, 5) << 1.0;
    QTest::newRow("two fingers spread to twice as far apart")
        << QByteArray("d0:400,200 d1:600,200 | m0:350,200 m1:650,200 | m0:300,200 m1:700,200 "
                      "| u0 u1")
        << QPoint() << QPoint() << 2.0;
    QTest::newRow("two fingers closed to a quarter, upright")
        << QByteArray("d0:500,100 d1:500,300 | m0:500,175 m1:500,225 | u0 u1") << QPoint()
        << QPoint() << 0.25;
    QTest::newRow("spread and brought back give the zoom back")
        << QByteArray("d0:400,200 d1:600,200 | m0:300,200 m1:700,200 | m0:450,200 m1:550,200 "
                      "| m0:400,200 m1:600,200 | u0 u1")
        << QPoint() << QPoint() << 1.0;
    QTest::newRow("spread while turning")
        << QByteArray("d0:400,200 d1:600,200 | m0:320,230 m1:720,230 | u0 u1") << QPoint()
        << QPoint(20, 30) << 2.0;
    // The centre with the new finger is (260, 200), far from the first finger at (120, 100), and
    // that difference must not count. Only the move on to (270, 210) does, as a turn of (10, 10).
    QTest::newRow("a second finger ends the pan without a jump")
        << QByteArray("d0:100,100 | m0:120,100 | d1:400,300 | m0:130,110 m1:410,310 | u0 u1")
        << QPoint(20, 0) << QPoint(10, 10) << 1.0;
    // The pan resumes at (130, 100), where the turn left finger 0: (20, 0) before and (20, -10)
    // after give (40, -10).
    QTest::newRow("one finger, two, one again: the pan goes on from where the finger is")
        << QByteArray("d0:100,100 | m0:120,100 | d1:220,100 | m0:130,100 m1:230,100 | u1 "
                      "| m0:150,90 | u0")
        << QPoint(40, -10) << QPoint(10, 0) << 1.0;
    QTest::newRow("lifting the first of two pans with the second")
        << QByteArray("d0:100,100 d1:300,100 | u0 | m1:320,110 | u1") << QPoint(20, 10)
        << QPoint() << 1.0;
    // With finger 0 gone, fingers 1 and 2 are the pair, and their centre goes from (575, 225) to
    // (585, 225). What finger 2 moved as the third one leaves no trace.
    QTest::newRow("a third finger does nothing until it takes a lifted one's place")
        << QByteArray("d0:100,100 d1:200,100 | d2:900,300 | m2:950,350 | u0 | m1:210,100 "
                      "m2:960,350 | u1 u2")
        << QPoint() << QPoint(10, 0) << 1.0;
    // Two fingers at one point are 0 px apart, which no ratio can start from. The first distance
    // above zero, 100 px, becomes the base, and 200 px is then 2.0.
    QTest::newRow("fingers that come down together zoom once they part")
        << QByteArray("d0:500,200 d1:500,200 | m0:450,200 m1:550,200 | m0:400,200 m1:600,200 "
                      "| u0 u1")
        << QPoint() << QPoint() << 2.0;
    // 100 px gives 0.5, which stays while the fingers meet; going from 100 px to 400 px makes four
    // times that, 2.0, the same as 400 px against the first 200 px.
    QTest::newRow("fingers that meet keep the zoom, and take it up again as they part")
        << QByteArray("d0:400,200 d1:600,200 | m0:450,200 m1:550,200 | m0:500,200 m1:500,200 "
                      "| m0:450,200 m1:550,200 | m0:300,200 m1:700,200 | u0 u1")
        << QPoint() << QPoint() << 2.0;
    QTest::newRow("fingers that meet and lift there")
        << QByteArray("d0:400,200 d1:600,200 | m0:500,200 m1:500,200 | u0 u1") << QPoint()
        << QPoint() << 1.0;
}

void TestTouchGestures::fingers()
{
    QFETCH(QByteArray, touches);
    QFETCH(QPoint, pannedBy);
    QFETCH(QPoint, turnedBy);
    QFETCH(double, zoom);
    touch(touches);
    QCOMPARE(panned, pannedBy);
    QCOMPARE(turned, turnedBy);
    QVERIFY(std::isfinite(camera.ZoomFactor()));
    QCOMPARE(camera.ZoomFactor(), float(zoom));
}

void TestTouchGestures::cancelGoesBackToTheCameraBefore_data()
{
    QTest::addColumn<QByteArray>("touches");
    QTest::newRow("one finger's pan") << QByteArray("d0:100,100 | m0:150,130");
    QTest::newRow("two fingers' turn and zoom")
        << QByteArray("d0:400,200 d1:600,200 | m0:330,250 m1:730,250");
    // The second finger must not set a new starting camera: the cancel has to undo the pan of the
    // one finger as well as the turn and zoom of the two.
    QTest::newRow("one finger, then two") << QByteArray(
        "d0:100,100 | m0:150,130 | d1:300,300 | m0:100,180 m1:350,350");
    QTest::newRow("two fingers, then one")
        << QByteArray("d0:400,200 d1:600,200 | m0:330,250 m1:730,250 | u0 | m1:700,260");
}

void TestTouchGestures::cancelGoesBackToTheCameraBefore()
{
    QFETCH(QByteArray, touches);
    // A camera of the mouse's making, nothing of it at its start.
    camera.SetXRotation(100);
    camera.SetYRotation(200);
    camera.ZoomBy(120);
    camera.PanBy(QPoint(20, 10), QSize(1000, 400));
    const Camera before = camera;

    touch(touches);
    // Makes sure there is something to undo; otherwise a touch that did nothing would pass the
    // checks below.
    QVERIFY(camera.PanX() != before.PanX() || camera.XRotation() != before.XRotation());
    const Camera back = gestures.Cancel();
    QCOMPARE(back.XRotation(), 100);
    QCOMPARE(back.YRotation(), 200);
    QCOMPARE(back.PanX(), before.PanX());
    QCOMPARE(back.PanY(), before.PanY());
    QCOMPARE(back.ZoomLog(), before.ZoomLog());
    camera = back;

    // The fingers lift after the cancel: a touch that is over moves nothing.
    const QPoint pannedBefore = panned;
    const QPoint turnedBefore = turned;
    // The script still holds these fingers down, so touch() calls no Begin() and the lifts reach
    // the gestures as part of the cancelled touch.
    touch(script.liftAll());
    QCOMPARE(panned, pannedBefore);
    QCOMPARE(turned, turnedBefore);
    QCOMPARE(camera.ZoomLog(), before.ZoomLog());

    // The next touch starts from there.
    panned = QPoint();
    touch("d0:100,100 | m0:110,100 | u0");
    QCOMPARE(panned, QPoint(10, 0));
    QCOMPARE(camera.ZoomLog(), before.ZoomLog());
}

Q_DECLARE_METATYPE(QList<QList<double>>)

void TestTouchGestures::pinchScalesByItsSpreadAndComesBack_data()
{
    // Pinches, each the values of its zoom events; the zoom after each pinch.
    QTest::addColumn<QList<QList<double>>>("pinches");
    QTest::addColumn<QList<double>>("zooms");
    QTest::newRow("one event out") << QList<QList<double>>{{0.5}} << QList<double>{1.5};
    // The values of one pinch are added to 1, not multiplied one by one: 0.1 + 0.2 + 0.3 - 0.25 -
    // 0.35 = 0, which gives the zoom back.
    QTest::newRow("spread out and back in one pinch")
        << QList<QList<double>>{{0.1, 0.2, 0.3, -0.25, -0.35}} << QList<double>{1.0};
    QTest::newRow("out, then in by another pinch")
        << QList<QList<double>>{{0.1, 0.15}, {-0.1, -0.1}} << QList<double>{1.25, 1.0};
    QTest::newRow("in, then out by another pinch")
        << QList<QList<double>>{{-0.5}, {0.5, 0.5}} << QList<double>{0.5, 1.0};
    // Fingers cannot cross: a spread at or below zero is a platform's glitch.
    QTest::newRow("a spread below zero keeps the zoom")
        << QList<QList<double>>{{-0.5, -0.6}, {0.5}} << QList<double>{0.5, 0.75};
}

void TestTouchGestures::pinchScalesByItsSpreadAndComesBack()
{
    QFETCH(QList<QList<double>>, pinches);
    QFETCH(QList<double>, zooms);
    for (int i = 0; i < pinches.size(); ++i) {
        // Ends the pinch before, so that the next one counts from 1 again and scales the zoom
        // reached: 1.25 * (1 - 0.2) = 1.0. Run on as one pinch, the same values would end at 1.05.
        gestures.PinchBreak();
        for (double value : pinches.at(i))
            pinch(value);
        gestures.PinchBreak();
        // Checked after each pinch. In the row below zero, 1 - 0.5 - 0.6 = -0.1 is passed over and
        // 0.5 stays; the next pinch makes 0.5 * 1.5 = 0.75.
        QCOMPARE(camera.ZoomFactor(), float(zooms.at(i)));
    }
}

// Two fingers and a pinch scale the zoom the camera has when they begin.
void TestTouchGestures::zoomGoesOnFromTheCameraAsItIs()
{
    camera.SetZoomLog(std::log(2.0));
    touch("d0:400,200 d1:600,200 | m0:300,200 m1:700,200 | u0 u1");
    // 400 px against 200 px doubles the 2.0 the touch began with; the pinch of -0.5 then halves
    // 4.0.
    QCOMPARE(camera.ZoomFactor(), 4.0f);
    gestures.PinchBreak();
    pinch(-0.5);
    gestures.PinchBreak();
    QCOMPARE(camera.ZoomFactor(), 2.0f);
}

QTEST_GUILESS_MAIN(TestTouchGestures)
#include "tst_touchgestures.moc"
