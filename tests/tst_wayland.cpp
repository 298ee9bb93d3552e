// The viewer under Qt's Wayland platform, on a headless compositor: the view inside its
// container is exposed and painted from the first frame, the picture is right, and input
// and shortcuts reach it.
#include "mainwindow.h"
#include "objectgl.h"
#include "scenepicture.h"
#include "testviews.h"
#include "waylandsurface.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ScenePicture;

namespace {

// The compositor's process: the peer of a new connection to its socket.
pid_t compositorProcess()
{
    const QByteArray path = qgetenv("XDG_RUNTIME_DIR") + '/' + qgetenv("WAYLAND_DISPLAY");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return 0;
    qstrcpy(address.sun_path, path.constData());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred peer = {};
    socklen_t length = sizeof(peer);
    const bool known = ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
                       && getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    ::close(socket);
    return known ? peer.pid : 0;
}

// The view of the main window whose top-level is window.
ObjectOpenGL *viewOf(QWindow *window)
{
    for (QWindow *candidate : QGuiApplication::allWindows())
        if (candidate->objectName() == QLatin1String("ObjectOpenGL")
            && candidate->parent(QWindow::IncludeTransients) == window)
            return qobject_cast<ObjectOpenGL *>(candidate);
    return nullptr;
}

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
    // Last: it hides the main window.
    void viewExposedWhenItsWindowIsExposedAgain();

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
    // The same embedding as the main window's, with its care of the Wayland surface, and a
    // view that keeps its frames.
    QMainWindow host;
    host.resize(1000, 400);
    auto *grabbing = new GrabbingView;
    host.setCentralWidget(QWidget::createWindowContainer(grabbing, &host));
    new WaylandSurface(&host, grabbing);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTRY_VERIFY_WITH_TIMEOUT(grabbing->isExposed(), 5000);
    grabbing->FrontView();
    QTRY_VERIFY(!grabbing->frames.isEmpty());
    grabbing->updateGL();
    const QImage frame = grabbing->frames.last();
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
    new WaylandSurface(&host, grabbing);
    // Showing sizes the view at once, before any event of the compositor's.
    host.show();
    QVERIFY(!grabbing->isExposed());
    QCOMPARE(grabbing->ViewSize(), QSize(-1, -1));
    QVERIFY(!grabbing->context());

    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTRY_VERIFY_WITH_TIMEOUT(!grabbing->frames.isEmpty(), 5000);
    QVERIFY(grabbing->context());
    QCOMPARE(grabbing->ViewSize(), grabbing->size());
}

// Qt marks a window unexposed once a frame callback is late, as GNOME sends none to a
// minimised window, and exposed again when it comes; before Qt 6.9 its subsurface, the
// view, is not told when its window is exposed again. Here the view's surface is made
// again while its window is unexposed (its own frame callback gone with the old one), as
// where the view's callback came before its window's: only its window's expose is left
// to expose it.
void TestWayland::viewExposedWhenItsWindowIsExposedAgain()
{
    // No view may draw while the compositor is stopped: once it has drawn into all its
    // buffers, Mesa waits for the compositor to release one.
    window.hide();
    const QByteArray timeout = qgetenv("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT");
    // Read as Qt makes a window's platform window, at its show.
    qputenv("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT", "50");
    MainWindow host(nullptr, 600, 300);
    host.show();
    qputenv("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT", timeout);
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    ObjectOpenGL *hostView = viewOf(host.windowHandle());
    QVERIFY(hostView);
    QTRY_VERIFY_WITH_TIMEOUT(hostView->isExposed(), 5000);

    QTimer *redraw = host.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(redraw);
    redraw->stop();
    const pid_t compositor = compositorProcess();
    QVERIFY(compositor > 0);
    QCOMPARE(kill(compositor, SIGSTOP), 0);
    auto resume = qScopeGuard([compositor] { kill(compositor, SIGCONT); });
    // A frame and its callback, which the stopped compositor does not answer.
    host.repaint();
    QTRY_VERIFY(!host.windowHandle()->isExposed());
    hostView->setVisible(false);
    hostView->setVisible(true);
    QTRY_VERIFY(!hostView->isExposed());
    resume.dismiss();
    QCOMPARE(kill(compositor, SIGCONT), 0);
    redraw->start();

    QTRY_VERIFY(host.windowHandle()->isExposed());
    QTRY_VERIFY_WITH_TIMEOUT(hostView->isExposed(), 10000);
    QSignalSpy frames(hostView, &QOpenGLWindow::frameSwapped);
    QTRY_VERIFY(frames.count() >= 3);
}

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"
