// The main window: layout, redraw timer, menus with their shortcuts, and the about box.
#include "aboutinfo.h"
#include "mainwindow.h"
#include "objectgl.h"
#include "serverevents.h"
#include "testviews.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The events a screen reader gets need its bus: test_accessibility has them.
static QString accessibleText(QAccessibleInterface *iface)
{
    QAccessibleTextInterface *text = iface->textInterface();
    return text->text(0, text->characterCount());
}

// Reads each modal message box as it opens, with seen, and closes it with its Ok: polled
// from the event loop that the box runs of its own.
class BoxCloser
{
public:
    explicit BoxCloser(std::function<void(const QMessageBox &)> seen)
    {
        QObject::connect(&poll, &QTimer::timeout, &poll, [seen = std::move(seen)] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen(*box);
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(10);
    }

private:
    QTimer poll;
};

// Long enough for a loaded machine; the timer shows a change within 25 ms.
static constexpr int ChangeShown = 30000;

class TestMainWindow : public QObject
{
    Q_OBJECT

public:
    static void initMain();

private slots:
    void initTestCase();
    void titleAndSize();
    void viewFillsCentralAreaAfterResize_data();
    void viewFillsCentralAreaAfterResize();
    void timerRepaintsFortyTimesASecond();
    void minimisedWindowPaintsNothingUntilRestored();
    void iconicWindowPaintsNothingUntilNormal();
    void metaObjectSlots();
    void menuStructure();
    void shortcutsApplyPresetViews_data();
    void shortcutsApplyPresetViews();
    void aboutBox();
    void aboutEntryAnswersAtOnce();
    void helpMenuIsReadAsHelp();
    void viewIsANamedFocusableCanvas();
    void viewFocusIsTheContainers();
    void keyTypedAheadOfTheMenuBarReachesIt();
    void viewTextSaysWhatIsShown();
    // Last: quitting closes the window.
    void quitShortcutQuits();

private:
    // MainWindow's member of that name hides the accessor.
    QWidget *central() const { return static_cast<const QMainWindow &>(window).centralWidget(); }
    QWidget *container() const { return window.findChild<QWidget *>("ObjectOpenGLContainer"); }

    MainWindow window{nullptr, 1000, 400};
    ObjectOpenGL *view = nullptr;
};

// Qt reads what the window manager supports once, as it connects: here what mutter says
// under Xwayland. Qt takes an iconic window for minimised unless the window manager
// supports _NET_WM_STATE_HIDDEN, which it asks with the flag's value, 0x100, for the atom
// (QXcbWindow::handlePropertyNotifyEvent): atom 256, there _NET_WM_STATE_FULLSCREEN, which
// mutter lists. Both answer yes here.
void TestMainWindow::initMain()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const Atom supported[] = {XInternAtom(display, "_NET_WM_STATE", False),
                              XInternAtom(display, "_NET_WM_STATE_HIDDEN", False), 256};
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(supported), 3);
    XCloseDisplay(display);
}

void TestMainWindow::initTestCase()
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    view = findView();
    QVERIFY(view);
    QVERIFY(container());
    QTRY_VERIFY(view->isExposed());
    // Without a window manager nothing activates the window for us.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

void TestMainWindow::titleAndSize()
{
    QCOMPARE(window.windowTitle(), QStringLiteral("Object viewer"));
    QCOMPARE(window.size(), QSize(1000, 400));
    QCOMPARE(container()->parentWidget()->parentWidget(), central());
}

void TestMainWindow::viewFillsCentralAreaAfterResize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("smaller") << QSize(640, 300);
    QTest::newRow("larger") << QSize(1400, 900);
    QTest::newRow("back") << QSize(1000, 400);
}

void TestMainWindow::viewFillsCentralAreaAfterResize()
{
    QFETCH(QSize, size);
    window.resize(size);
    QTRY_COMPARE(window.size(), size);
    const QWidget *area = central();
    QCOMPARE(container()->parentWidget()->geometry(), QRect(QPoint(0, 0), area->size()));
    QCOMPARE(container()->geometry(), QRect(QPoint(0, 0), area->size()));
    QCOMPARE(area->y() + area->height(), size.height());
    QTRY_COMPARE(view->ViewSize(), area->size());
}

