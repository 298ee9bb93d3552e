// The camera's arithmetic, without a display: angles wrapped into one turn, the preset
// views and what the view shows in words, the pan and turn of a drag, the wheel's zoom
// and the keys' steps.
#include "camera.h"

#include <QTest>

#include <climits>

// Lets a preset be stored in a column of test data, which holds its values by meta type.
Q_DECLARE_METATYPE(Camera::Preset)

namespace {

// Width and height differ on purpose of the expected values: 10 pixels across are 10/1000 of the
// view, 10 pixels down are 10/400, so a mix-up of the two sides shows.
const QSize ViewSize(1000, 400);

// A right drag by these pixels, as the view turns: X, then Y.
void turn(Camera *camera, QPoint moved)
{
    camera->SetXRotation(camera->TurnedX(moved));
    camera->SetYRotation(camera->TurnedY(moved));
}

} // namespace

// Each test runs once for every row of the _data function that shares its name, and starts from a
// new Camera, so no row depends on another. The one test without a table runs once.
class TestCamera : public QObject
{
    Q_OBJECT

private slots:
    void angleWrapsIntoOneTurn_data();
    void angleWrapsIntoOneTurn();
    void presetViews_data();
    void presetViews();
    void shownViewSaysWhatMovedSincePreset_data();
    void shownViewSaysWhatMovedSincePreset();
    void drag_data();
    void drag();
    void keySteps_data();
    void keySteps();
    void wheel_data();
    void wheel();
    void notchDownThenUpRestoresZoom();
    void wheelTurnsReversedRestoreZoom_data();
    void wheelTurnsReversedRestoreZoom();
    void endlessWheelTurnsStayBounded_data();
    void endlessWheelTurnsStayBounded();
};

// Angles are in sixteenths of a degree, so a turn is 360 * 16 = 5760 units and stored angles run
// from 0 to 5759. Negative input matters because the remainder in C++ keeps the sign: -5761 % 5760
// is -1, which still needs a turn added to become 5759.
void TestCamera::angleWrapsIntoOneTurn_data()
{
    QTest::addColumn<int>("angle");
    QTest::addColumn<int>("stored");
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("inside") << 1234 << 1234;
    QTest::newRow("last unit") << 5759 << 5759;
    QTest::newRow("full turn") << 5760 << 0;
    QTest::newRow("minus one") << -1 << 5759;
    QTest::newRow("minus a turn and one") << -5761 << 5759;
    QTest::newRow("three turns and five") << 3 * 5760 + 5 << 5;
    QTest::newRow("-720") << -720 << 5040;
    // 2^31 leaves 128 when divided by 5760, so INT_MAX leaves 127 and INT_MIN leaves -128, stored
    // as 5632. Adding a turn before taking the remainder would overflow for INT_MAX.
    QTest::newRow("INT_MAX") << INT_MAX << 127;
    QTest::newRow("INT_MIN") << INT_MIN << 5632;
}

void TestCamera::angleWrapsIntoOneTurn()
{
    QFETCH(int, angle);
    QFETCH(int, stored);
    int normalized = angle;
    Camera::NormalizeAngle(&normalized);
    QCOMPARE(normalized, stored);
    // From a new camera's 0: a setter tells whether the angle changed.
    Camera camera;
    QCOMPARE(camera.SetXRotation(angle), stored != 0);
    QCOMPARE(camera.SetYRotation(angle), stored != 0);
    QCOMPARE(camera.SetZRotation(angle), stored != 0);
    QCOMPARE(camera.XRotation(), stored);
    QCOMPARE(camera.YRotation(), stored);
    QCOMPARE(camera.ZRotation(), stored);
    // The same direction given again, as it was or a whole turn away, is no change. The turn is
    // added to the stored angle, not to the raw one, which could overflow int.
    QVERIFY(!camera.SetXRotation(angle));
    QVERIFY(!camera.SetYRotation(stored + Camera::FullTurn));
    QVERIFY(!camera.SetZRotation(stored - Camera::FullTurn));
}

