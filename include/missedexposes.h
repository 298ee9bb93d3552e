#pragma once

#include <QObject>

class ObjectOpenGL;
class QEvent;
class QWidget;

// Exposes the view's Wayland subsurface where Qt before 6.9 does not. Qt's Wayland client
// counts a subsurface exposed only while its parent is, yet sends it no expose when the
// parent becomes exposed (until qtwayland commit 333bb802, "client: Cache exposed state and
// unify sending events", which passes a window's exposure on to its subsurfaces). Before
// Qt 6.7 a subsurface made before its parent was shown gets none at all (QTBUG-119882).
// And once both windows have missed a frame callback for 100 ms, as a minimised window or
// one on another workspace does under GNOME, the view's callback, if answered before its
// window's, re-exposes nothing (QWaylandWindow::doHandleFrameCallback: its parent is still
// unexposed), and the view paints nothing until the next configure. Showing it again while
// its window is exposed gives it its expose (QWaylandWindow::setGeometry, from setVisible).
// Made only for Qt before 6.9 (WaylandSurface).
class MissedExposes : public QObject
{
    Q_OBJECT

public:
    // Watches window's shows and exposes on Wayland; parented to window.
    MissedExposes(QWidget *window, ObjectOpenGL *view);

signals:
    // The view's first frame since its window was shown, or since it was shown again here,
    // is to be committed by its window.
    void viewExposing();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ExposeView();

    QWidget *window;
    ObjectOpenGL *view;
    // The window has been exposed since it was last shown.
    bool exposedSinceShown = false;
};
