// Pictures of the scene read back inside the paint. Run once at scale factor 1 and once
// at 2: every length is checked in device pixels, scaled by the window's pixel ratio.
#include "objectgl.h"
#include "scenepicture.h"
#include "serverevents.h"
#include "testviews.h"

#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

using namespace ScenePicture;

// Paints a live view, reads the frames back and measures in their pixels where the axes and the
// lattice lie, how they follow zoom and pan, and what a resize does to the first frame. A test
// typically sets a camera preset, sends events, calls repaint() and measures the image. The one
// view is shared and Qt Test runs the slots in the order declared, so camera and size carry over.
// The first-frame test relies on that order: it reads the frames initTestCase() left, before
// repaint() clears them.
class TestRendering : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstFrameIsAlreadyRight();
    void onlySceneColoursOnBackground();
    void frontViewAxes();
    void zAxisPointsTowardsViewer();
    void latticeHasElevenPositionsPerAxis_data();
    void latticeHasElevenPositionsPerAxis();
    void zoomScalesLatticeNotFrame();
    void panOfOnePixel_data();
    void panOfOnePixel();
    void firstFrameAfterResize_data();
    void firstFrameAfterResize();
    void emptyViewKeepsProjectionFinite();

private:
    QImage repaint();
    double scale() const { return view.devicePixelRatio(); }

    GrabbingView view;
};

