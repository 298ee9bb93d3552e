#pragma once

#include <QObject>

class IconicWatch;
class ObjectOpenGL;
class QEvent;
class QWidget;

// Whether the window is out of sight, minimised or iconified by an X11 window manager,
// where drawing the view costs for nothing; the view shows a current frame at once when it
// is back in sight. Some window managers (GNOME's) keep a minimised window mapped and
// exposed, and mutter one on another workspace, iconified (IconicWatch).
class HiddenWatch : public QObject
{
    Q_OBJECT

public:
    // Watches window's shows and state; parented to window.
    HiddenWatch(QWidget *window, ObjectOpenGL *view);

    bool IsHidden() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void WatchIconic();

    QWidget *window;
    ObjectOpenGL *view;
    IconicWatch *iconicWatch = nullptr;
};
