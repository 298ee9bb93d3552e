#pragma once

#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLContext;
class QWindow;
struct xcb_connection_t;

// What the view's frames send to an X server reached over a network (ssh -X, a remote
// DISPLAY), and when. There Mesa's software GL sends each swap as an XPutImage of the
// whole frame, 1.5 MB at 1000 x 381, whether or not it changed, and a link slower than
// the 40 frames a second queues them: input and its picture wait behind them. So a frame
// is sent only once the server has taken the one before (an X round trip answered), and
// only the rectangle in which it differs from the one on the screen: nothing when equal.
class RemoteSwap
{
public:
    // Null where frames cost nothing on the connection: not X11, or a local socket.
    static std::unique_ptr<RemoteSwap> ForNetworkDisplay();

    explicit RemoteSwap(xcb_connection_t *connection);

    // The frame drawn into window's back buffer with context current, size its device
    // pixels: sends what the server does not show yet, unless it is still taking the last
    // frame sent, in which case a later frame brings it. Whether anything was sent.
    bool Present(QOpenGLContext *context, QWindow *window, QSize size);
    // Qt swapped a whole frame itself (an expose): what the screen shows is not known.
    void SwappedWhole();

private:
    bool ServerTookLast();
    void Sent();

    xcb_connection_t *connection;
    // The context whose glXCopySubBufferMESA, or null, copySubBuffer is.
    QOpenGLContext *checkedContext = nullptr;
    void (*copySubBuffer)() = nullptr;
    // The request whose reply says the server has taken the last frame; 0 when answered.
    unsigned int pendingReply = 0;
    // The frame on the screen, rows from the bottom, as glReadPixels gives them.
    std::vector<std::uint32_t> shown;
    QSize shownSize;
    std::vector<std::uint32_t> drawn;
};
