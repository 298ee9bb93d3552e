#include "startup.h"

#include "aboutinfo.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QList>
#include <QMessageBox>
#include <QScreen>
#include <QVersionNumber>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    "  1  No display could be opened, or no OpenGL 2.1 context can be made on it.\n"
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

static QByteArray Tried;
static std::vector<HeldMessage> Held;

// A fatal message while the application is made can only be Qt giving up on every
// platform it tried; the others may be harmless fallbacks and wait to be passed on.
static void HoldMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "morvella: no display could be opened; tried %s\n",
                     Tried.constData());
        std::_Exit(1);
    }
    Held.push_back({type, context.category, context.file, context.function, context.line, text});
}

std::unique_ptr<QApplication> MakeApplication(int &argc, char **argv)
{
    // Before Qt takes its options out of the arguments.
    Tried = DisplaysTried(argc, argv);
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    for (const HeldMessage &message : Held) {
        const QMessageLogContext context(message.file.constData(), message.line,
                                         message.function.constData(),
                                         message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    Held.clear();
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

int ReportNoOpenGL()
{
    const QString message =
        QStringLiteral("morvella: no OpenGL 2.1 context can be created on this display (Qt "
                       "platform \"%1\"); the 3D view needs an OpenGL driver")
            .arg(QGuiApplication::platformName());
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (CanShowWindows())
        QMessageBox::critical(nullptr, QStringLiteral("Object viewer"), message);
    return 1;
}

bool EndsWithWindowsShown()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
           && QLibraryInfo::version() < QVersionNumber(6, 4, 3);
}

void EndNow(int status)
{
    std::fflush(nullptr);
    std::quick_exit(status);
}

} // namespace Startup
