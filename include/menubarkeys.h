#pragma once

#include <QObject>

class ObjectOpenGL;
class QEvent;
class QMainWindow;
class QMenuBar;

// The menu bar's keys kept its own in its keyboard navigation (Alt, then arrows): the plain
// keys go to it, not to the window's shortcuts, even where the X server gave them to the
// view or to a menu just closed; and Alt alone, typed in the view, reaches it.
class MenuBarKeys : public QObject
{
    Q_OBJECT

public:
    // Watches window's menu bar, the menus built in it already, and view; parented to
    // window.
    MenuBarKeys(QMainWindow *window, ObjectOpenGL *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool IsMenuBarKeyElsewhere(QObject *watched, QEvent *event) const;

    QMainWindow *window;
    // Kept: the window's own menuBar() is gone while its children go.
    QMenuBar *menuBar;
    ObjectOpenGL *view;
};
