#include "mainwindow.h"

#include "aboutinfo.h"
#include "accessibleview.h"
#include "earlykeys.h"
#include "iconicwatch.h"
#include "objectgl.h"
#ifdef MORVELLA_SPACENAV
#include "spacenavigation.h"
#endif
#include "startup.h"
#include "unmanagedfocus.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <numeric>
#include <utility>

static constexpr int RedrawInterval = 25; // milliseconds: 40 frames a second
// The widest strip the view leaves at its right and bottom to be whole in device pixels.
static constexpr int MaxUnevenPixels = 3;

// The largest size within area that is a whole number of device pixels at ratio, or area
// itself where that would leave more than MaxUnevenPixels. A compositor places a Wayland
// subsurface by rounding its edges' positions (wlroots: round((y + h) * s) - round(y * s)
// rows): where the view's size in device pixels is not whole, the rows it gets differ from
// its buffer's at some positions of the window, and the whole view is resampled.
static QSize WholeInDevicePixels(QSize area, qreal ratio)
{
    // Fractional scales are 120ths (Wayland's fractional-scale protocol).
    const int scale = qRound(ratio * 120);
    const int step = scale > 0 ? 120 / std::gcd(scale, 120) : 1;
    if (step - 1 > MaxUnevenPixels)
        return area;
    return QSize(area.width() - area.width() % step, area.height() - area.height() % step);
}

// The largest view, in logical pixels, whose buffer at ratio is within the driver's
// largest (device pixels; empty where unknown). Past it llvmpipe crashes drawing.
static QSize DrawableSize(QSize maxBuffer, qreal ratio)
{
    if (maxBuffer.isEmpty() || ratio <= 0)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return QSize(int(maxBuffer.width() / ratio), int(maxBuffer.height() / ratio));
}

