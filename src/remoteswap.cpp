#include "remoteswap.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QWindow>
#include <qopengl.h>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Last: Xlib's macros (None, Bool, Status) would clash with Qt's names.
#include <GL/glx.h>

// Whether the connection's socket is a network one: then every byte of a frame crosses
// the link (ssh -X gives DISPLAY=localhost:10, a TCP port of sshd's). On a local socket
// Mesa hands the X server its frames in shared memory.
static bool IsNetworkSocket(int fd)
{
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

std::unique_ptr<RemoteSwap> RemoteSwap::ForNetworkDisplay()
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !IsNetworkSocket(xcb_get_file_descriptor(x11->connection())))
        return nullptr;
    return std::make_unique<RemoteSwap>(x11->connection());
}

RemoteSwap::RemoteSwap(xcb_connection_t *connection)
    : connection(connection)
{
}

using CopySubBuffer = void (*)(Display *, GLXDrawable, int, int, int, int);

// Mesa's software GL sends a sub-buffer copy as an XPutImage of that rectangle alone
// (drisw_copy_sub_buffer); null where the current context is no GLX one that offers it.
static CopySubBuffer CopySubBufferOf([[maybe_unused]] QOpenGLContext *context)
{
#if QT_CONFIG(xcb_glx_plugin)
    if (!context->nativeInterface<QNativeInterface::QGLXContext>())
        return nullptr;
    Display *display = glXGetCurrentDisplay();
    int screen = 0;
    if (!display
        || glXQueryContext(display, glXGetCurrentContext(), GLX_SCREEN, &screen) != Success)
        return nullptr;
    const char *extensions = glXQueryExtensionsString(display, screen);
    if (!extensions || !std::strstr(extensions, "GLX_MESA_copy_sub_buffer"))
        return nullptr;
    return reinterpret_cast<CopySubBuffer>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte *>("glXCopySubBufferMESA")));
#else
    return nullptr;
#endif
}

// The smallest rectangle, in rows from the bottom, out of which a and b are equal; empty
// where they are.
static QRect Differing(const std::uint32_t *a, const std::uint32_t *b, QSize size)
{
    const int width = size.width();
    int left = width;
    int right = -1;
    int bottom = -1;
    int top = -1;
    for (int row = 0; row < size.height(); ++row) {
        const std::uint32_t *rowA = a + std::size_t(row) * width;
        const std::uint32_t *rowB = b + std::size_t(row) * width;
        if (std::memcmp(rowA, rowB, std::size_t(width) * sizeof *rowA) == 0)
            continue;
        if (bottom < 0)
            bottom = row;
        top = row;
        const int first = int(std::mismatch(rowA, rowA + width, rowB).first - rowA);
        int last = width - 1;
        while (rowA[last] == rowB[last])
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (bottom < 0)
        return {};
    return QRect(QPoint(left, bottom), QPoint(right, top));
}

bool RemoteSwap::Present(QOpenGLContext *context, QWindow *window, QSize size)
{
    drawn.resize(std::size_t(size.width()) * size.height());
    glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
    const QRect changed = size == shownSize ? Differing(drawn.data(), shown.data(), size)
                                            : QRect(QPoint(), size);
    if (changed.isEmpty() || !ServerTookLast())
        return false;
    if (checkedContext != context) {
        checkedContext = context;
        copySubBuffer = reinterpret_cast<void (*)()>(CopySubBufferOf(context));
    }
    if (changed.size() != size && copySubBuffer)
        reinterpret_cast<CopySubBuffer>(copySubBuffer)(glXGetCurrentDisplay(),
                                                       GLXDrawable(window->winId()), changed.x(),
                                                       changed.y(), changed.width(),
                                                       changed.height());
    else
        context->swapBuffers(window);
    shown.swap(drawn);
    shownSize = size;
    Sent();
    return true;
}

void RemoteSwap::SwappedWhole()
{
    shownSize = QSize();
    Sent();
}

// Any request with a reply: the server answers it after it has handled the frame before.
// Xlib, which Mesa's frames go through, hands xcb what it holds before xcb sends this.
void RemoteSwap::Sent()
{
    pendingReply = xcb_get_input_focus(connection).sequence;
    xcb_flush(connection);
}

bool RemoteSwap::ServerTookLast()
{
    if (!pendingReply)
        return true;
    void *reply = nullptr;
    xcb_generic_error_t *error = nullptr;
    if (!xcb_poll_for_reply(connection, pendingReply, &reply, &error))
        return false;
    std::free(reply);
    std::free(error);
    pendingReply = 0;
    return true;
}
