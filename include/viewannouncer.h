#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class QWindow;

// Tells a screen reader what the view shows after a change, once, as a screen reader of
// this Qt speaks it: Qt 6.8 and later send an announcement; before, Orca speaks a child
// of the view with the role Notification, named with the text, as it shows. A change is
// told at the first frame that shows it with no mouse button, finger or pinch held on
// the view: a drag, a touch or a pinch is told once, in its end state.
class ViewAnnouncer : public QObject
{
    Q_OBJECT

public:
    // A child of the view's container, whose interface is the view's; view is the window
    // in it that takes the input.
    ViewAnnouncer(QWidget *container, QWindow *view, const QString &shown);

    // What the view shows in the frame just swapped.
    void Shows(const QString &shown);
    // What was last told.
    QString Told() const { return told; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool InputHeld() const;
    void Tell();

    QPointer<QWidget> container;
    QString told;
    bool touching = false;
    bool pinching = false;
};
