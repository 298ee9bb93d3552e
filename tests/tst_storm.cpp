// A seeded storm of input on the main window: whatever arrives, the camera stays valid
// and the program keeps answering. Set MORVELLA_STORM_SEED to repeat a run.
#include "mainwindow.h"
#include "objectgl.h"
#include "testviews.h"

#include <QApplication>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <climits>
#include <cmath>

// Drives the main window with 4000 random moves, clicks, wheel turns, shortcuts, resizes and
// message boxes, then checks that it still obeys a shortcut and quits. One generator, seeded in
// initTestCase(), makes the choices; randomEvent() picks the kind of input and a helper for each
// kind sends it. The buttons held down are remembered between events, so that presses and releases
// pair up and drags span other input. The quitting test has to stay last, as it ends the
// application's event loop.
class TestStorm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stormLeavesCameraValid();
    void stillAnswersAndQuits();

private:
    void randomEvent();
    void randomMove();
    void randomButton();
    void randomWheel();
    void randomShortcut();
    void randomResize();
    void aboutBox();
    void checkCamera();
    QPoint insidePoint();

    MainWindow window{nullptr, 1000, 400};
    ObjectOpenGL *view = nullptr;
    // Adding, dropping or reordering a draw changes every event that follows it for the same seed.
    QRandomGenerator random;
    quint32 seed = 0;
    Qt::MouseButtons held;
};

void TestStorm::initTestCase()
{
    bool given = false;
    seed = qEnvironmentVariableIntValue("MORVELLA_STORM_SEED", &given);
    if (!given)
        seed = QRandomGenerator::global()->generate();
    random.seed(seed);
    qInfo("storm seed %u (repeat with MORVELLA_STORM_SEED=%u)", seed, seed);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    view = findView();
    QVERIFY(view);
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    view->requestActivate();
    QTRY_COMPARE(QGuiApplication::focusWindow(), view);
}

QPoint TestStorm::insidePoint()
{
    // bounded(n) gives 0 to n - 1 and needs n above 0, but a small window can leave the view
    // without height; qMax then yields 0.
    return QPoint(random.bounded(qMax(1, view->width())), random.bounded(qMax(1, view->height())));
}

void TestStorm::randomMove()
{
    // Four moves in five stay inside the view.
    if (random.bounded(5) != 0) {
        QTest::mouseMove(view, insidePoint());
        return;
    }
    // Far outside the view, as during a drag that leaves it; QTest refuses those.
    const QPoint at(random.bounded(-3000, 3000), random.bounded(-3000, 3000));
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, held,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
}

void TestStorm::randomButton()
{
    static const Qt::MouseButton Buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
    const Qt::MouseButton button = Buttons[random.bounded(3)];
    if (held & button)
        QTest::mouseRelease(view, button, Qt::NoModifier, insidePoint());
    else
        QTest::mousePress(view, button, Qt::NoModifier, insidePoint());
    // Toggles the bit: set after a press, cleared after a release, so the next draw of this button
    // does the opposite.
    held ^= button;
}

void TestStorm::randomWheel()
{
    // One turn in eight takes an extreme of int, to provoke overflow; the others reach 2400 either
    // way, 20 notches of 120, as the upper bound is exclusive.
    const int delta = random.bounded(8) == 0 ? (random.bounded(2) ? INT_MAX : INT_MIN)
                                             : random.bounded(-2400, 2401);
    const QPointF at = insidePoint();
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), held,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
}

void TestStorm::randomShortcut()
{
    // Ctrl+Q is left out because it would quit in mid-storm. The bound of 7 below has to match
    // this list.
    static const Qt::Key Keys[] = {Qt::Key_F, Qt::Key_E, Qt::Key_L, Qt::Key_R,
                                   Qt::Key_T, Qt::Key_B, Qt::Key_I};
    QTest::keyClick(view, Keys[random.bounded(7)], Qt::ControlModifier);
}

void TestStorm::randomResize()
{
    // Half of the heights are 1 to 29 px, to squeeze the view to almost nothing.
    const int height = random.bounded(2) ? random.bounded(1, 30) : random.bounded(30, 1000);
    window.resize(random.bounded(120, 1600), height);
    // What the server has answered so far comes in between the storm's events.
    QCoreApplication::processEvents();
}

void TestStorm::aboutBox()
{
    // Opened from its slot and closed again as soon as it shows.
    QTimer::singleShot(0, this, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->close();
    });
    // The timer has to be set before this call: a modal box that runs its own event loop returns
    // only once something in that loop closes it.
    QMetaObject::invokeMethod(&window, "handleAbout");
    // The box may have taken the focus, which the shortcuts need on the view.
    view->requestActivate();
}

void TestStorm::randomEvent()
{
    // The limits add up: 40 in 100 are moves, 20 buttons, 20 wheel, 10 shortcuts, 8 resizes and 2
    // message boxes. A roll of 85 is a shortcut.
    const int roll = random.bounded(100);
    if (roll < 40)
        randomMove();
    else if (roll < 60)
        randomButton();
    else if (roll < 80)
        randomWheel();
    else if (roll < 90)
        randomShortcut();
    else if (roll < 98)
        randomResize();
    else
        aboutBox();
}

void TestStorm::checkCamera()
{
    const QByteArray where = "seed " + QByteArray::number(seed);
    // A full turn is 360 * 16 = 5760, which has to be wrapped to 0.
    for (int angle : {view->XRotation(), view->YRotation(), view->ZRotation()})
        QVERIFY2(angle >= 0 && angle < 5760, where.constData());
    QVERIFY2(std::isfinite(view->PanX()) && std::isfinite(view->PanY()), where.constData());
    // Huge wheel deltas could drive the zoom to infinity or down to 0; both fail here.
    QVERIFY2(std::isfinite(view->ZoomFactor()) && view->ZoomFactor() > 0, where.constData());
}

void TestStorm::stormLeavesCameraValid()
{
    for (int i = 0; i < 4000; ++i) {
        randomEvent();
        // Checks after events 1, 101 and so on up to 3901; the check after the loop covers the
        // last 99.
        if (i % 100 == 0) {
            QCoreApplication::processEvents();
            checkCamera();
        }
    }
    // Buttons still down are let go, so that the next test does not start in the middle of a drag.
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if (held & button)
            QTest::mouseRelease(view, button);
    checkCamera();
}

void TestStorm::stillAnswersAndQuits()
{
    window.resize(1000, 400);
    view->requestActivate();
    QTRY_COMPARE(QGuiApplication::focusWindow(), view);
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(view->XRotation(), 0);
    QCOMPARE(view->ZoomFactor(), 1.0f);
    // Sent from a timer so that the key arrives once exec() runs; a quit before that would have no
    // loop to end.
    QTimer::singleShot(0, this, [this] { QTest::keyClick(view, Qt::Key_Q, Qt::ControlModifier); });
    // Only a fault waits this long.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(99); });
    // 0 comes from the shortcut's quit, 99 from the timeout.
    QCOMPARE(QCoreApplication::exec(), 0);
}

QTEST_MAIN(TestStorm)
#include "tst_storm.moc"
