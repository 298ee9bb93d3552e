#include "mainwindow.h"

#include "aboutinfo.h"
#include "accessibleview.h"
#include "closewithoutteardown.h"
#include "earlykeys.h"
#include "entryfocushold.h"
#include "focusreturn.h"
#include "hiddenwatch.h"
#include "lostactivation.h"
#include "menubarkeys.h"
#include "objectgl.h"
#include "ratiowatch.h"
#ifdef MORVELLA_SPACENAV
#include "spacenavigation.h"
#endif
#include "viewgeometry.h"
#include "waylandsurface.h"

#include <QApplication>
#include <QGridLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QShortcut>
#include <QTimer>

static constexpr int RedrawInterval = 25; // milliseconds: 40 frames a second

MainWindow::MainWindow(QWidget *parent, int w, int h)
    : QMainWindow(parent)
{
    resize(w, h);
    setWindowTitle(QStringLiteral("Object viewer"));

    centralArea = new QWidget(this);
    gridLayoutWidget = new QWidget(centralArea);
    gridLayoutWidget->setGeometry(QRect(0, 0, width(), height()));
    gridLayout = new QGridLayout(gridLayoutWidget);
    // The view fills the central area edge to edge, but for the strip it may leave to be
    // whole in device pixels, which shows the scene's background.
    gridLayout->setContentsMargins(0, 0, 0, 0);

    Object_GL = new ObjectOpenGL;
    Object_GL->setObjectName(QStringLiteral("ObjectOpenGL"));
    // The container owns the view and must have a parent from the start.
    viewContainer = QWidget::createWindowContainer(Object_GL, gridLayoutWidget);
    viewContainer->setObjectName(QStringLiteral("ObjectOpenGLContainer"));
    viewContainer->setGeometry(QRect(0, 0, width(), height()));
    gridLayout->addWidget(viewContainer, 0, 0, 1, 1);
    centralArea->setAutoFillBackground(true);
    QPalette background = centralArea->palette();
    background.setColor(QPalette::Window, Object_GL->BackgroundColor());
    centralArea->setPalette(background);
    // Tab and a click reach the view; the container hands the keyboard on to it.
    viewContainer->setFocusPolicy(Qt::StrongFocus);
    AccessibleView::Attach(viewContainer, Object_GL);

    setCentralWidget(centralArea);
    BuildMenus();
    BuildKeys();
    // A shortcut typed before Qt has made the window active (see EarlyKeys) still works.
    new EarlyKeys(this);
#ifdef MORVELLA_SPACENAV
    // A six-axis cap through spacenavd, whenever the daemon runs.
    new SpaceNavigation(this, Object_GL);
#endif
    // The platform's concerns, each watching the window's events itself; after the menus,
    // which the first two watch too.
    focusReturn = new FocusReturn(this, Object_GL, viewContainer);
    new LostActivation(this);
    new MenuBarKeys(this, Object_GL);
    hiddenWatch = new HiddenWatch(this, Object_GL);
    waylandSurface = new WaylandSurface(this, Object_GL);
    connect(new RatioWatch(this), &RatioWatch::ratioChanged, this, &MainWindow::LayOutView);
    new CloseWithoutTeardown(this);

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
    // Until the box opens, the view takes no focus that a screen reader would read in between.
    aboutFocusHold = new EntryFocusHold(helpMenu, about, viewContainer);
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

void MainWindow::LayOutView()
{
    // The central widget has its new size already: its layout saw the event first.
    const QSize area = centralArea->size();
    const qreal ratio = devicePixelRatio();
    const QSize drawable =
        area.boundedTo(ViewGeometry::DrawableSize(ObjectOpenGL::MaxBufferSize(), ratio));
    const QSize view = ViewGeometry::WholeInDevicePixels(drawable, ratio);
    gridLayout->setContentsMargins(0, 0, area.width() - view.width(),
                                   area.height() - view.height());
    viewContainer->resize(view);
    gridLayoutWidget->setGeometry(QRect(QPoint(), area));
}

void MainWindow::onTimer_UpdateDisplay()
{
    if (hiddenWatch->IsHidden())
        return;
    waylandSurface->FollowScreenScale();
    Object_GL->updateGL();
}

void MainWindow::handleAbout()
{
    aboutFocusHold->Release();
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
    focusReturn->ReturnFocusToView();
}
