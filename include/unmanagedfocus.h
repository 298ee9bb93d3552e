#pragma once

class QWindow;

// The keyboard for a top-level window on an X server that no window manager runs on (a
// bare Xvnc or Xvfb, a kiosk): there nobody gives it, and the keys go to whatever window
// the pointer is over, or to none.
class UnmanagedFocus
{
public:
    // Asks for the keyboard for window once it is mapped, where no window manager holds
    // the screen's WM_Sn selection (ICCCM 2.8); elsewhere does nothing.
    static void TakeWhereNoWindowManager(QWindow *window);
};
