#include "serverevents.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace ServerEvents {

static Display *serverDisplay()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

namespace {

// Sees the marker event go by among the server's events, in the server's order.
class MarkerFilter : public QAbstractNativeEventFilter
{
public:
    MarkerFilter(Atom type, long serial) : type(type), serial(serial) {}

    bool seen = false;

    bool nativeEventFilter(const QByteArray &, void *message, qintptr *) override
    {
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *client = static_cast<const xcb_client_message_event_t *>(message);
        if (client->type != type || client->data.data32[0] != quint32(serial))
            return false;
        seen = true;
        return true;
    }

private:
    Atom type;
    long serial;
};

} // namespace

bool handleAllSentSoFar(QWindow *window)
{
    Display *display = serverDisplay();
    if (!display)
        return false;
    static long serial = 0;
    const Atom type = XInternAtom(display, "MORVELLA_TEST_MARKER", False);
    MarkerFilter filter(type, ++serial);
    qGuiApp->installNativeEventFilter(&filter);
    // The server queues the marker behind every event it has sent so far.
    XEvent marker = {};
    marker.xclient.type = ClientMessage;
    marker.xclient.window = window->winId();
    marker.xclient.message_type = type;
    marker.xclient.format = 32;
    marker.xclient.data.l[0] = serial;
    XSendEvent(display, window->winId(), False, NoEventMask, &marker);
    XFlush(display);
    const bool seen = QTest::qWaitFor([&] { return filter.seen; }, 10000);
    qGuiApp->removeNativeEventFilter(&filter);
    // Qt handles what the events reported (an expose, a new size) after the events.
    QGuiApplication::sync();
    return seen;
}

void queueExpose(QWindow *window)
{
    Display *display = serverDisplay();
    if (!display)
        return;
    XClearArea(display, window->winId(), 0, 0, 0, 0, True);
    XFlush(display);
}

} // namespace ServerEvents