// In its keyboard navigation the menu bar has the focus and an entry highlighted; it then
// keeps the plain keys from the window's shortcuts, not the Ctrl or Alt ones.
static bool IsMenuBarNavigationKey(const QMenuBar *bar, const QKeyEvent *key)
{
    return bar->hasFocus() && bar->activeAction()
           && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

static bool IsKeyPress(const QEvent *event)
{
    return event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
}

static bool IsAltAlone(const QKeyEvent *key)
{
    return key->key() == Qt::Key_Alt && key->modifiers() == Qt::AltModifier;
}

MainWindow::MainWindow(QWidget *parent, int w, int h)
    : QMainWindow(parent)
{
    resize(w, h);
    setWindowTitle(QStringLiteral("Object viewer"));

    centralWidget = new QWidget(this);
    gridLayoutWidget = new QWidget(centralWidget);
    gridLayoutWidget->setGeometry(QRect(0, 0, width(), height()));
    gridLayout = new QGridLayout(gridLayoutWidget);
    // The view fills the central area edge to edge, but for the strip it may leave to be
    // whole in device pixels, which shows the scene's background.
    gridLayout->setContentsMargins(0, 0, 0, 0);

    Object_GL = new ObjectOpenGL;
    Object_GL->setObjectName(QStringLiteral("ObjectOpenGL"));
    // The container owns the view and must have a parent from the start.
    Object_GL_Container = QWidget::createWindowContainer(Object_GL, gridLayoutWidget);
    Object_GL_Container->setObjectName(QStringLiteral("ObjectOpenGLContainer"));
    Object_GL_Container->setGeometry(QRect(0, 0, width(), height()));
    gridLayout->addWidget(Object_GL_Container, 0, 0, 1, 1);
    centralWidget->setAutoFillBackground(true);
    QPalette background = centralWidget->palette();
    background.setColor(QPalette::Window, Object_GL->BackgroundColor());
    centralWidget->setPalette(background);
    // Tab and a click reach the view; the container hands the keyboard on to it.
    Object_GL_Container->setFocusPolicy(Qt::StrongFocus);
    AccessibleView::Attach(Object_GL_Container, Object_GL);

    setCentralWidget(centralWidget);
    BuildMenus();
    BuildKeys();
    // A shortcut typed before Qt has made the window active (see EarlyKeys) still works.
    new EarlyKeys(this);
#ifdef MORVELLA_SPACENAV
    // A six-axis cap through spacenavd, whenever the daemon runs.
    new SpaceNavigation(this, Object_GL);
#endif
    // A window manager gives the keyboard to the top-level window, where no widget takes
    // it when the view's window had it last: it goes on to the view. So does a return
    // that waited for the keyboard to come back from a popup's grab.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        if (window && (FocusReturnPending
                       || (window == windowHandle() && !QApplication::focusWidget())))
            ReturnFocusToViewLater();
    });

    // Owned by the window so that it goes with it rather than outliving it unreachable.
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MainWindow::onTimer_UpdateDisplay);
    timer->start(RedrawInterval);
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildMenus()
{
    struct ViewEntry {
        const char *text;
        const char *shortcut;
        void (ObjectOpenGL::*slot)();
        bool separatorBefore;
    };
    static const ViewEntry ViewEntries[] = {
        {"Front view", QT_TR_NOOP("Ctrl+f"), &ObjectOpenGL::FrontView, false},
        {"Rear view", QT_TR_NOOP("Ctrl+e"), &ObjectOpenGL::RearView, false},
        {"Left view", QT_TR_NOOP("Ctrl+l"), &ObjectOpenGL::LeftView, false},
        {"Right view", QT_TR_NOOP("Ctrl+r"), &ObjectOpenGL::RightView, false},
        {"Top view", QT_TR_NOOP("Ctrl+t"), &ObjectOpenGL::TopView, false},
        {"Bottom view", QT_TR_NOOP("Ctrl+b"), &ObjectOpenGL::BottomView, false},
        {"Isometric", QT_TR_NOOP("Ctrl+i"), &ObjectOpenGL::IsometricView, true},
    };

    // The actions keep Qt's window-wide shortcut context: while the GL view has the focus
    // QApplication::focusWidget() is null, so widget-scoped shortcuts would never fire.
    QMenu *fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu->addSeparator();
    QAction *quit = fileMenu->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(tr("Ctrl+Q")));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    QMenu *viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
    for (const ViewEntry &entry : ViewEntries) {
        if (entry.separatorBefore)
            viewMenu->addSeparator();
        QAction *action = viewMenu->addAction(QString::fromLatin1(entry.text));
        action->setShortcut(QKeySequence(tr(entry.shortcut)));
        connect(action, &QAction::triggered, Object_GL, entry.slot);
    }

    QMenu *helpMenu = menuBar()->addMenu(QStringLiteral("?"));
    // Read out as what it is; the title shown stays the same.
    helpMenu->setAccessibleName(QStringLiteral("Help"));
    QAction *about = helpMenu->addAction(QStringLiteral("About Tarnwick"));
    // Queued: the modal box runs an event loop of its own, and whoever triggered the entry
    // (a screen reader's or test tool's D-Bus call to press it) would wait for its reply
    // until the box is closed.
    connect(about, &QAction::triggered, this, &MainWindow::handleAbout, Qt::QueuedConnection);

    for (QMenu *menu : {fileMenu, viewMenu, helpMenu}) {
        connect(menu, &QMenu::aboutToHide, this, &MainWindow::ReturnFocusToViewLater);
        menu->installEventFilter(this);
    }
}

void MainWindow::ReturnFocusToViewLater()
{
    // Once the event that closed a menu, or ended the menu bar's navigation, is handled:
    // then it is known whether another menu opened or a box took the keyboard. Not when
    // the program lost the keyboard to another: that closes its menus too. Until done, the
    // next window of the program's to take the keyboard tries again.
    FocusReturnPending = true;
    QTimer::singleShot(0, this, [this] {
        if (QGuiApplication::focusWindow())
            ReturnFocusToView();
    });
}