void TestRendering::initTestCase()
{
    view.resize(1000, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(ServerEvents::handleAllSentSoFar(&view));
    QVERIFY(!view.frames.isEmpty());
}

// Clears the older frames first, so that the image returned can only come from this paint. If
// nothing was painted the result is a null image, where last() on an empty list would assert.
QImage TestRendering::repaint()
{
    view.frames.clear();
    view.updateGL();
    if (view.frames.isEmpty())
        return QImage();
    return view.frames.last();
}

void TestRendering::firstFrameIsAlreadyRight()
{
    const QImage first = view.frames.first();
    QCOMPARE(first.size(), QSize(1000, 400) * scale());
    // A second paint with nothing changed in between must give the same pixels: the first one
    // needed no later paint to come right.
    QCOMPARE(repaint(), first);
    // Isometric view: the axes meet at the centre of the view.
    const QRect green = boundsOf(first, Green);
    QVERIFY(std::abs(green.center().x() - 500 * scale()) <= 2 * scale());
    QVERIFY(std::abs(green.bottom() - 200 * scale()) <= 4 * scale());
}

void TestRendering::onlySceneColoursOnBackground()
{
    const QImage frame = repaint();
    QCOMPARE(QColor(frame.pixel(0, 0)), Background);
    QCOMPARE(QColor(frame.pixel(frame.width() - 1, frame.height() - 1)), Background);
    // The five counts have to add up to the whole area, 400,000 pixels at scale 1, so a pixel that
    // none of them counts, such as a blended edge, fails the test.
    int counted = 0;
    for (const QColor &c : {Background, Red, Green, Blue, Point})
        counted += countOf(frame, c);
    QCOMPARE(counted, frame.width() * frame.height());
}

void TestRendering::frontViewAxes()
{
    view.FrontView();
    const QImage frame = repaint();
    const double s = scale();
    const QRect red = boundsOf(frame, Red);
    const QRect green = boundsOf(frame, Green);
    // 0.25 units from the centre of a view one unit (400 px) high, 10 px thick.
    QVERIFY2(std::abs(red.left() - 500 * s) <= 1 * s, qPrintable(QString::number(red.left())));
    // A quarter of 400 px is 100 px: red runs right from 500 to 600, green up from 200 to 100,
    // since rows count downwards. QRect::right() is the last pixel inside, 599 for an edge at 600,
    // which the tolerance takes in.
    QVERIFY(std::abs(red.right() - 600 * s) <= 2 * s);
    QVERIFY(std::abs(red.center().y() - 200 * s) <= 1 * s);
    QVERIFY(std::abs(red.height() - 10 * s) <= 1 * s);
    QVERIFY(std::abs(green.bottom() - 200 * s) <= 1 * s);
    QVERIFY(std::abs(green.top() - 100 * s) <= 2 * s);
    QVERIFY(std::abs(green.center().x() - 500 * s) <= 1 * s);
    QVERIFY(std::abs(green.width() - 10 * s) <= 1 * s);
}

void TestRendering::zAxisPointsTowardsViewer()
{
    // A 10 degree turn about the vertical axis brings the Z segment out to the right, in
    // front of the X segment, which turns away.
    view.FrontView();
    view.SetYRotation(10 * 16);
    const QImage frame = repaint();
    const double s = scale();
    const QRect blue = boundsOf(frame, Blue);
    QVERIFY(!blue.isNull());
    QVERIFY(std::abs(blue.left() - 500 * s) <= 1 * s);
    // M_PI / 18 is the same 10 degrees, and 100 * sin(10 degrees) = 17.4, so at scale 1 blue ends
    // near 517.
    QVERIFY(std::abs(blue.right() - (500 + 100 * std::sin(M_PI / 18)) * s) <= 2 * s);
    QVERIFY(std::abs(blue.center().y() - 200 * s) <= 1 * s);
    // Red covers the same rows to the right of the centre, so depth decides which one shows. At
    // scale 1 blue is about 17 x 10 px, and more than 100 of those pixels must be visible.
    QVERIFY(countOf(frame, Blue) > 10 * s * 10 * s);
}

void TestRendering::latticeHasElevenPositionsPerAxis_data()
{
    QTest::addColumn<QByteArray>("preset");
    QTest::newRow("front") << QByteArray("FrontView");
    QTest::newRow("left") << QByteArray("LeftView");
    QTest::newRow("top") << QByteArray("TopView");
}

void TestRendering::latticeHasElevenPositionsPerAxis()
{
    QFETCH(QByteArray, preset);
    QVERIFY(QMetaObject::invokeMethod(&view, preset.constData()));
    const QImage frame = repaint();
    const QList<QPointF> centres = blobCentres(frame, Point);
    // 11 x 11: seen head on, points behind one another have to fall on one blob.
    QCOMPARE(centres.size(), 121);
    for (bool xAxis : {true, false}) {
        const QList<double> positions = distinct(centres, xAxis);
        QCOMPARE(positions.size(), 11);
        for (int i = 1; i < positions.size(); ++i)
            QVERIFY(std::abs(positions[i] - positions[i - 1] - 20 * scale()) <= 1);
        // Positions are pixel indexes, and the middle of a 1000 px wide view lies between pixels
        // 499 and 500, at 499.5; hence the added 0.5.
        QVERIFY(std::abs((positions.first() + positions.last()) / 2
                         - (xAxis ? 500 : 200) * scale() + 0.5) <= 1);
    }
}

void TestRendering::zoomScalesLatticeNotFrame()
{
    view.FrontView();
    const QImage before = repaint();
    QWheelEvent notch(QPointF(500, 200), QPointF(500, 200), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &notch);
    const QImage after = repaint();
    const QList<double> columns = distinct(blobCentres(after, Point), true);
    QCOMPARE(columns.size(), 11);
    // One wheel notch, an angle delta of 120, zooms by 1.1: ten gaps of 20 px make 200 px, which
    // become 220.
    QVERIFY(std::abs((columns.last() - columns.first()) - 1.1 * 200 * scale()) <= 1.5);
    QCOMPARE(boundsOf(after, Green), boundsOf(before, Green));
    QCOMPARE(boundsOf(after, Red).left(), boundsOf(before, Red).left());
}

void TestRendering::panOfOnePixel_data()
{
    QTest::addColumn<QPoint>("step");
    QTest::newRow("right") << QPoint(1, 0);
    QTest::newRow("left") << QPoint(-1, 0);
    QTest::newRow("down") << QPoint(0, 1);
    QTest::newRow("up") << QPoint(0, -1);
}

void TestRendering::panOfOnePixel()
{
    QFETCH(QPoint, step);
    view.IsometricView();
    const QImage before = repaint();
    const QPoint from(300, 200);
    QMouseEvent press(QEvent::MouseButtonPress, from, view.mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
    QMouseEvent move(QEvent::MouseMove, from + step, view.mapToGlobal(from + step),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    const QImage after = repaint();
    // The whole picture follows the pointer by one logical pixel.
    const QPoint shift = step * scale();
    // The margin keeps the shifted rectangle inside the image, as copy() fills what lies outside
    // with blank pixels.
    const QRect inside = before.rect().adjusted(2 * scale(), 2 * scale(), -2 * scale(),
                                                -2 * scale());
    // Edges that fall exactly on a pixel centre may round the other way: a handful of
    // pixels, where a wrong shift changes thousands.
    QVERIFY(differingPixels(after.copy(inside.translated(shift)), before.copy(inside)) <= 16);
    // Shows that the picture moved at all, and that the scene has enough edges for the check above
    // to notice a wrong shift.
    QVERIFY(differingPixels(after.copy(inside), before.copy(inside)) > 1000);
}

void TestRendering::firstFrameAfterResize_data()
{
    QTest::addColumn<bool>("exposeFirst");
    QTest::newRow("resize alone") << false;
    // An expose that the server sends before it confirms the new size: Qt paints it at
    // the new size, before the resize event.
    QTest::newRow("expose queued before the resize") << true;
}

void TestRendering::firstFrameAfterResize()
{
    QFETCH(bool, exposeFirst);
    view.FrontView();
    repaint();
    view.frames.clear();
    if (exposeFirst)
        ServerEvents::queueExpose(&view);
    view.resize(600, 300);
    QVERIFY(ServerEvents::handleAllSentSoFar(&view));
    QCOMPARE(view.ViewSize(), QSize(600, 300));
    QCOMPARE(view.frames.isEmpty(), !exposeFirst);
    // A window that only shrinks may get no expose; the main window's timer paints it.
    if (view.frames.isEmpty())
        view.updateGL();
    const QImage first = view.frames.first();
    const double s = scale();
    QCOMPARE(first.size(), QSize(600, 300) * s);
    const QRect red = boundsOf(first, Red);
    // The centre is now (300, 150) and the segment a quarter of 300 px, so red ends at 375. A
    // projection still made for 1000 x 400 would miss these places.
    QVERIFY(std::abs(red.left() - 300 * s) <= 1 * s);
    QVERIFY(std::abs(red.right() - 375 * s) <= 2 * s);
    QVERIFY(std::abs(red.center().y() - 150 * s) <= 1 * s);
    // The next row and the next test count on the old size.
    view.resize(1000, 400);
    QVERIFY(ServerEvents::handleAllSentSoFar(&view));
    QCOMPARE(view.ViewSize(), QSize(1000, 400));
}

void TestRendering::emptyViewKeepsProjectionFinite()
{
    // With these sizes a ratio of width to height is infinite, zero or 0/0. The picture is not
    // looked at, only the GL error and the state of the projection that the view recorded.
    for (const QSize &size : {QSize(1000, 0), QSize(0, 400), QSize(0, 0)}) {
        view.resizeTo(size.width(), size.height());
        repaint();
        QCOMPARE(view.error, GLenum(GL_NO_ERROR));
        QVERIFY(view.projectionFinite);
    }
    view.resizeTo(1000, 400);
}

QTEST_MAIN(TestRendering)
#include "tst_rendering.moc"
