#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWindow;

// Keys that reach a window of the program while none of its windows is active, held until
// that window becomes active and then delivered again, in order, once each. Qt's Wayland
// client makes a window active only when a server round trip after the keyboard entered it
// returns (QWaylandDisplay::handleWaylandSync), but delivers the keys read meanwhile at
// once, when no shortcut can match without an active window: a shortcut typed while the
// first frame is drawn on a loaded machine would be lost.
//
// The keys go again the whole way a key from the window system goes, the shortcut map
// first (QGuiApplicationPrivate::processKeyEvent), through qt_handleKeyEvent, which QtGui
// exports for QtTest's key events on a window (qtestkeyboard.h, in every Qt 6). No public
// way serves: a QKeyEvent sent to a widget tries the shortcut map (QApplication::notify,
// for a key not from the window system) but a key held may have reached the view, a
// QWindow that is no widget, and a QKeyEvent sent to a QWindow never tries it; the window
// system's own entry, QWindowSystemInterface, which qt_handleKeyEvent calls, is QPA API,
// in Qt's private headers (Qt6::GuiPrivate) with no compatibility promise.
class EarlyKeys : public QObject
{
    Q_OBJECT

public:
    // Watches every window of the application for as long as it lives.
    explicit EarlyKeys(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Key {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool autoRepeat;
        ushort count;
    };

    void FocusWindowChanged(QWindow *window);
    void Deliver(QWindow *window, const QList<Key> &keys);

    QList<Key> held;
    // The window the held keys reached.
    QPointer<QWindow> target;
    QTimer limit;
    bool delivering = false;
};
