#pragma once

#include <memory>
#include <optional>

class QApplication;

// What happens before the main window: the options that answer without a window, a clean
// end when Qt can open no display, and the report when OpenGL cannot be used.
namespace Startup {

// For --help or --version: prints the answer and gives the exit status.
std::optional<int> AnswerWithoutWindow(int argc, char **argv);

// The application object. If Qt can open no display, ends the program with one line
// saying which it tried and exit status 1, where Qt itself would abort.
std::unique_ptr<QApplication> MakeApplication(int &argc, char **argv);

// Says on stderr, and in a message box where one can be seen, that there is no OpenGL;
// gives the exit status.
int ReportNoOpenGL();

// Whether the program must end with its windows still shown, rather than hide or destroy
// them: with Qt's Wayland client before 6.4.3, a window destroyed while Qt's event thread
// delivers its frame callback is used after it is freed (qtwayland commit eaa7c263, KDE
// bug 450003), and the view asks for one with each of its 40 frames a second.
bool EndsWithWindowsShown();

// Ends the program at once with that status, without the application's teardown.
[[noreturn]] void EndNow(int status);

} // namespace Startup
