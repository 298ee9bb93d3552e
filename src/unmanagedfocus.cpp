#include "unmanagedfocus.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

// Every ICCCM window manager owns the selection WM_Sn of the screen it manages.
static bool HasWindowManager(xcb_connection_t *connection, int screen)
{
    const QByteArray name = "WM_S" + QByteArray::number(screen);
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData());
    const ReplyPointer<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    if (!atom)
        return true;
    const ReplyPointer<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                      nullptr),
        &std::free);
    return !owner || owner->owner != XCB_NONE;
}

// The number of the X screen whose root window is window's.
static int ScreenOf(xcb_connection_t *connection, WId window)
{
    const ReplyPointer<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, xcb_window_t(window)), nullptr),
        &std::free);
    int number = 0;
    for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
         tree && screen.rem; xcb_screen_next(&screen), ++number)
        if (screen.data->root == tree->root)
            return number;
    return 0;
}

void UnmanagedFocus::TakeWhereNoWindowManager(QWindow *window)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window)
        return;
    if (HasWindowManager(x11->connection(), ScreenOf(x11->connection(), window->winId())))
        return;
    // With no window manager to ask, Qt sets the X input focus itself, once the window is
    // mapped.
    window->requestActivate();
}
