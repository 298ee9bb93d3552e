#include "startup.h"

#include "aboutinfo.h"

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Startup {

static const char Usage[] =
    "Usage: morvella [options]\n"
    "Shows an axis frame and a lattice of points in 3D, from seven preset views, to turn,\n"
    "pan and zoom with the mouse or the keyboard.\n"
    "\n"
    "Options:\n"
    "  -h, --help                Show this help and exit.\n"
    "  -v, --version             Show the version and exit.\n"
    "\n"
    "Qt options that apply:\n"
    "  -platform NAME[:OPTIONS]  Qt's platform plugin: xcb (X11) or wayland.\n"
    "  -display NAME             The X display to use with xcb, in place of $DISPLAY.\n"
    "  -geometry WxH+X+Y         The window's size and place, with xcb.\n"
    "  -qwindowgeometry WxH+X+Y  The same on any platform.\n"
    "  -style NAME               The widget style, for example Fusion.\n"
    "  -reverse                  Lay the window out right to left.\n"
    "\n"
    "Exit status:\n"
    "  0  The window was closed or Quit chosen, or this help or the version shown.\n"
    "  1  The window cannot be shown: no display could be opened, no OpenGL 1.1 context\n"
    "     with the fixed-function pipeline (not a core profile) can be made on it, the\n"
    "     desktop has no shell for the window, or memory ran out; or the X display was\n"
    "     lost. One line says which.\n"
    "\n"
    "The mouse and keys are described in the manual page, morvella(1).\n";

// Qt takes options with one leading dash or two.
static bool IsOption(const char *argument, const char *name)
{
    if (argument[0] == '-' && argument[1] == '-')
        ++argument;
    return std::strcmp(argument, name) == 0;
}

std::optional<int> AnswerWithoutWindow(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], "-help") || IsOption(argv[i], "-h")) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (IsOption(argv[i], "-version") || IsOption(argv[i], "-v")) {
            std::printf("morvella %s\n", AboutInfo::Version);
            return 0;
        }
    }
    return std::nullopt;
}

// The value of the last "-name VALUE" among the arguments, or empty.
static QByteArray OptionValue(int argc, char **argv, const char *name)
{
    QByteArray value;
    for (int i = 1; i + 1 < argc; ++i)
        if (IsOption(argv[i], name))
            value = argv[++i];
    return value;
}

// The platforms Qt tries, in its order, each with the display it opens, as one phrase.
static QByteArray DisplaysTried(int argc, char **argv)
{
    QByteArray platforms = OptionValue(argc, argv, "-platform");
    if (platforms.isEmpty())
        platforms = qgetenv("QT_QPA_PLATFORM");
    if (platforms.isEmpty()) {
        QByteArrayList order;
        if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
            order << "wayland";
        order << "xcb";
        platforms = order.join(';');
    }
    QByteArrayList tried;
    for (const QByteArray &platform : platforms.split(';')) {
        const QByteArray plugin = platform.split(':').first();
        if (plugin == "xcb") {
            QByteArray display = OptionValue(argc, argv, "-display");
            if (display.isEmpty())
                display = qgetenv("DISPLAY");
            tried << (display.isEmpty() ? QByteArray("xcb, but DISPLAY is not set")
                                        : "xcb on the X display \"" + display + '"');
        } else if (plugin.startsWith("wayland")) {
            QByteArray display = qgetenv("WAYLAND_DISPLAY");
            if (display.isEmpty())
                display = "wayland-0";
            tried << plugin + " on the Wayland display \"" + display + '"';
        } else {
            tried << "the platform \"" + plugin + '"';
        }
    }
    return tried.join(", then ");
}

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category, file, function;
    int line;
    QString text;
};

} // namespace

static QByteArray triedDisplays;
static std::vector<HeldMessage> heldMessages;
static QtMessageHandler previousHandler = nullptr;

[[noreturn]] static void EndWith(const QString &line)
{
    std::fprintf(stderr, "morvella: %s\n", qPrintable(line));
    EndNow(1);
}

// Messages of Qt's after which the window can never be shown, or the program would wait
// forever: a Wayland compositor without a shell Qt knows (Weston's fullscreen shell), a
// thread that could not start (the D-Bus connection's, which the menu bar then waits for).
static void EndIfHopeless(const QString &text)
{
    if (text.startsWith(QLatin1String("Loading shell integration failed")))
        EndWith(QStringLiteral("the Wayland compositor offers no shell that Qt can show a "
                               "window in (such as xdg-shell)"));
    static const QLatin1String NoThread("QThread::start: Thread creation error");
    if (text.startsWith(NoThread))
        EndWith(QStringLiteral("a thread could not be started%1; too little memory, or too "
                               "many processes")
                    .arg(text.mid(NoThread.size())));
}

