#pragma once

#include <QObject>

class ObjectOpenGL;
class QEvent;
class QMainWindow;
class QMenuBar;
class QWidget;
class QWindow;

// The keyboard given back to the view once a menu, the menu bar's navigation or a box no
// longer holds it, and when the window is activated again with nothing focused. The view's
// window is not a widget: Qt gives the keyboard back to the widget that had it, and to none
// when the view had it.
// Where no window manager gives the window the keyboard, it takes it as it is shown
// (UnmanagedFocus).
class FocusReturn : public QObject
{
    Q_OBJECT

public:
    // Watches window, its menu bar and the menus built in it already; parented to window.
    // container holds view.
    FocusReturn(QMainWindow *window, ObjectOpenGL *view, QWidget *container);

    // At once, unless a menu, the menu bar's navigation or a box holds the keyboard.
    void ReturnFocusToView();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FocusWindowChanged(QWindow *focusWindow);
    void ReturnFocusToViewLater();

    QMainWindow *window;
    // Kept: the window's own menuBar() is gone while its children go.
    QMenuBar *menuBar;
    ObjectOpenGL *view;
    QWidget *container;
    // The keyboard is to go back to the view once no menu or box holds it.
    bool returnPending = false;
};
