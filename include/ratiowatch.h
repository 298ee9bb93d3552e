#pragma once

#include <QObject>

class QEvent;
class QWidget;

// Tells of a new device pixel ratio of a window, as it moves to an output of another scale:
// Qt's QEvent::DevicePixelRatioChange, from Qt 6.6 on. Before it the window is told only by
// the resize that may come with the move.
class RatioWatch : public QObject
{
    Q_OBJECT

public:
    // Parented to window.
    explicit RatioWatch(QWidget *window);

signals:
    void ratioChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
