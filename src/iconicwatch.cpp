/*
 * Follows the WM_STATE property of one X11 window and emits iconicChanged when the window becomes
 * iconic or stops being so. The constructor reads the state once, then installs a native event
 * filter; a property notification carries no value, so the filter reads the property again.
 * Without an X11 connection or a window, no filter is installed and no signal comes.
 */
#include "iconicwatch.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// ICCCM 4.1.3.1
static constexpr uint32_t IconicState = 3;

static xcb_atom_t InternAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    // xcb allocates the reply with malloc and leaves it to the caller to free; it is null on
    // failure.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

IconicWatch::IconicWatch(QWindow *window, QObject *parent)
    : QObject(parent)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Leaving before the connection is stored tells the destructor that there is no filter to
    // remove.
    if (!x11 || !window)
        return;
    connection = x11->connection();
    // Qt selects the property changes of its top-level windows: WM_STATE's come to it.
    windowId = uint32_t(window->winId());
    wmState = InternAtom(connection, "WM_STATE");
    iconic = ReadIconic();
    qGuiApp->installNativeEventFilter(this);
}

IconicWatch::~IconicWatch()
{
    if (connection)
        qGuiApp->removeNativeEventFilter(this);
}

bool IconicWatch::ReadIconic() const
{
    // The length counts 32-bit units: 1 fetches the four bytes of the state and leaves out what
    // follows it.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, windowId, wmState, wmState, 0, 1);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // For a property that does not exist the server answers with format 0, so a window without
    // WM_STATE counts as not iconic.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return false;
    return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get())) == IconicState;
}

bool IconicWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events another client sent; without the mask their type would not match.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto *property = static_cast<const xcb_property_notify_event_t *>(message);
    if (property->window != windowId || property->atom != wmState)
        return false;
    // A window manager deletes WM_STATE as the window is withdrawn.
    const bool nowIconic = property->state != XCB_PROPERTY_DELETE && ReadIconic();
    // A WM_STATE written again with the same value emits nothing.
    if (nowIconic != iconic) {
        iconic = nowIconic;
        emit iconicChanged(nowIconic);
    }
    // Qt reads it too, for its own minimised state.
    return false;
}
