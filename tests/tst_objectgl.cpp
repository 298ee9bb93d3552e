// The view's camera: construction, angle setters and their signals, preset views, what
// the view shows in words, and the slots and signals other code connects to. The
// camera's arithmetic is tst_camera's.
#include "objectgl.h"
#include "testviews.h"

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace {

// Delivers one wheel turn synchronously: sendEvent returns only once the view has handled it, so
// the event can live on the stack and a caller can read the zoom on the next line. The pixel delta
// is null, which leaves the angle delta as the only measure of the turn; 120 is one notch.
void turnWheel(ObjectOpenGL *view, int delta)
{
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &event);
}

} // namespace

// Qt Test runs the private slots in declaration order and calls a slot ending in _data first to
// fill the rows of its namesake. initTestCase runs once, before the others.
class TestObjectGL : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void constructedInIsometricView();
    void setterSignalsCarryStoredValue_data();
    void setterSignalsCarryStoredValue();
    void unchangedAngleEmitsAndRepaintsNothing();
    void changedAngleRepaintsAtOnce();
    void presetViews_data();
    void presetViews();
    void repeatedPresetResetsZoomWithoutRepaint();
    void shownViewSaysWhatMovedSincePreset();
    void metaObjectMethods();

private:
    // Shared by the tests, so angles, zoom and pan carry over from one to the next. A test that
    // depends on a starting state has to set it, usually by calling a preset first.
    CountingView view;
};

void TestObjectGL::initTestCase()
{
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Later tests compare exact paint counts, so the window has to be exposed and painted once
    // before they start.
    QTRY_VERIFY(view.paints > 0);
}

void TestObjectGL::constructedInIsometricView()
{
    // A separate view, since the shared one may have been moved by then. It is never shown, so it
    // has no size yet and its format is the one asked for, not one a driver granted.
    ObjectOpenGL fresh;
    // 5760 units are a full turn at 16 per degree, so 5760 - 720 = 5040 is 315 degrees, or -45
    // wrapped into range.
    QCOMPARE(fresh.XRotation(), 5760 - 720);
    QCOMPARE(fresh.YRotation(), 5760 - 720);
    QCOMPARE(fresh.ZRotation(), 0);
    QCOMPARE(fresh.ZoomFactor(), 1.0f);
    QCOMPARE(fresh.PanX(), 0.0f);
    QCOMPARE(fresh.PanY(), 0.0f);
    QCOMPARE(fresh.ViewSize(), QSize(-1, -1));
    QCOMPARE(fresh.LastMousePosition(), QPoint(0, 0));
    QCOMPARE(fresh.format().profile(), QSurfaceFormat::CompatibilityProfile);
    QCOMPARE(fresh.format().majorVersion(), 2);
    QCOMPARE(fresh.format().depthBufferSize(), 24);
}

void TestObjectGL::setterSignalsCarryStoredValue_data()
{
    QTest::addColumn<QByteArray>("setter");
    QTest::addColumn<QByteArray>("signal");
    // SIGNAL() gives the coded string that QSignalSpy's string constructor expects, while the
    // setter is a bare name because invokeMethod looks it up that way.
    QTest::newRow("x") << QByteArray("SetXRotation") << QByteArray(SIGNAL(xRotationChanged(int)));
    QTest::newRow("y") << QByteArray("SetYRotation") << QByteArray(SIGNAL(yRotationChanged(int)));
    QTest::newRow("z") << QByteArray("SetZRotation") << QByteArray(SIGNAL(zRotationChanged(int)));
}

void TestObjectGL::setterSignalsCarryStoredValue()
{
    QFETCH(QByteArray, setter);
    QFETCH(QByteArray, signal);
    // Sets the three angles to 0, so that -1440 is a real change for whichever axis the row names.
    view.FrontView();
    QSignalSpy changed(&view, signal.constData());
    QSignalSpy x(&view, &ObjectOpenGL::xRotationChanged);
    QSignalSpy y(&view, &ObjectOpenGL::yRotationChanged);
    QSignalSpy z(&view, &ObjectOpenGL::zRotationChanged);
    QVERIFY(QMetaObject::invokeMethod(&view, setter.constData(), Q_ARG(int, -1440)));
    QCOMPARE(changed.count(), 1);
    // The signal carries the wrapped angle, not the argument: -1440 + 5760 = 4320, which is 270
    // degrees.
    QCOMPARE(changed.at(0).at(0).toInt(), 4320);
    // The row's own signal is counted here too, so a total of 1 means the other two axes stayed
    // silent.
    QCOMPARE(x.count() + y.count() + z.count(), 1);
}

void TestObjectGL::unchangedAngleEmitsAndRepaintsNothing()
{
    view.FrontView();
    QSignalSpy changed(&view, &ObjectOpenGL::xRotationChanged);
    const int paints = view.paints;
    // From 0, one full turn forward and three back both wrap to 0 again. The comparison with the
    // old angle therefore has to come after the wrapping, or these calls would emit and repaint.
    view.SetXRotation(5760);
    view.SetXRotation(-5760 * 3);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(view.paints, paints);
}

