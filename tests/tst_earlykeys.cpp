// Keys that reach the window before it is active: held, and delivered once it is.
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

class TestEarlyKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void shortcutBeforeActivationFiresOnceActive();
    void keysOfAWindowNeverActivatedGoNowhere();

private:
    static void showExposed(QWidget &window);
    static QAction *entry(const QWidget &window, const QString &text);
    static void activate(QWidget &window);
    static void typeCtrlF(QWidget &window);

    // Holds the window manager's selection: as under a window manager that activates a
    // window only later, the viewer leaves the keyboard to it.
    QWindow windowManager;
};

void TestEarlyKeys::initTestCase()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(x11);
    windowManager.create();
    xcb_connection_t *connection = x11->connection();
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 5, "WM_S0"), nullptr);
    QVERIFY(atom);
    xcb_set_selection_owner(connection, xcb_window_t(windowManager.winId()), atom->atom,
                            XCB_CURRENT_TIME);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void TestEarlyKeys::init()
{
    // The last test's window is gone, and with it the keyboard.
    QTRY_VERIFY(!QGuiApplication::focusWindow());
}

void TestEarlyKeys::showExposed(QWidget &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

QAction *TestEarlyKeys::entry(const QWidget &window, const QString &text)
{
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

void TestEarlyKeys::activate(QWidget &window)
{
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// As the window system delivers it: to the window, before any shortcut is matched.
void TestEarlyKeys::typeCtrlF(QWidget &window)
{
    QTest::keyClick(window.windowHandle(), Qt::Key_F, Qt::ControlModifier);
}

void TestEarlyKeys::shortcutBeforeActivationFiresOnceActive()
{
    MainWindow window(nullptr, 1000, 400);
    QSignalSpy front(entry(window, QStringLiteral("Front view")), &QAction::triggered);
    showExposed(window);
    // Without a window manager nothing activates it.
    QVERIFY(!QGuiApplication::focusWindow());

    typeCtrlF(window);
    QCOMPARE(front.count(), 0);
    activate(window);
    QCOMPARE(front.count(), 1);

    // Never again: not at the next activation, nor with the next key.
    QWidget other;
    showExposed(other);
    activate(other);
    activate(window);
    QCOMPARE(front.count(), 1);
    typeCtrlF(window);
    QCOMPARE(front.count(), 2);
}

void TestEarlyKeys::keysOfAWindowNeverActivatedGoNowhere()
{
    MainWindow window(nullptr, 1000, 400);
    QSignalSpy front(entry(window, QStringLiteral("Front view")), &QAction::triggered);
    QWidget other;
    showExposed(window);
    showExposed(other);
    QVERIFY(!QGuiApplication::focusWindow());

    typeCtrlF(window);
    // The keyboard went on to another window before this one was activated.
    activate(other);
    activate(window);
    QCOMPARE(front.count(), 0);
}

QTEST_MAIN(TestEarlyKeys)
#include "tst_earlykeys.moc"
