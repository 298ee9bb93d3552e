#pragma once

#include <QObject>

class QWidget;
class QWindow;

// The activation of the window that Qt's Wayland client loses: it makes a window active
// or inactive once a wl_display.sync it sends on wl_keyboard's enter or leave returns, and
// then only if the window differs from QGuiApplication::focusWindow()
// (QWaylandDisplay::handleWaylandSync, Qt 6.4 to 6.11). That focus window is stale while
// the change for an earlier leave is still queued: after a leave, an enter, and both
// replies read in one pass (a return to the workspace or a restore on a busy machine), the
// window ends inactive though it has the keyboard, its frame drawn active, the keys
// reaching no widget and no shortcut. Does nothing on other platforms.
class LostActivation : public QObject
{
    Q_OBJECT

public:
    // Watches window's activation; parented to window.
    explicit LostActivation(QWidget *window);

private:
    void FocusWindowChanged(QWindow *focusWindow);

    QWidget *window;
};