// The menu bar gives the keyboard back to the widget that had it before its navigation
// began, and to none when the view had it: the view's window is not a widget. Menus opened
// with the mouse may leave the keyboard with the view, and a screen reader on the menu.
void MainWindow::ReturnFocusToView()
{
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()
        || menuBar()->activeAction())
        return;
    FocusReturnPending = false;
    // Nothing of the program's has the keyboard once a box closes with no window manager
    // to give it back.
    if (!QGuiApplication::focusWindow()) {
        Object_GL->requestActivate();
        return;
    }
    if (QGuiApplication::focusWindow() != Object_GL && !Object_GL_Container->hasFocus()) {
        // The container hands the keyboard on to the view's window as it takes it. Where
        // the X server refuses that (a window manager's later focus time wins), the
        // container keeps it, a widget of the window, and the window's keys work on.
        // Either way Qt reports the focus.
        Object_GL_Container->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The view, or its container, had the keyboard all along: a screen reader still on the
    // menu must hear that it is back.
    QAccessibleEvent focus(Object_GL_Container, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

// Keys that move the camera as the mouse does, and F11 for full screen; window-wide, like
// the menus' shortcuts, and, like them, not while a menu or the about box has the keys.
void MainWindow::BuildKeys()
{
    AddKey(Qt::Key_Left, [](ObjectOpenGL *view) { view->TurnStep(-1, 0); });
    AddKey(Qt::Key_Right, [](ObjectOpenGL *view) { view->TurnStep(1, 0); });
    AddKey(Qt::Key_Up, [](ObjectOpenGL *view) { view->TurnStep(0, -1); });
    AddKey(Qt::Key_Down, [](ObjectOpenGL *view) { view->TurnStep(0, 1); });
    AddKey(Qt::SHIFT | Qt::Key_Left, [](ObjectOpenGL *view) { view->PanStep(-1, 0); });
    AddKey(Qt::SHIFT | Qt::Key_Right, [](ObjectOpenGL *view) { view->PanStep(1, 0); });
    AddKey(Qt::SHIFT | Qt::Key_Up, [](ObjectOpenGL *view) { view->PanStep(0, -1); });
    AddKey(Qt::SHIFT | Qt::Key_Down, [](ObjectOpenGL *view) { view->PanStep(0, 1); });
    // The keypad's own, too: not every Qt falls back from a keypad key to the plain one.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal),
                                     QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)})
        AddKey(keys, [](ObjectOpenGL *view) { view->ZoomStep(1); });
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Minus),
                                     QKeySequence(Qt::KeypadModifier | Qt::Key_Minus)})
        AddKey(keys, [](ObjectOpenGL *view) { view->ZoomStep(-1); });

    auto *fullScreen = new QShortcut(Qt::Key_F11, this);
    connect(fullScreen, &QShortcut::activated, this,
            [this] { setWindowState(windowState() ^ Qt::WindowFullScreen); });
    // In the menu bar's keyboard navigation (Alt, then arrows) its keys are its own.
    menuBar()->installEventFilter(this);
    Object_GL->installEventFilter(this);
}

void MainWindow::AddKey(const QKeySequence &keys, void (*action)(ObjectOpenGL *))
{
    auto *shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, Object_GL, [view = Object_GL, action] { action(view); });
}

void MainWindow::resizeEvent(QResizeEvent *)
{
    LayOutView();
}

bool MainWindow::event(QEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // Moved to an output of another scale.
    if (event->type() == QEvent::DevicePixelRatioChange)
        LayOutView();
#endif
    return QMainWindow::event(event);
}