void TestMainWindow::timerRepaintsFortyTimesASecond()
{
    const QList<QTimer *> timers = window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(timers.size(), 1);
    QVERIFY(timers.first()->isActive());
    QVERIFY(!timers.first()->isSingleShot());
    QCOMPARE(timers.first()->interval(), 25);
    // Nothing but the timer paints the idle view: its frames keep coming.
    QSignalSpy frames(view, &QOpenGLWindow::frameSwapped);
    QTRY_VERIFY(frames.count() >= 10);
}

void TestMainWindow::minimisedWindowPaintsNothingUntilRestored()
{
    // What earlier tests left for the window to paint, painted first.
    QVERIFY(ServerEvents::handleAllSentSoFar(view));
    // Without a window manager the window stays mapped and exposed, as GNOME keeps it.
    // Minimising hides the window's children, the view among them; the window's next
    // expose shows them again. One round of the server's events takes in the hide and that
    // expose, a second the view's own map and expose, and the frame Qt paints for it.
    window.setWindowState(Qt::WindowMinimized);
    QVERIFY(ServerEvents::handleAllSentSoFar(view));
    QVERIFY(ServerEvents::handleAllSentSoFar(view));
    QVERIFY(window.isMinimized());
    QVERIFY(view->isExposed());
    QSignalSpy frames(view, &QOpenGLWindow::frameSwapped);
    // Ticks of the timer, each of which paints a shown window at once, and then what
    // they may have left for the server's events.
    QSignalSpy ticks(window.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly),
                     &QTimer::timeout);
    QTRY_VERIFY(ticks.count() >= 10);
    QVERIFY(ServerEvents::handleAllSentSoFar(view));
    QCOMPARE(frames.count(), 0);
    window.setWindowState(Qt::WindowNoState);
    // A current frame at once, then the timer's again.
    QCOMPARE(frames.count(), 1);
    QTRY_VERIFY(frames.count() >= 4);
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// ICCCM's WM_STATE, as a window manager sets it on a top-level window: 1 normal, 3 iconic.
static void setWmState(QWindow *window, long state)
{
    Display *display = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const long value[] = {state, None};
    XChangeProperty(display, window->winId(), wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(value), 2);
    XFlush(display);
}

// mutter keeps a window on another workspace mapped and marks it iconic in WM_STATE only,
// without _NET_WM_STATE_HIDDEN, which it supports: Qt does not count that window minimised.
void TestMainWindow::iconicWindowPaintsNothingUntilNormal()
{
    setWmState(window.windowHandle(), 3);
    QVERIFY(ServerEvents::handleAllSentSoFar(view));
    QVERIFY(!window.isMinimized());
    QVERIFY(view->isExposed());
    QSignalSpy frames(view, &QOpenGLWindow::frameSwapped);
    QSignalSpy ticks(window.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly),
                     &QTimer::timeout);
    QTRY_VERIFY(ticks.count() >= 10);
    QVERIFY(ServerEvents::handleAllSentSoFar(view));
    QCOMPARE(frames.count(), 0);

    setWmState(window.windowHandle(), 1);
    QVERIFY(ServerEvents::handleAllSentSoFar(view));
    QVERIFY(frames.count() >= 1);
    QTRY_VERIFY(frames.count() >= 4);
}

void TestMainWindow::metaObjectSlots()
{
    const QMetaObject *meta = window.metaObject();
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 2);
    const QMetaMethod timer = meta->method(meta->methodOffset());
    const QMetaMethod about = meta->method(meta->methodOffset() + 1);
    QCOMPARE(timer.methodSignature(), QByteArray("onTimer_UpdateDisplay()"));
    QCOMPARE(about.methodSignature(), QByteArray("handleAbout()"));
    QCOMPARE(timer.access(), QMetaMethod::Protected);
    QCOMPARE(about.access(), QMetaMethod::Protected);
}

