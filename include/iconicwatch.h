#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

class QWindow;

// Whether the X11 window manager has iconified a window: ICCCM's WM_STATE IconicState.
// mutter keeps a window on another workspace mapped and marks it only so, without
// _NET_WM_STATE_HIDDEN, which Qt then does not take as minimised
// (QXcbWindow::handlePropertyNotifyEvent). Never iconic on other platforms.
class IconicWatch : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    IconicWatch(QWindow *window, QObject *parent);
    ~IconicWatch() override;

    bool IsIconic() const { return iconic; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void iconicChanged(bool iconic);

private:
    bool ReadIconic() const;

    struct xcb_connection_t *connection = nullptr;
    uint32_t windowId = 0;
    uint32_t wmState = 0;
    bool iconic = false;
};