void TestCamera::presetViews_data()
{
    QTest::addColumn<Camera::Preset>("preset");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("z");
    QTest::addColumn<QString>("shown");
    // Stored angles in units: 16 per degree.
    QTest::newRow("front") << Camera::Front << 0 << 0 << 0 << "Front view";
    QTest::newRow("rear") << Camera::Rear << 0 << 180 * 16 << 0 << "Rear view";
    QTest::newRow("left") << Camera::Left << 0 << 90 * 16 << 0 << "Left view";
    QTest::newRow("right") << Camera::Right << 0 << 270 * 16 << 0 << "Right view";
    QTest::newRow("top") << Camera::Top << 270 * 16 << 0 << 0 << "Top view";
    QTest::newRow("bottom") << Camera::Bottom << 90 * 16 << 0 << 0 << "Bottom view";
    QTest::newRow("isometric") << Camera::Isometric << 315 * 16 << 315 * 16 << 0
                               << "Isometric view";
}

void TestCamera::presetViews()
{
    QFETCH(Camera::Preset, preset);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, z);
    QFETCH(QString, shown);
    Camera camera;
    // Roll, zoom and pan are moved away from their defaults first; otherwise a preset that set
    // only X and Y would pass as well.
    camera.SetZRotation(77);
    camera.ZoomBy(120);
    camera.PanBy(QPoint(30, 20), ViewSize);
    camera.ApplyPreset(preset);
    QCOMPARE(camera.XRotation(), x);
    QCOMPARE(camera.YRotation(), y);
    QCOMPARE(camera.ZRotation(), z);
    QCOMPARE(camera.ZoomFactor(), 1.0f);
    QCOMPARE(camera.ZoomLog(), 0.0);
    // A fuzzy comparison with zero allows no difference, so the pan has to be exactly 0 again.
    QCOMPARE(camera.PanX(), 0.0f);
    QCOMPARE(camera.PanY(), 0.0f);
    QCOMPARE(camera.ShownView(ViewSize), shown);
}

void TestCamera::shownViewSaysWhatMovedSincePreset_data()
{
    // Moves after the top view: t a turn, p a pan, z a zoom, s an angle set to the one
    // it already has; b a turn, a pan and a zoom, each with its way back.
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << "" << "Top view";
    QTest::newRow("turn") << "t" << "Top view, turned";
    QTest::newRow("pan") << "p" << "Top view, panned";
    QTest::newRow("zoom") << "z" << "Top view, zoomed";
    // The words come in a fixed order, turned, panned, zoomed, whatever the order of the moves.
    QTest::newRow("zoom, turn") << "zt" << "Top view, turned and zoomed";
    QTest::newRow("all three") << "zpt" << "Top view, turned, panned and zoomed";
    // This row and the next expect the plain name although setters were called: what counts is
    // where the camera is compared with the preset, not that something touched it.
    QTest::newRow("same angle") << "s" << "Top view";
    QTest::newRow("there and back") << "b" << "Top view";
}

void TestCamera::shownViewSaysWhatMovedSincePreset()
{
    QFETCH(QString, moves);
    QFETCH(QString, shown);
    const QSize view(400, 300);
    Camera camera;
    // A turned view of another preset comes first, so that a name or a turn left over from it
    // would show up after the top view is applied.
    camera.ApplyPreset(Camera::Isometric);
    turn(&camera, Camera::TurnStepDrag(1, 0));
    camera.ApplyPreset(Camera::Top);
    // The moves add up on one camera, in the order of the letters; an empty string leaves the
    // preset untouched.
    for (QChar move : moves) {
        if (move == QLatin1Char('t'))
            turn(&camera, Camera::TurnStepDrag(0, 1));
        if (move == QLatin1Char('p'))
            camera.PanStep(1, 0, view);
        if (move == QLatin1Char('z'))
            camera.ZoomBy(120);
        if (move == QLatin1Char('s'))
            camera.SetXRotation(camera.XRotation());
        if (move == QLatin1Char('b')) {
            turn(&camera, Camera::TurnStepDrag(1, 0));
            turn(&camera, Camera::TurnStepDrag(-1, 0));
            camera.PanStep(0, 1, view);
            camera.PanStep(0, -1, view);
            camera.ZoomBy(120);
            camera.ZoomBy(-120);
        }
    }
    QCOMPARE(camera.ShownView(view), shown);
}

