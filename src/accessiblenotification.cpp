/*
 * Before Qt 6.8, gives the announcer an accessible object whose name is the text last told and
 * whose parent is the container's interface.
 */
#include "accessiblenotification.h"

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)

#include "viewannouncer.h"

#include <QWidget>

AccessibleNotification::AccessibleNotification(ViewAnnouncer *announcer, QWidget *container)
    : QAccessibleObject(announcer), container(container)
{
}

ViewAnnouncer *AccessibleNotification::Announcer() const
{
    // The constructor takes nothing but a ViewAnnouncer, so the cast holds; object() is null once
    // that is destroyed, which text() checks before it calls this.
    return static_cast<ViewAnnouncer *>(object());
}

QAccessibleInterface *AccessibleNotification::parent() const
{
    return container ? QAccessible::queryAccessibleInterface(container) : nullptr;
}

QString AccessibleNotification::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !object())
        return QString();
    return Announcer()->Told();
}

// Shown while the view is: a screen reader ignores an object with no state at all.
QAccessible::State AccessibleNotification::state() const
{
    QAccessible::State state;
    state.invisible = !container || !container->isVisible();
    state.readOnly = true;
    return state;
}

#endif