// A fatal message while the application is made can only be Qt giving up on every
// platform it tried; the others may be harmless fallbacks and wait to be passed on.
static void HoldMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg)
        EndWith(QStringLiteral("no display could be opened; tried ")
                + QString::fromLocal8Bit(triedDisplays));
    EndIfHopeless(text);
    heldMessages.push_back({type, context.category, context.file, context.function, context.line, text});
}

// Qt says this, and Xlib a line of its own after it, once the X connection is gone (the
// server ended, or ssh that forwarded it), then exits with status 1 itself.
static void EndIfDisplayLost(const QString &text)
{
    if (text.startsWith(QLatin1String("The X11 connection broke")))
        EndWith(QStringLiteral("the connection to the X display was lost: the X server ended, "
                               "or the link to it did (such as ssh's X11 forwarding)"));
}

// Qt gives up with a fatal message, which would abort: where a limit or a driver is
// the cause (Qt 6.8's xcb gives up on GLX so under a low memory limit), say so and end.
static void WatchMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    EndIfHopeless(text);
    EndIfDisplayLost(text);
    if (type == QtFatalMsg)
        EndWith(QStringLiteral("Qt could not go on: %1").arg(text));
    previousHandler(type, context, text);
}

// Allocates nothing: it runs where an allocation failed.
static void OutOfMemory()
{
    std::fputs("morvella: out of memory\n", stderr);
    EndNow(1);
}

static std::terminate_handler defaultTerminate = nullptr;

// Qt's containers throw std::bad_alloc themselves where malloc fails, and nothing catches it.
static void Terminate()
{
    try {
        if (const std::exception_ptr thrown = std::current_exception())
            std::rethrow_exception(thrown);
    } catch (const std::bad_alloc &) {
        OutOfMemory();
    } catch (...) {
    }
    defaultTerminate();
}

// Qt takes any number for the factor: with 0, a negative, an infinite one or NaN it never
// shows the window, and it hangs or shows an empty one where the window would be smaller
// than a pixel or larger than an X11 window can be (16-bit sizes). Qt reads the variable
// as it makes the application.
static void IgnoreUnusableScaleFactor()
{
    static const char Name[] = "QT_SCALE_FACTOR";
    const QByteArray value = qgetenv(Name);
    bool number = false;
    const double factor = value.toDouble(&number);
    // What is no number at all Qt ignores itself.
    if (!number || (factor >= MinScaleFactor && factor <= MaxScaleFactor))
        return;
    std::fprintf(stderr,
                 "morvella: QT_SCALE_FACTOR=%s ignored; it must be a number from %g to %g, at "
                 "which the %d x %d window is 1 to 32767 pixels a side, as X11 windows are\n",
                 value.constData(), MinScaleFactor, MaxScaleFactor, WindowWidth, WindowHeight);
    qunsetenv(Name);
}

std::unique_ptr<QApplication> MakeApplication(int &argc, char **argv)
{
    // Before Qt takes its options out of the arguments.
    triedDisplays = DisplaysTried(argc, argv);
    std::set_new_handler(OutOfMemory);
    defaultTerminate = std::set_terminate(Terminate);
    IgnoreUnusableScaleFactor();
    previousHandler = qInstallMessageHandler(HoldMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(WatchMessage);
    for (const HeldMessage &message : heldMessages) {
        const QMessageLogContext context(message.file.constData(), message.line,
                                         message.function.constData(),
                                         message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    heldMessages.clear();
    return app;
}

// Whether a window would be seen: not on the platforms that draw nowhere, and not on a
// screen too shallow for Qt's raster painting.
static bool CanShowWindows()
{
    static const char *const Invisible[] = {"minimal", "minimalegl", "offscreen"};
    for (const char *platform : Invisible)
        if (QGuiApplication::platformName() == QLatin1String(platform))
            return false;
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen && screen->depth() >= 16;
}

// Started from the desktop (its menu, a file manager, an autostart entry), where only a
// box is seen: no terminal to say it in, and not from another machine, whose user may be
// a script that nobody watches, as over ssh. Elsewhere a box would keep the process alive
// until someone who may never see it closes it.
static bool IsDesktopLaunch()
{
    for (const char *variable : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"})
        if (qEnvironmentVariableIsSet(variable))
            return false;
    if (isatty(STDIN_FILENO) || isatty(STDERR_FILENO))
        return false;
    // A controlling terminal, as a program started from a shell has even when its
    // streams are redirected.
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return true;
    close(terminal);
    return false;
}

int ReportNoOpenGL(const QString &found)
{
    const QString message =
        QStringLiteral("morvella: no OpenGL context the view can draw with on this display (Qt "
                       "platform \"%1\"; got %2); the 3D view needs OpenGL 1.1 or later with "
                       "the fixed-function pipeline, not a core profile")
            .arg(QGuiApplication::platformName(), found);
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (CanShowWindows() && IsDesktopLaunch())
        QMessageBox::critical(nullptr, QStringLiteral("Object viewer"), message);
    return 1;
}

void EndNow(int status)
{
    std::fflush(nullptr);
    std::quick_exit(status);
}

} // namespace Startup
