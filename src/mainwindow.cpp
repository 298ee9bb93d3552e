#include "mainwindow.h"

#include "aboutinfo.h"
#include "objectgl.h"

#include <QApplication>
#include <QGridLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

static constexpr int RedrawInterval = 25; // milliseconds: 40 frames a second

MainWindow::MainWindow(QWidget *parent, int w, int h)
    : QMainWindow(parent)
{
    resize(w, h);
    setWindowTitle(QStringLiteral("Object viewer"));

    centralWidget = new QWidget(this);
    gridLayoutWidget = new QWidget(centralWidget);
    gridLayoutWidget->setGeometry(QRect(0, 0, width(), height()));
    gridLayout = new QGridLayout(gridLayoutWidget);
    // The view fills the central area edge to edge.
    gridLayout->setContentsMargins(0, 0, 0, 0);

    Object_GL = new ObjectOpenGL;
    Object_GL->setObjectName(QStringLiteral("ObjectOpenGL"));
    // The container owns the view and must have a parent from the start.
    Object_GL_Container = QWidget::createWindowContainer(Object_GL, gridLayoutWidget);
    Object_GL_Container->setObjectName(QStringLiteral("ObjectOpenGLContainer"));
    Object_GL_Container->setGeometry(QRect(0, 0, width(), height()));
    gridLayout->addWidget(Object_GL_Container, 0, 0, 1, 1);

    setCentralWidget(centralWidget);
    BuildMenus();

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
    QAction *about = helpMenu->addAction(QStringLiteral("About Tarnwick"));
    connect(about, &QAction::triggered, this, &MainWindow::handleAbout);
}

void MainWindow::resizeEvent(QResizeEvent *)
{
    // The central widget has its new size already: its layout saw the event first.
    Object_GL_Container->resize(centralWidget->width(), centralWidget->height());
    gridLayoutWidget->setGeometry(QRect(0, 0, centralWidget->width(), centralWidget->height()));
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Qt 6.4 on Wayland: the view's subsurface, made before this window was shown, gets
    // no expose of its own when this window is exposed, and would never paint. Showing it
    // again once this window is exposed gives it one.
    if (windowHandle() && QGuiApplication::platformName() == QLatin1String("wayland"))
        windowHandle()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle()
        && windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        // After this expose has been handled, not within it.
        QTimer::singleShot(0, Object_GL, [view = Object_GL] {
            if (view->isExposed())
                return;
            view->setVisible(false);
            view->setVisible(true);
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::onTimer_UpdateDisplay()
{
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
}
