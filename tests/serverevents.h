#pragma once

class QWindow;

// Ordering against the X server, for tests that count paints or replay an order of
// events: Qt tells a window it is exposed on the server's map notice, before the Expose
// that the server sends after it.
namespace ServerEvents {

// Returns once Qt has handled every event the X server sent before the call.
bool handleAllSentSoFar(QWindow *window);
// Has the X server send the window an Expose, as it does for a window uncovered.
void queueExpose(QWindow *window);

} // namespace ServerEvents
