#pragma once

#include <memory>
#include <optional>

class QApplication;
class QString;

// What happens before the main window: the options that answer without a window, a clean
// end when Qt can open no display, and the report when OpenGL cannot be used.
namespace Startup {

// The window's size at start, in logical pixels.
constexpr int WindowWidth = 1000;
constexpr int WindowHeight = 400;
// The QT_SCALE_FACTOR values used: at the bounds the window is 1 pixel high, or 32767
// pixels wide, X11's limits.
constexpr double MinScaleFactor = 1.0 / WindowHeight;
constexpr double MaxScaleFactor = 32767.0 / WindowWidth;

// For --help or --version: prints the answer and gives the exit status.
std::optional<int> AnswerWithoutWindow(int argc, char **argv);

// The application object. If Qt can open no display, ends the program with one line
// saying which it tried and exit status 1, where Qt itself would abort. A QT_SCALE_FACTOR
// that cannot work is ignored, with one line. From then on, for the program's life, a
// message of Qt's saying that the window can never be shown, that a thread did not start
// or that the X connection broke, and a failed allocation, end it the same way.
std::unique_ptr<QApplication> MakeApplication(int &argc, char **argv);

// Says on stderr, and in a message box where one can be seen and the program was started
// from the desktop (no terminal, not over ssh), that there is no OpenGL the view can draw
// with, and what was found instead; gives the exit status.
int ReportNoOpenGL(const QString &found);

// Ends the program at once with that status, without the application's teardown.
[[noreturn]] void EndNow(int status);

} // namespace Startup
