#include "earlykeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

#include <utility>

// Exported by QtGui for QtTest's key events on a window (qtestkeyboard.h): the whole way of
// a key from the window system, the shortcut map first, delivered at once.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow *window, QEvent::Type type, int key,
                                    Qt::KeyboardModifiers modifiers, const QString &text,
                                    bool autoRepeat, ushort count);
QT_END_NAMESPACE

// Activation comes one server round trip after the keys' window took the keyboard, later
// by what holds up the main thread (a first frame on a loaded machine: a few hundred
// milliseconds). Held longer, the keys reached a window that lost the keyboard again
// before Qt activated it, and must not fire when the user comes back to it later.
static constexpr int HoldLimit = 2000; // milliseconds

EarlyKeys::EarlyKeys(QObject *parent)
    : QObject(parent)
{
    limit.setSingleShot(true);
    limit.setInterval(HoldLimit);
    connect(&limit, &QTimer::timeout, this, [this] { held.clear(); });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &EarlyKeys::FocusWindowChanged);
    qGuiApp->installEventFilter(this);
}

bool EarlyKeys::eventFilter(QObject *watched, QEvent *event)
{
    // A key from the window system comes to a window first, after the shortcut map has
    // seen it; the widgets it is forwarded to see it after that. The widgets' shortcuts
    // match in the active window, or in the one with the keyboard.
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !event->spontaneous()
        || delivering || QGuiApplication::focusWindow() || QApplication::activeWindow())
        return false;
    auto *window = qobject_cast<QWindow *>(watched);
    if (!window)
        return false;
    // Another window took the keyboard since: what the first one got went nowhere.
    if (window != target)
        held.clear();
    target = window;
    const auto *key = static_cast<QKeyEvent *>(event);
    held.append({type, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                 static_cast<ushort>(key->count())});
    if (held.size() == 1)
        limit.start();
    return true;
}

void EarlyKeys::FocusWindowChanged(QWindow *window)
{
    if (held.isEmpty() || !window)
        return;
    limit.stop();
    const QList<Key> keys = std::exchange(held, {});
    // Qt gives the keyboard on from the window to a window embedded in it (the view).
    if (target && (window == target || target->isAncestorOf(window)))
        Deliver(window, keys);
}

// At once, within the activation: keys read after it are still queued, and come after
// these, as they were typed.
void EarlyKeys::Deliver(QWindow *window, const QList<Key> &keys)
{
    const QPointer<QWindow> receiver = window;
    delivering = true;
    for (const Key &key : keys) {
        if (!receiver)
            break;
        qt_handleKeyEvent(receiver, key.type, key.key, key.modifiers, key.text, key.autoRepeat,
                          key.count);
    }
    delivering = false;
}
