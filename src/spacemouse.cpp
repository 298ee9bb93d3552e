#include "spacemouse.h"

#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Last: with Debian's SPNAV_USE_X11 it brings in Xlib's macros.
#include <spnav.h>

// Milliseconds between looks for the daemon while it is away: a socket and a connect each.
static constexpr int RetryInterval = 1000;
// The most events read in one go: a flood of them leaves the event loop its turn.
static constexpr int MaxEventsAtOnce = 64;
static const char ClientName[] = "Morvella";

// The socket paths libspnav 1.0's spnav_open() tries, in its order: $SPNAV_SOCKET, the
// first socket line of /etc/spnavrc, and spacenavd's own.
static QStringList SocketPaths()
{
    QStringList paths;
    const QByteArray variable = qgetenv("SPNAV_SOCKET");
    if (!variable.isNull())
        paths << QFile::decodeName(variable);
    QFile config(QStringLiteral("/etc/spnavrc"));
    if (config.open(QIODevice::ReadOnly)) {
        while (!config.atEnd()) {
            const QByteArray line = config.readLine().trimmed();
            const int equals = line.indexOf('=');
            if (line.startsWith("socket") && equals > 0 && !line.mid(equals + 1).trimmed().isEmpty()) {
                paths << QFile::decodeName(line.mid(equals + 1).trimmed());
                break;
            }
        }
    }
    paths << QStringLiteral("/var/run/spnav.sock");
    return paths;
}

// Whether a daemon listens at path: a connect that cannot block, closed at once. A stale
// socket refuses it; a listener with a full backlog is taken as away for now.
static bool IsListening(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool listening = connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(probe);
    return listening;
}

// libspnav 1.0's spnav_open() leaks its event queue each time it finds no daemon: it is
// called only when one listens.
static bool IsDaemonListening()
{
    const QStringList paths = SocketPaths();
    return std::any_of(paths.begin(), paths.end(), IsListening);
}

// Run off the GUI thread: spnav_open() waits up to 300 ms for a daemon to answer its
// change to protocol 1, and one of protocol 0 never does.
static bool OpenDaemon()
{
    // libspnav writes with write(): a daemon gone since the connect would end the program
    // with SIGPIPE. Blocked in this thread, where the writes are made; a signal still
    // pending goes with the thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    if (spnav_open() == -1)
        return false;
    // A daemon of protocol 0 would take the name's bytes for sensitivities of this client.
    if (spnav_protocol() >= 1)
        spnav_client_name(ClientName);
    // Reads after a check that data waits; none may block the GUI thread all the same.
    const int fd = spnav_fd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return true;
}

SpaceMouse::SpaceMouse(QObject *parent)
    : QObject(parent)
{
    retry.setInterval(RetryInterval);
    connect(&retry, &QTimer::timeout, this, &SpaceMouse::TryConnect);
    retry.start();
    TryConnect();
}

SpaceMouse::~SpaceMouse()
{
    if (opening) {
        opening->wait();
        delete opening;
        if (openedInThread)
            spnav_close();
    }
    if (notifier) {
        delete notifier;
        spnav_close();
    }
}

void SpaceMouse::TryConnect()
{
    if (opening || notifier || !IsDaemonListening())
        return;
    retry.stop();
    opening = QThread::create([this] { openedInThread = OpenDaemon(); });
    connect(opening, &QThread::finished, this, &SpaceMouse::Opened);
    opening->start();
}

void SpaceMouse::Opened()
{
    opening->wait();
    delete opening;
    opening = nullptr;
    if (!openedInThread) {
        retry.start();
        return;
    }
    openedInThread = false;
    notifier = new QSocketNotifier(spnav_fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SpaceMouse::Read);
}

void SpaceMouse::Read()
{
    // spnav_poll_event() tells the end of the connection from no event by neither.
    char next = 0;
    const ssize_t peeked = recv(spnav_fd(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Close();
        return;
    }
    spnav_event event;
    for (int read = 0; read < MaxEventsAtOnce && spnav_poll_event(&event) != 0; ++read) {
        switch (event.type) {
        case SPNAV_EVENT_MOTION:
            emit Moved({event.motion.x, event.motion.y, event.motion.z, event.motion.rx,
                        event.motion.ry, event.motion.rz},
                       qint64(event.motion.period));
            break;
        case SPNAV_EVENT_BUTTON:
            if (event.button.press)
                emit ButtonPressed(event.button.bnum);
            break;
        case SPNAV_EVENT_DEV:
            if (event.dev.op == SPNAV_DEV_RM)
                emit Released();
            break;
        default:
            break;
        }
    }
}

// From the notifier's own signal: it goes once that is done, and is quiet until then.
void SpaceMouse::Close()
{
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
    spnav_close();
    emit Released();
    retry.start();
}
