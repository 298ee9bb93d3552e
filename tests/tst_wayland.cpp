// The viewer under Qt's Wayland platform, on a headless compositor: the view inside its
// container is exposed and painted from the first frame, the picture is right, and input
// and shortcuts reach it.
#include "mainwindow.h"
#include "objectgl.h"
#include "scenepicture.h"
#include "testviews.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

using namespace ScenePicture;

namespace {

class GrabbingView : public ObjectOpenGL
{
public:
    QImage frame;
    int frames = 0;

protected:
    void paintGL() override
    {
        ObjectOpenGL::paintGL();
        frame = grabFramebuffer();
        ++frames;
    }
};

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mainWindowViewIsExposedAndPainted();
    void shortcutsReachTheView();
    void mouseReachesTheView();
    void viewMenuEntryAppliesItsView();
    void embeddedPictureIsRight();
    void noContextBeforeTheFirstExpose();

private:
    MainWindow window{nullptr, 1000, 400};
    ObjectOpenGL *view = nullptr;
};

void TestWayland::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    window.show();
    view = findView();
    QVERIFY(view);
    // Headless Weston has no seat: nothing gives the window the keyboard focus, and only
    // this setter, deprecated since Qt 6.5, makes it active all the same.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(&window);
    QT_WARNING_POP
}

void TestWayland::mainWindowViewIsExposedAndPainted()
{
    QSignalSpy frames(view, &QOpenGLWindow::frameSwapped);
    QTRY_VERIFY_WITH_TIMEOUT(view->isExposed(), 5000);
    // The timer keeps painting: several frames, not just the first.
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 5, 5000);
    // Exposed, so the rotation repaints synchronously (the test's environment keeps a late
    // frame callback from making it unexposed).
    QVERIFY(view->isExposed());
    const int before = frames.count();
    view->SetYRotation(view->YRotation() + 16);
    QCOMPARE(frames.count(), before + 1);
}

void TestWayland::shortcutsReachTheView()
{
    view->SetXRotation(11);
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(view->XRotation(), 0);
    QCOMPARE(view->YRotation(), 0);
    QTest::keyClick(window.windowHandle(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(view->XRotation(), 4320);
}

void TestWayland::mouseReachesTheView()
{
    view->FrontView();
    QTest::mousePress(view, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(view, QPoint(110, 100));
    QTest::mouseRelease(view, Qt::RightButton, Qt::NoModifier, QPoint(110, 100));
    QCOMPARE(view->YRotation(), 40);
}

void TestWayland::viewMenuEntryAppliesItsView()
{
    view->FrontView();
    QMenu *menu = window.menuBar()->actions().at(1)->menu();
    QCOMPARE(menu->title(), QStringLiteral("&View"));
    window.menuBar()->setActiveAction(window.menuBar()->actions().at(1));
    QTRY_VERIFY(menu->isVisible());
    QAction *top = menu->actions().at(4);
    QCOMPARE(top->text(), QStringLiteral("Top view"));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(top).center());
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(view->XRotation(), 4320);
}

void TestWayland::embeddedPictureIsRight()
{
    // The same embedding as the main window's, and its remedy for the missing expose,
    // with a view that keeps its last frame.
    QMainWindow host;
    host.resize(1000, 400);
    auto *grabbing = new GrabbingView;
    host.setCentralWidget(QWidget::createWindowContainer(grabbing, &host));
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    grabbing->setVisible(false);
    grabbing->setVisible(true);
    QTRY_VERIFY_WITH_TIMEOUT(grabbing->isExposed(), 5000);
    grabbing->FrontView();
    QTRY_VERIFY(grabbing->frames > 0);
    grabbing->updateGL();
    const QImage frame = grabbing->frame;
    const double s = grabbing->devicePixelRatio();
    QCOMPARE(frame.size(), grabbing->size() * s);
    QCOMPARE(QColor(frame.pixel(0, 0)), Background);
    const QRect red = boundsOf(frame, Red);
    QVERIFY(std::abs(red.left() - frame.width() / 2) <= 1 * s);
    QVERIFY(std::abs(red.width() - 0.25 * frame.height()) <= 2 * s);
    QCOMPARE(blobCentres(frame, Point).size(), 121);
}

// A context made current on the window makes its EGL surface, whose first buffer Mesa
// takes at once, at the scale known then. Before the first expose a compositor may not
// have said the window's fractional scale: the first frame would go into a buffer of
// another scale.
void TestWayland::noContextBeforeTheFirstExpose()
{
    QMainWindow host;
    host.resize(1000, 400);
    auto *grabbing = new GrabbingView;
    host.setCentralWidget(QWidget::createWindowContainer(grabbing, &host));
    // Showing sizes the view at once, before any event of the compositor's.
    host.show();
    QVERIFY(!grabbing->isExposed());
    QCOMPARE(grabbing->ViewSize(), QSize(-1, -1));
    QVERIFY(!grabbing->context());

    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // The remedy for the missing expose of Qt before 6.7 (see MainWindow).
    grabbing->setVisible(false);
    grabbing->setVisible(true);
    QTRY_VERIFY_WITH_TIMEOUT(grabbing->frames > 0, 5000);
    QVERIFY(grabbing->context());
    QCOMPARE(grabbing->ViewSize(), grabbing->size());
}

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"