void TestObjectGL::changedAngleRepaintsAtOnce()
{
    view.FrontView();
    const int paints = view.paints;
    view.SetYRotation(100);
    // No event loop runs between the setter and this check, so only a paint made inside the call
    // can raise the count. A merely scheduled update would fail here.
    QCOMPARE(view.paints, paints + 1);
    view.SetZRotation(-100);
    QCOMPARE(view.paints, paints + 2);
}

void TestObjectGL::presetViews_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("z");
    QTest::addColumn<QString>("shown");
    // Stored angles in units: 16 per degree.
    QTest::newRow("front") << QByteArray("FrontView") << 0 << 0 << 0 << "Front view";
    QTest::newRow("rear") << QByteArray("RearView") << 0 << 180 * 16 << 0 << "Rear view";
    QTest::newRow("left") << QByteArray("LeftView") << 0 << 90 * 16 << 0 << "Left view";
    QTest::newRow("right") << QByteArray("RightView") << 0 << 270 * 16 << 0 << "Right view";
    QTest::newRow("top") << QByteArray("TopView") << 270 * 16 << 0 << 0 << "Top view";
    QTest::newRow("bottom") << QByteArray("BottomView") << 90 * 16 << 0 << 0 << "Bottom view";
    QTest::newRow("isometric") << QByteArray("IsometricView") << 315 * 16 << 315 * 16 << 0
                               << "Isometric view";
}

void TestObjectGL::presetViews()
{
    QFETCH(QByteArray, slot);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, z);
    QFETCH(QString, shown);
    // Moves the view off every preset first: none has a z angle of 77 or a zoom other than 1, so
    // the checks below show that the preset reset both.
    view.SetZRotation(77);
    turnWheel(&view, 120);
    QVERIFY(view.ZoomFactor() != 1.0f);
    QVERIFY(QMetaObject::invokeMethod(&view, slot.constData()));
    QCOMPARE(view.XRotation(), x);
    QCOMPARE(view.YRotation(), y);
    QCOMPARE(view.ZRotation(), z);
    QCOMPARE(view.ZoomFactor(), 1.0f);
    QCOMPARE(view.PanX(), 0.0f);
    QCOMPARE(view.PanY(), 0.0f);
    QCOMPARE(view.ShownView(), shown);
}

void TestObjectGL::repeatedPresetResetsZoomWithoutRepaint()
{
    view.RightView();
    // Only the zoom leaves the preset; the angles stay as RightView set them, so the second call
    // finds no angle to change.
    turnWheel(&view, -120);
    QSignalSpy x(&view, &ObjectOpenGL::xRotationChanged);
    QSignalSpy y(&view, &ObjectOpenGL::yRotationChanged);
    QSignalSpy z(&view, &ObjectOpenGL::zRotationChanged);
    const int paints = view.paints;
    view.RightView();
    QCOMPARE(x.count() + y.count() + z.count(), 0);
    // The count was read after the wheel turn and no events are processed since, so an update
    // still pending from the zoom cannot disturb it. Only a repaint made within RightView itself
    // would show.
    QCOMPARE(view.paints, paints);
    QCOMPARE(view.ZoomFactor(), 1.0f);
}

// Each move through the view's own way in, in the view's size.
void TestObjectGL::shownViewSaysWhatMovedSincePreset()
{
    view.resizeTo(400, 300);
    view.TopView();
    QCOMPARE(view.ShownView(), QStringLiteral("Top view"));
    turnWheel(&view, 120);
    view.PanStep(1, 0);
    view.TurnStep(0, 1);
    // The words come in a fixed order, turned, panned, zoomed, although the moves above were made
    // in the reverse one.
    QCOMPARE(view.ShownView(), QStringLiteral("Top view, turned, panned and zoomed"));
}

void TestObjectGL::metaObjectMethods()
{
    const QMetaObject *meta = view.metaObject();
    // CountingView reports its base class's name, which holds only while it has no Q_OBJECT of its
    // own. Adding the macro there would also shift the method offset used below.
    QCOMPARE(QByteArray(meta->className()), QByteArray("ObjectOpenGL"));
    // moc lists signals before slots, each in declaration order, so reordering, renaming or adding
    // a signal or slot in the class means changing this list too.
    const QByteArrayList expected = {
        "xRotationChanged(int)", "yRotationChanged(int)", "zRotationChanged(int)",
        "FrontView()", "RearView()", "LeftView()", "RightView()", "TopView()",
        "BottomView()", "IsometricView()", "SetXRotation(int)", "SetYRotation(int)",
        "SetZRotation(int)"};
    // Methods below methodOffset() are inherited from Qt's classes; the difference counts only
    // those ObjectOpenGL adds.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), int(expected.size()));
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        QCOMPARE(method.methodSignature(), expected.at(i));
        // The first three entries are the signals, so the index alone tells the kind expected.
        QCOMPARE(method.methodType(), i < 3 ? QMetaMethod::Signal : QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Public);
        if (method.parameterCount() == 1)
            QCOMPARE(method.parameterNames().at(0), QByteArray("angle"));
    }
    // Equal count and offset mean that the class adds no properties, and likewise no enumerators,
    // to those it inherits.
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
}

// Supplies main(), with the application object that the view needs. The moc include after it is
// required because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(TestObjectGL)
#include "tst_objectgl.moc"
