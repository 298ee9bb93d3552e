#pragma once

#include "spacemotion.h"

#include <QObject>
#include <QTimer>

class QSocketNotifier;
class QThread;

// The connection to spacenavd, the daemon that serves six-axis caps, over its AF_UNIX
// socket through libspnav: the cap's motion and buttons as they come. The daemon may be
// missing, or come and go: while it is away a slow timer looks for its socket, and a
// connection is opened off the GUI thread. Nothing is written to the daemon but what
// libspnav's open writes and the client's name: none of its settings change. One a
// process: libspnav keeps a single connection.
class SpaceMouse : public QObject
{
    Q_OBJECT

public:
    explicit SpaceMouse(QObject *parent = nullptr);
    ~SpaceMouse() override;

    bool IsConnected() const { return notifier != nullptr; }

signals:
    // The deflection before this event held for periodMs, by the daemon's clock.
    void Moved(const SpaceMotion::Deflection &axes, qint64 periodMs);
    // spacenavd's number of the button: 0 is the device's first.
    void ButtonPressed(int button);
    // The cap can no longer be held: the daemon went away, or so did the device.
    void Released();

private:
    void TryConnect();
    void Opened();
    void Read();
    void Close();

    QTimer retry;
    QThread *opening = nullptr;
    bool openedInThread = false;
    QSocketNotifier *notifier = nullptr;
};
