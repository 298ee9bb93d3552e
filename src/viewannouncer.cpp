#include "viewannouncer.h"

#include "accessiblenotification.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QWidget>
#include <QWindow>

ViewAnnouncer::ViewAnnouncer(QWidget *container, QWindow *view, const QString &shown)
    : QObject(container), container(container), told(shown)
{
    view->installEventFilter(this);
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    // Goes with this object, as the cache deletes an object's interface with it.
    QAccessible::registerAccessibleInterface(new AccessibleNotification(this, container));
#endif
}

void ViewAnnouncer::Shows(const QString &shown)
{
    if (shown == told || InputHeld())
        return;
    told = shown;
    Tell();
}

bool ViewAnnouncer::InputHeld() const
{
    return touching || pinching || QGuiApplication::mouseButtons() != Qt::NoButton;
}

// Watched before the view takes them: the view accepts touches, and gestures are its own.
bool ViewAnnouncer::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
        // The touches the view takes: of another device, it gets no end of an ignored begin.
        touching = static_cast<QTouchEvent *>(event)->device()->type()
                   == QInputDevice::DeviceType::TouchScreen;
        break;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        touching = false;
        break;
    case QEvent::NativeGesture: {
        const auto type = static_cast<QNativeGestureEvent *>(event)->gestureType();
        if (type == Qt::BeginNativeGesture || type == Qt::EndNativeGesture)
            pinching = type == Qt::BeginNativeGesture;
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ViewAnnouncer::Tell()
{
    if (!container || !QAccessible::isActive())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent announcement(container, told);
    QAccessible::updateAccessibility(&announcement);
#else
    // The new name first: a screen reader may keep the one it read before.
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
#endif
}
