#include "menubarkeys.h"

#include "objectgl.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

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

MenuBarKeys::MenuBarKeys(QMainWindow *window, ObjectOpenGL *view)
    : QObject(window), window(window), menuBar(window->menuBar()), view(view)
{
    for (const QAction *action : menuBar->actions())
        if (QMenu *menu = action->menu())
            menu->installEventFilter(this);
    menuBar->installEventFilter(this);
    view->installEventFilter(this);
}

// Escape closes a menu and leaves the menu bar in its navigation, with the keyboard; a key
// typed before the program has handled that reaches the window the X server gave it to
// then: the closed menu's, whose grab was not yet released, or the view's, which has the
// keyboard between the release and the menu bar's window taking it. It is the menu bar's.
bool MenuBarKeys::IsMenuBarKeyElsewhere(QObject *watched, QEvent *event) const
{
    if (!IsKeyPress(event))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Alt is the menu bar's through its own filter of the application's events.
    if (key->key() == Qt::Key_Alt || !IsMenuBarNavigationKey(menuBar, key))
        return false;
    const auto *menu = qobject_cast<QMenu *>(watched);
    return watched == view || (menu && !menu->isVisible());
}

bool MenuBarKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (IsMenuBarKeyElsewhere(watched, event)) {
        QCoreApplication::sendEvent(menuBar, event);
        return true;
    }
    if (watched == menuBar && event->type() == QEvent::ShortcutOverride
        && IsMenuBarNavigationKey(menuBar, static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    // The menu bar learns of Alt alone from the keys sent to the widgets of its window;
    // the view's window is none of them. Once told, it watches the release itself.
    if (watched == view && event->type() == QEvent::ShortcutOverride
        && IsAltAlone(static_cast<QKeyEvent *>(event)))
        QCoreApplication::sendEvent(window, event);
    return false;
}