void TestMainWindow::menuStructure()
{
    // Title, then "text|shortcut" for each entry, "-" for a separator.
    const QList<QStringList> expected = {
        {"&File", "-", "Quit|Ctrl+Q"},
        {"&View", "Front view|Ctrl+F", "Rear view|Ctrl+E", "Left view|Ctrl+L",
         "Right view|Ctrl+R", "Top view|Ctrl+T", "Bottom view|Ctrl+B", "-",
         "Isometric|Ctrl+I"},
        {"?", "About Tarnwick|"},
    };
    QList<QStringList> actual;
    for (QAction *menuAction : window.menuBar()->actions()) {
        QStringList entries = {menuAction->text()};
        for (QAction *action : menuAction->menu()->actions())
            entries << (action->isSeparator()
                            ? QStringLiteral("-")
                            : action->text() + QLatin1Char('|') + action->shortcut().toString());
        actual << entries;
    }
    QCOMPARE(actual, expected);
}

void TestMainWindow::shortcutsApplyPresetViews_data()
{
    QTest::addColumn<bool>("menuBarFocused");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    for (bool menuBar : {false, true}) {
        const char *where = menuBar ? "menu bar" : "view";
        // From a view that none of them is, so each one changes the angles.
        QTest::addRow("Ctrl+F front, %s", where) << menuBar << int(Qt::Key_F) << 0 << 0;
        QTest::addRow("Ctrl+E rear, %s", where) << menuBar << int(Qt::Key_E) << 0 << 2880;
        QTest::addRow("Ctrl+L left, %s", where) << menuBar << int(Qt::Key_L) << 0 << 1440;
        QTest::addRow("Ctrl+R right, %s", where) << menuBar << int(Qt::Key_R) << 0 << 4320;
        QTest::addRow("Ctrl+T top, %s", where) << menuBar << int(Qt::Key_T) << 4320 << 0;
        QTest::addRow("Ctrl+B bottom, %s", where) << menuBar << int(Qt::Key_B) << 1440 << 0;
        QTest::addRow("Ctrl+I isometric, %s", where) << menuBar << int(Qt::Key_I) << 5040 << 5040;
    }
}

void TestMainWindow::shortcutsApplyPresetViews()
{
    QFETCH(bool, menuBarFocused);
    QFETCH(int, key);
    QFETCH(int, x);
    QFETCH(int, y);
    // Key events go to the window that has the keyboard focus: the view's own while the
    // user works in it.
    QWindow *focused = view;
    if (menuBarFocused) {
        focused = window.windowHandle();
        focused->requestActivate();
        window.menuBar()->setFocus();
        QTRY_VERIFY(window.menuBar()->hasFocus());
    } else {
        view->requestActivate();
    }
    QTRY_COMPARE(QGuiApplication::focusWindow(), focused);
    view->SetXRotation(11);
    view->SetYRotation(22);
    view->SetZRotation(33);
    QTest::keyClick(focused, Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(view->XRotation(), x);
    QCOMPARE(view->YRotation(), y);
    QCOMPARE(view->ZRotation(), 0);
}

void TestMainWindow::quitShortcutQuits()
{
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    view->requestActivate();
    QTRY_COMPARE(QGuiApplication::focusWindow(), view);
    QTimer::singleShot(0, this, [this] { QTest::keyClick(view, Qt::Key_Q, Qt::ControlModifier); });
    // Only a fault waits this long.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TestMainWindow::aboutBox()
{
    QString title, text;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    QWidget *parent = nullptr;
    const BoxCloser closer([&](const QMessageBox &box) {
        title = box.windowTitle();
        text = box.text();
        buttons = box.standardButtons();
        modal = box.isModal();
        parent = box.parentWidget();
    });
    // Returns once the box is closed.
    QVERIFY(QMetaObject::invokeMethod(&window, "handleAbout"));
    QCOMPARE(title, QStringLiteral("About Morvella"));
    const QString expected =
        QStringLiteral("<H2>Morvella</H2>2011<BR>Supported by the %1 project (%2)<BR>"
                       "%3 (%4,%5)<BR>Designed by %6 <BR> Contact: %7. ")
            .arg(QString::fromUtf8(AboutInfo::Project), QString::fromUtf8(AboutInfo::Programme),
                 QString::fromUtf8(AboutInfo::Institution), QString::fromUtf8(AboutInfo::Country),
                 QString::fromUtf8(AboutInfo::Continent), QString::fromUtf8(AboutInfo::Designer),
                 QString::fromUtf8(AboutInfo::Contact));
    QCOMPARE(text, expected);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
    QCOMPARE(parent, &window);
    // With no window manager to give the keyboard back, the program does.
    QTRY_COMPARE(QGuiApplication::focusWindow(), view);
}

void TestMainWindow::aboutEntryAnswersAtOnce()
{
    bool shown = false;
    const BoxCloser closer([&](const QMessageBox &box) {
        shown = box.isModal() && box.parentWidget() == &window
                && box.windowTitle() == QLatin1String("About Morvella");
    });
    QAction *about = window.menuBar()->actions().last()->menu()->actions().first();
    // Whoever pressed the entry (a screen reader's D-Bus call) has its answer before the
    // box runs its own event loop.
    about->trigger();
    QVERIFY(!QApplication::activeModalWidget());
    QTRY_VERIFY(shown);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTRY_COMPARE(QGuiApplication::focusWindow(), view);
}

void TestMainWindow::helpMenuIsReadAsHelp()
{
    QMenu *help = window.menuBar()->actions().last()->menu();
    QCOMPARE(help->title(), QStringLiteral("?"));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(help);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Help"));
}

void TestMainWindow::viewIsANamedFocusableCanvas()
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(container());
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Canvas);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("3D view"));
    const QString help = iface->text(QAccessible::Description);
    for (const char *keys : {"Arrow keys turn", "Shift with the arrow keys pans", "plus and minus zoom"})
        QVERIFY2(help.contains(QLatin1String(keys)), keys);
    QVERIFY(iface->state().focusable);
    QVERIFY(iface->textInterface());
    // In the tree where the widgets are: a child of the layout widget.
    QAccessibleInterface *parent = iface->parent();
    QVERIFY(parent);
    QCOMPARE(parent->object(), container()->parentWidget());
    QCOMPARE(parent->indexOfChild(iface), 0);
    QCOMPARE(container()->focusPolicy(), Qt::StrongFocus);
}