void MainWindow::LayOutView()
{
    // The central widget has its new size already: its layout saw the event first.
    const QSize area = centralWidget->size();
    const QSize drawable =
        area.boundedTo(DrawableSize(ObjectOpenGL::MaxBufferSize(), devicePixelRatio()));
    const QSize view = WholeInDevicePixels(drawable, devicePixelRatio());
    gridLayout->setContentsMargins(0, 0, area.width() - view.width(),
                                   area.height() - view.height());
    Object_GL_Container->resize(view);
    gridLayoutWidget->setGeometry(QRect(QPoint(), area));
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    WatchIconic();
    UnmanagedFocus::TakeWhereNoWindowManager(windowHandle());
    if (!windowHandle() || QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
#if QT_VERSION < QT_VERSION_CHECK(6, 9, 0)
    // Before Qt 6.9 the view's Wayland subsurface misses exposes that its parent gets: it
    // is told of every expose of this window (see ExposeView).
    exposedSinceShown = false;
    windowHandle()->installEventFilter(this);
#endif
    screenScale = windowHandle()->screen()->devicePixelRatio();
}

// Called at every tick: Qt tells no window of a new scale of its screen, and under GNOME's
// default (physical) layout the screen's geometry stays as it was, so no signal says it.
void MainWindow::FollowScreenScale()
{
    if (screenScale == 0 || !windowHandle()->screen())
        return;
    const qreal scale = windowHandle()->screen()->devicePixelRatio();
    if (qFuzzyCompare(scale, screenScale))
        return;
    screenScale = scale;
    RescaleView();
}

// A compositor that changes the scale of the output a window is on (GNOME's display
// settings, sway's output scale) says so with wl_output's scale and done events. Qt's
// Wayland client takes the new scale into the screen, whose logical geometry changes with
// it, but into a window only as it enters another output (QWaylandWindow::
// handleScreensChanged), or where the compositor says the surface's own scale
// (fractional-scale-v1, wl_surface.preferred_buffer_scale; Qt 6.5 and later). The view,
// made again, takes the screen's scale.
void MainWindow::RescaleView()
{
    const qreal view = Object_GL->devicePixelRatio();
    const qreal screen = windowHandle()->screen()->devicePixelRatio();
    // Where the compositor says a fractional scale, the screen has the next whole one.
    if (qFuzzyCompare(view, screen) || qFuzzyCompare(std::ceil(view), screen))
        return;
    CommitAfterViewFrame();
    Object_GL->destroy();
    Object_GL->setVisible(true);
}

// A compositor shows the view's subsurface, where it sits, only from the first commit of
// this window's surface after the view's own has a frame; nothing else may commit this one
// for a long time. A synchronous repaint once the view has swapped a frame commits it then,
// however late that frame comes.
void MainWindow::CommitAfterViewFrame()
{
    connect(Object_GL, &QOpenGLWindow::frameSwapped, this, [this] { repaint(); },
            Qt::SingleShotConnection);
}

#if QT_VERSION < QT_VERSION_CHECK(6, 9, 0)
// Qt's Wayland client counts a subsurface exposed only while its parent is, yet before 6.9
// sends it no expose when the parent becomes exposed. Before Qt 6.7 a subsurface made
// before its parent was shown gets none at all (QTBUG-119882). And once both windows have
// missed a frame callback for 100 ms, as a minimised window or one on another workspace
// does under GNOME, the view's callback, if answered before this window's, re-exposes
// nothing (QWaylandWindow::doHandleFrameCallback: its parent is still unexposed), and the
// view paints nothing until the next configure. Showing it again while this window is
// exposed gives it its expose (QWaylandWindow::setGeometry, from setVisible).
void MainWindow::ExposeView()
{
    if (!windowHandle() || !windowHandle()->isExposed())
        return;
    const bool first = !std::exchange(exposedSinceShown, true);
    const bool missed = Object_GL->isVisible() && !Object_GL->isExposed();
    if (first || missed)
        CommitAfterViewFrame();
    if (!missed)
        return;
    Object_GL->setVisible(false);
    Object_GL->setVisible(true);
}
#endif

// An X11 window the window manager has iconified but left mapped, as mutter leaves one on
// another workspace, costs nothing either, and shows a current frame at once when shown.
void MainWindow::WatchIconic()
{
    if (iconicWatch || !windowHandle())
        return;
    iconicWatch = new IconicWatch(windowHandle(), this);
    connect(iconicWatch, &IconicWatch::IconicChanged, this, [this](bool iconic) {
        if (!iconic)
            Object_GL->updateGL();
    });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!Startup::EndsWithWindowsShown()) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The one window closing ends the program, however it is asked (Quit closes all
    // windows first); hiding it would destroy its Wayland surfaces while their frame
    // callbacks may be under way.
    Startup::EndNow(0);
}

// Escape closes a menu and leaves the menu bar in its navigation, with the keyboard; a key
// typed before the program has handled that reaches the window the X server gave it to
// then: the closed menu's, whose grab was not yet released, or the view's, which has the
// keyboard between the release and the menu bar's window taking it. It is the menu bar's.
bool MainWindow::IsMenuBarKeyElsewhere(QObject *watched, QEvent *event) const
{
    if (!IsKeyPress(event))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Alt is the menu bar's through its own filter of the application's events.
    if (key->key() == Qt::Key_Alt || !IsMenuBarNavigationKey(menuBar(), key))
        return false;
    const auto *menu = qobject_cast<QMenu *>(watched);
    return watched == Object_GL || (menu && !menu->isVisible());
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (IsMenuBarKeyElsewhere(watched, event)) {
        QCoreApplication::sendEvent(menuBar(), event);
        return true;
    }
    if (watched == menuBar() && event->type() == QEvent::ShortcutOverride
        && IsMenuBarNavigationKey(menuBar(), static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    // A key of the menu bar's navigation (Escape, Alt again, Return) may end it.
    if (watched == menuBar() && event->type() == QEvent::KeyPress && menuBar()->hasFocus())
        ReturnFocusToViewLater();
    // The menu bar learns of Alt alone from the keys sent to the widgets of its window;
    // the view's window is none of them. Once told, it watches the release itself.
    if (watched == Object_GL && event->type() == QEvent::ShortcutOverride
        && IsAltAlone(static_cast<QKeyEvent *>(event)))
        QCoreApplication::sendEvent(this, event);
#if QT_VERSION < QT_VERSION_CHECK(6, 9, 0)
    // After this expose has been handled, and the view's own with it, not within it.
    if (event->type() == QEvent::Expose && watched == windowHandle())
        QTimer::singleShot(0, this, &MainWindow::ExposeView);
#endif
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Some window managers (GNOME's) keep a minimised window mapped and exposed; its view
    // stops painting meanwhile, and shows a current frame at once when restored.
    if (event->type() == QEvent::WindowStateChange && !isMinimized()
        && (static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowMinimized))
        Object_GL->updateGL();
    // Activated again after a restore or a return to its workspace, the window may have
    // nothing focused: the view's window had the keyboard (its container cleared the
    // widgets' focus) when the window lost it. The keys go to the view again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()
        && QGuiApplication::focusWindow() != Object_GL && !QApplication::focusWidget())
        ReturnFocusToView();
}

void MainWindow::onTimer_UpdateDisplay()
{
    if (isMinimized() || (iconicWatch && iconicWatch->IsIconic()))
        return;
    FollowScreenScale();
    Object_GL->updateGL();
}

void MainWindow::handleAbout()
{
    const auto text = [](const char *value) { return QString::fromUtf8(value).toHtmlEscaped(); };
    const QString message =
        QStringLiteral("<H2>Morvella</H2>2011<BR>")
        + QStringLiteral("Supported by the %1 project (%2)<BR>")
              .arg(text(AboutInfo::Project), text(AboutInfo::Programme))
        + QStringLiteral("%1 (%2,%3)<BR>")
              .arg(text(AboutInfo::Institution), text(AboutInfo::Country),
                   text(AboutInfo::Continent))
        + QStringLiteral("Designed by %1 <BR>").arg(text(AboutInfo::Designer))
        + QStringLiteral(" Contact: %1. ").arg(text(AboutInfo::Contact));
    QMessageBox::information(this, QStringLiteral("About Morvella"), message, QMessageBox::Ok,
                             QMessageBox::NoButton);
    ReturnFocusToView();
}