void TestCamera::drag_data()
{
    // A drag in a view of that size, as a pan (the scene follows the pointer) and as a
    // turn (a quarter of a degree a pixel: down lowers X, right raises Y).
    QTest::addColumn<QPoint>("moved");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<double>("panX");
    QTest::addColumn<double>("panY");
    QTest::addColumn<int>("xRot");
    QTest::addColumn<int>("yRot");
    // 10 of 1000 pixels is a hundredth of the width, and the pan takes the opposite sign to the
    // drag. As a turn, 10 pixels at 4 units each make 40.
    QTest::newRow("+10,0") << QPoint(10, 0) << ViewSize << -0.01 << 0.0 << 0 << 40;
    QTest::newRow("0,+40") << QPoint(0, 40) << ViewSize << 0.0 << -0.1 << 5760 - 160 << 0;
    // 250/1000 and 100/400 are both 0.25: each axis is measured against its own side of the view.
    // The turn to the left gives Y = -1000, stored as 4760.
    QTest::newRow("-250,-100") << QPoint(-250, -100) << ViewSize << 0.25 << 0.25 << 400
                               << 5760 - 1000;
    QTest::newRow("+10,+20") << QPoint(10, 20) << ViewSize << -0.01 << -0.05 << 5760 - 80 << 40;
    QTest::newRow("-5,-3") << QPoint(-5, -3) << ViewSize << 0.005 << 0.0075 << 12 << 5760 - 20;
    // A window shrunk below its menu bar leaves the view no pixels to pan by.
    QTest::newRow("empty view") << QPoint(30, 10) << QSize(1000, 0) << 0.0 << 0.0 << 5760 - 40
                                << 120;
    // A default QSize is -1 by -1, not 0 by 0, so a check for zero alone would let it through. The
    // turn does not depend on the size: 10 pixels down and 30 right still give -40 and 120 units.
    QTest::newRow("no size yet") << QPoint(30, 10) << QSize() << 0.0 << 0.0 << 5760 - 40 << 120;
}

void TestCamera::drag()
{
    QFETCH(QPoint, moved);
    QFETCH(QSize, view);
    QFETCH(double, panX);
    QFETCH(double, panY);
    QFETCH(int, xRot);
    QFETCH(int, yRot);
    Camera camera;
    camera.PanBy(moved, view);
    QCOMPARE(camera.PanX(), float(panX));
    QCOMPARE(camera.PanY(), float(panY));
    // Checked between the two drags, so a pan that also turned the view is caught before the turn
    // hides it.
    QCOMPARE(camera.XRotation(), 0);
    turn(&camera, moved);
    QCOMPARE(camera.XRotation(), xRot);
    QCOMPARE(camera.YRotation(), yRot);
    QCOMPARE(camera.ZRotation(), 0);
    QCOMPARE(camera.ZoomFactor(), 1.0f);
}

