#pragma once

#include <QObject>

class ObjectOpenGL;
class QEvent;
class QWidget;

// The view's Wayland subsurface kept on screen: shown from the first commit of its window's
// surface after the view has a frame, made again at a new scale of its output, and exposed
// where Qt misses it (MissedExposes); and every configure of the window committed as it is
// acknowledged. Does nothing on other platforms.
class WaylandSurface : public QObject
{
    Q_OBJECT

public:
    // Watches window's shows; parented to window.
    WaylandSurface(QWidget *window, ObjectOpenGL *view);

    // Called at every tick: Qt tells no window of a new scale of its screen, and under
    // GNOME's default (physical) layout the screen's geometry stays as it was, so no signal
    // says it.
    void FollowScreenScale();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CommitConfigure();
    void RescaleView();
    void CommitAfterViewFrame();

    QWidget *window;
    ObjectOpenGL *view;
    // The scale of the window's screen at the last tick; 0 where the view does not follow
    // it (not on Wayland).
    qreal screenScale = 0;
};
