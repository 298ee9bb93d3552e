#pragma once

#include <QAccessibleObject>
#include <QPointer>

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)

class ViewAnnouncer;
class QWidget;

// What the view last told, as assistive technology sees it: a notification under the
// view, named with the text. Orca 43 speaks a notification that becomes showing; it does
// not speak the view's own text changes, which no key typed into it caused. Qt 6.8 and
// later have announcements for this.
class AccessibleNotification : public QAccessibleObject
{
public:
    AccessibleNotification(ViewAnnouncer *announcer, QWidget *container);

    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override;

private:
    ViewAnnouncer *Announcer() const;

    QPointer<QWidget> container;
};
#endif