void TestCamera::keySteps_data()
{
    // A key's step, "turn", "pan" or "zoom", right and down (or the steps of a zoom), in a
    // view of that size; the camera after it.
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("down");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<int>("xRot");
    QTest::addColumn<int>("yRot");
    QTest::addColumn<double>("panX");
    QTest::addColumn<double>("panY");
    QTest::addColumn<double>("zoom");
    // 15 degrees, as a right drag of 60 pixels.
    QTest::newRow("turn right") << QByteArray("turn") << 1 << 0 << ViewSize << 0 << 240 << 0.0
                                << 0.0 << 1.0;
    // Up is a negative step down, and so raises X: -60 pixels at 4 units each, with the sign
    // reversed, give 240.
    QTest::newRow("turn up") << QByteArray("turn") << 0 << -1 << ViewSize << 240 << 0 << 0.0
                             << 0.0 << 1.0;
    // A twentieth of the height in whole pixels, one at least.
    QTest::newRow("pan left") << QByteArray("pan") << -1 << 0 << ViewSize << 0 << 0 << 0.02
                              << 0.0 << 1.0;
    // A twentieth of 30 is 1.5, which rounds to 2 pixels, or 2/30 of the height.
    QTest::newRow("pan down, 30 high") << QByteArray("pan") << 0 << 1 << QSize(1000, 30) << 0
                                       << 0 << 0.0 << -2 / 30.0 << 1.0;
    // A twentieth of 5 rounds to 0, so the minimum of one pixel applies: 1/5 of the height.
    QTest::newRow("pan up, 5 high") << QByteArray("pan") << 0 << -1 << QSize(1000, 5) << 0 << 0
                                    << 0.0 << 0.2 << 1.0;
    // The minimum of one pixel must not lead to a division by the height of 0; the pan stays at 0
    // on both axes, though the width is not empty.
    QTest::newRow("pan in an empty view") << QByteArray("pan") << 1 << 1 << QSize(1000, 0) << 0
                                          << 0 << 0.0 << 0.0 << 1.0;
    // One wheel notch.
    QTest::newRow("zoom in") << QByteArray("zoom") << 1 << 0 << ViewSize << 0 << 0 << 0.0 << 0.0
                             << 1.1;
    QTest::newRow("zoom out") << QByteArray("zoom") << -1 << 0 << ViewSize << 0 << 0 << 0.0
                              << 0.0 << 1 / 1.1;
}

void TestCamera::keySteps()
{
    QFETCH(QByteArray, step);
    QFETCH(int, right);
    QFETCH(int, down);
    QFETCH(QSize, view);
    QFETCH(int, xRot);
    QFETCH(int, yRot);
    QFETCH(double, panX);
    QFETCH(double, panY);
    QFETCH(double, zoom);
    Camera camera;
    if (step == "turn")
        turn(&camera, Camera::TurnStepDrag(right, down));
    if (step == "pan")
        camera.PanStep(right, down, view);
    // A zoom has a single direction, so only the first of the two step columns is used.
    if (step == "zoom")
        camera.ZoomStep(right);
    QCOMPARE(camera.XRotation(), xRot);
    QCOMPARE(camera.YRotation(), yRot);
    QCOMPARE(camera.PanX(), float(panX));
    QCOMPARE(camera.PanY(), float(panY));
    QCOMPARE(camera.ZoomFactor(), float(zoom));
}

void TestCamera::wheel_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<double>("factor");
    QTest::newRow("one notch up") << 120 << 1.1;
    QTest::newRow("one notch down") << -120 << 1 / 1.1;
    QTest::newRow("two notches up in one event") << 240 << 1.2;
    QTest::newRow("two notches down in one event") << -240 << 1 / 1.2;
    QTest::newRow("a sixth of a notch") << 20 << 1 + 1 / 60.0;
    QTest::newRow("none") << 0 << 1.0;
}

void TestCamera::wheel()
{
    QFETCH(int, delta);
    QFETCH(double, factor);
    Camera camera;
    camera.ZoomBy(delta);
    QCOMPARE(camera.ZoomFactor(), float(factor));
    camera.ZoomBy(delta);
    // Separate events multiply: two of 120 give 1.1 * 1.1 = 1.21.
    QCOMPARE(camera.ZoomFactor(), float(float(factor) * factor));
}

