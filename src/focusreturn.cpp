#include "focusreturn.h"

#include "objectgl.h"
#include "unmanagedfocus.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

FocusReturn::FocusReturn(QMainWindow *window, ObjectOpenGL *view, QWidget *container)
    : QObject(window), window(window), menuBar(window->menuBar()), view(view),
      container(container)
{
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &FocusReturn::FocusWindowChanged);
    for (const QAction *action : menuBar->actions())
        if (const QMenu *menu = action->menu())
            connect(menu, &QMenu::aboutToHide, this, &FocusReturn::ReturnFocusToViewLater);
    menuBar->installEventFilter(this);
    window->installEventFilter(this);
}

// A window manager gives the keyboard to the top-level window, where no widget takes it
// when the view's window had it last: it goes on to the view. So does a return that waited
// for the keyboard to come back from a popup's grab.
void FocusReturn::FocusWindowChanged(QWindow *focusWindow)
{
    if (focusWindow
        && (returnPending
            || (focusWindow == window->windowHandle() && !QApplication::focusWidget())))
        ReturnFocusToViewLater();
}

bool FocusReturn::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window && event->type() == QEvent::Show)
        UnmanagedFocus::TakeWhereNoWindowManager(window->windowHandle());
    // A key of the menu bar's navigation (Escape, Alt again, Return) may end it.
    if (watched == menuBar && event->type() == QEvent::KeyPress && menuBar->hasFocus())
        ReturnFocusToViewLater();
    // Activated again after a restore or a return to its workspace, the window may have
    // nothing focused: the view's window had the keyboard (its container cleared the
    // widgets' focus) when the window lost it. The keys go to the view again.
    if (watched == window && event->type() == QEvent::ActivationChange
        && window->isActiveWindow() && QGuiApplication::focusWindow() != view
        && !QApplication::focusWidget())
        ReturnFocusToView();
    return false;
}

void FocusReturn::ReturnFocusToViewLater()
{
    // Once the event that closed a menu, or ended the menu bar's navigation, is handled:
    // then it is known whether another menu opened or a box took the keyboard. Not when
    // the program lost the keyboard to another: that closes its menus too. Until done, the
    // next window of the program's to take the keyboard tries again.
    returnPending = true;
    QTimer::singleShot(0, this, [this] {
        if (QGuiApplication::focusWindow())
            ReturnFocusToView();
    });
}

// The menu bar gives the keyboard back to the widget that had it before its navigation
// began, and to none when the view had it: the view's window is not a widget. Menus opened
// with the mouse may leave the keyboard with the view, and a screen reader on the menu.
void FocusReturn::ReturnFocusToView()
{
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()
        || menuBar->activeAction())
        return;
    returnPending = false;
    // Nothing of the program's has the keyboard once a box closes with no window manager
    // to give it back.
    if (!QGuiApplication::focusWindow()) {
        view->requestActivate();
        return;
    }
    if (QGuiApplication::focusWindow() != view && !container->hasFocus()) {
        // The container hands the keyboard on to the view's window as it takes it. Where
        // the X server refuses that (a window manager's later focus time wins), the
        // container keeps it, a widget of the window, and the window's keys work on.
        // Either way Qt reports the focus.
        container->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The view, or its container, had the keyboard all along: a screen reader still on the
    // menu must hear that it is back.
    QAccessibleEvent focus(container, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}
