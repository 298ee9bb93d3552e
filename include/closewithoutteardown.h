#pragma once

#include <QObject>

class QEvent;
class QWidget;

// With Qt's Wayland client before 6.4.3, a window destroyed while Qt's event thread
// delivers its frame callback is used after it is freed (qtwayland commit eaa7c263, KDE bug
// 450003), and the view asks for one with each of its 40 frames a second. There the
// window's close, however it is asked (Quit closes all windows first), ends the program at
// once with its windows still shown, rather than hide or destroy them. Checked against the
// Qt the program runs with, whose Wayland plugin it is.
class CloseWithoutTeardown : public QObject
{
    Q_OBJECT

public:
    // Watches window's close; parented to window.
    explicit CloseWithoutTeardown(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