void TestMainWindow::viewFocusIsTheContainers()
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(container());
    window.windowHandle()->requestActivate();
    window.menuBar()->setFocus();
    QTRY_VERIFY(window.menuBar()->hasFocus());
    QTRY_COMPARE(QGuiApplication::focusWindow(), window.windowHandle());
    QVERIFY(!iface->state().focused);
    // The view's window has the keyboard: no widget has it before Qt 6.8, the container
    // from then on; the container reports the focus either way.
    view->requestActivate();
    QTRY_COMPARE(QGuiApplication::focusWindow(), view);
    QVERIFY(iface->state().focused);
}

// Escape closes a menu opened from the menu bar and leaves that in its navigation; the
// second one may reach the closed menu, whose keyboard grab the X server had not yet
// released. (One that reaches the view's window instead is test_accessibility's.)
void TestMainWindow::keyTypedAheadOfTheMenuBarReachesIt()
{
    QMenuBar *bar = window.menuBar();
    QAction *viewEntry = bar->actions().at(1);
    QMenu *menu = viewEntry->menu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(viewEntry).center());
    QTRY_VERIFY(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(bar->activeAction(), viewEntry);
    QVERIFY(bar->hasFocus());
    QTest::keyClick(menu, Qt::Key_Escape);
    QVERIFY(!bar->activeAction());
    QTRY_VERIFY(!bar->hasFocus());
    QVERIFY(!menu->isVisible());
}

void TestMainWindow::viewTextSaysWhatIsShown()
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(container());
    view->FrontView();
    view->TurnStep(1, 0);
    QTRY_COMPARE_WITH_TIMEOUT(accessibleText(iface), QStringLiteral("Front view, turned"),
                              ChangeShown);
    view->TopView();
    QTRY_COMPARE_WITH_TIMEOUT(accessibleText(iface), QStringLiteral("Top view"), ChangeShown);
    view->ZoomStep(1);
    QTRY_COMPARE_WITH_TIMEOUT(accessibleText(iface), QStringLiteral("Top view, zoomed"),
                              ChangeShown);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
