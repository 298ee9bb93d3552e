#pragma once

#include "spacemotion.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class ObjectOpenGL;
class QWidget;
class SpaceMouse;

// A six-axis cap moving the view of one window: while the window is active, the cap's
// deflection turns, pans and zooms the view at every tick of a timer that runs while the
// cap is deflected, and its first button chooses the isometric view. An inactive window
// ignores the cap, which the daemon sends every client, and drops any motion pending.
class SpaceNavigation : public QObject
{
    Q_OBJECT

public:
    SpaceNavigation(QWidget *window, ObjectOpenGL *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Deflect(const SpaceMotion::Deflection &axes, qint64 periodMs);
    void Press(int button);
    void Release();
    void Step();

    QWidget *window;
    ObjectOpenGL *view;
    SpaceMouse *device;
    SpaceMotion motion;
    QTimer ticks;
    QElapsedTimer clock;
};