void TestCamera::notchDownThenUpRestoresZoom()
{
    Camera camera;
    // Starts from about 1.331 rather than 1, so that falling back to the default zoom cannot pass
    // for a restored one.
    for (int i = 0; i < 3; ++i)
        camera.ZoomBy(120);
    const float before = camera.ZoomFactor();
    camera.ZoomBy(-120);
    camera.ZoomBy(120);
    QVERIFY(qFuzzyCompare(camera.ZoomFactor(), before));
}

void TestCamera::wheelTurnsReversedRestoreZoom_data()
{
    QTest::addColumn<QList<int>>("deltas");
    // 100 notches reach about 1.4e4, inside the limit of 1e6 that the bounds test expects, while
    // 160 reach about 4.2e6, beyond it. 5000 would be about 1e207, more than a float can hold. The
    // way back must still end at 1, so notches past the limit have to be remembered, not dropped.
    for (int notches : {100, 160, 300, 5000}) {
        const QByteArray count = QByteArray::number(notches);
        QTest::newRow(count + " notches in") << QList<int>(notches, 120);
        QTest::newRow(count + " notches out") << QList<int>(notches, -120);
    }
    // One round of the pattern multiplies the zoom by about 1.36, so the 375 rounds in 3000 events
    // go to about 1e50. The backward steps and the small deltas mix their rounding into the sum.
    static const int Pattern[] = {120, 240, 20, -120, 240, -240, 120, 20};
    QList<int> mixed;
    for (int i = 0; i < 3000; ++i)
        mixed << Pattern[i % 8];
    QTest::newRow("mixed deltas, far in") << mixed;
    QTest::newRow("one event of INT_MAX") << QList<int>{INT_MAX, 120};
    // INT_MIN + 1, because the test negates each delta on the way back and -INT_MIN does not fit
    // in an int.
    QTest::newRow("one event of INT_MIN") << QList<int>{INT_MIN + 1, -240};
}

void TestCamera::wheelTurnsReversedRestoreZoom()
{
    QFETCH(QList<int>, deltas);
    Camera camera;
    for (int delta : deltas)
        camera.ZoomBy(delta);
    // Undone from the last event to the first, so the zoom retraces its own path.
    for (auto delta = deltas.crbegin(); delta != deltas.crend(); ++delta)
        camera.ZoomBy(-*delta);
    // The comparison is relative, to about one part in 100000, which leaves room for the rounding
    // of thousands of events but not for a lost notch.
    QCOMPARE(camera.ZoomFactor(), 1.0f);
}

void TestCamera::endlessWheelTurnsStayBounded_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("events");
    QTest::addColumn<float>("limit");
    // 1.1 to the power of 100000 is about 1e4139, past the range of double too, so a zoom kept as
    // a plain product would become infinite.
    QTest::newRow("100000 notches in") << 120 << 100000 << float(Camera::MaxZoom);
    QTest::newRow("100000 notches out") << -120 << 100000 << float(Camera::MinZoom);
    // A single event is enough to pass the limit: 1 + INT_MAX / 1200 is about 1.79 million, cut to
    // 1e6.
    QTest::newRow("one event of INT_MAX") << INT_MAX << 1 << 1e6f;
    // INT_MIN has no positive counterpart in int, so the reciprocal for a negative delta cannot be
    // found by negating it in that type.
    QTest::newRow("one event of INT_MIN") << INT_MIN << 1 << 1e-6f;
}

void TestCamera::endlessWheelTurnsStayBounded()
{
    QFETCH(int, delta);
    QFETCH(int, events);
    QFETCH(float, limit);
    Camera camera;
    for (int i = 0; i < events; ++i)
        camera.ZoomBy(delta);
    QCOMPARE(camera.ZoomFactor(), limit);
    // A preset view brings the lattice back at once.
    camera.ApplyPreset(Camera::Front);
    QCOMPARE(camera.ZoomFactor(), 1.0f);
}

// Starts a QCoreApplication only, so no platform plugin is loaded and no display server has to be
// running.
QTEST_GUILESS_MAIN(TestCamera)
#include "tst_camera.moc"
