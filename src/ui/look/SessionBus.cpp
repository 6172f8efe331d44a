#include "ui/look/SessionBus.h"

#include "imagefiles/RawDecoder.h"

#include <QDBusConnection>
#include <QString>

#include <dbus/dbus.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

const char* const kNoSessionBus = "unix:path=/dev/null";

namespace {

// A bus that works answers in milliseconds; the rest leaves room for a
// loaded machine. Only a bus that does not answer costs the whole bound,
// once per start.
constexpr int kProbeBoundMs = 2000;

constexpr char kAnswered = 'A';
constexpr char kFailed = 'F';

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Sends call and waits for its answer without a clock of its own; an error
// the bus or a service sent back counts as an answer, a broken connection
// does not. Sets *yes to a boolean answer.
bool answered(DBusConnection* bus, DBusMessage* call, dbus_bool_t* yes)
{
    if (!call)
        return false;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, DBUS_TIMEOUT_INFINITE, &error);
    if (!reply)
        return dbus_error_is_set(&error) && !dbus_error_has_name(&error, DBUS_ERROR_DISCONNECTED) &&
               !dbus_error_has_name(&error, DBUS_ERROR_NO_MEMORY);
    *yes = FALSE;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, yes, DBUS_TYPE_INVALID);
    return true;
}

// The asking process: libdbus's own connect to the session bus, exactly as
// Qt makes it (the address from the environment, else the user's bus socket,
// else autolaunch), then the calls Qt's accessibility bridge waits for:
// whether the accessibility service runs, and if so whether a screen reader
// is on. Its verdict is one byte on verdictFd; its only clock is the parent's.
[[noreturn]] void askTheBus(int verdictFd, pid_t parent, const QByteArray* address)
{
    // Its own process group, so that whatever libdbus starts (a unixexec:
    // program, an autolaunch) goes with it. The terminal's Ctrl+C does not
    // reach that group: it ends when the program does.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(0);
    // Quiet, and no core file should libdbus abort on what a bus sent.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (address) {
        if (address->isEmpty())
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address->constData(), 1);
    }

    char verdict = kFailed;
    DBusError error;
    dbus_error_init(&error);
    if (DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error)) {
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        const char* service = "org.a11y.Bus";
        DBusMessage* owned = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                          "NameHasOwner");
        dbus_bool_t runs = FALSE;
        if (owned && dbus_message_append_args(owned, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID) &&
            answered(bus, owned, &runs)) {
            verdict = kAnswered;
            if (runs) {
                const char* interface = "org.a11y.Status";
                const char* property = "ScreenReaderEnabled";
                DBusMessage* get = dbus_message_new_method_call(service, "/org/a11y/bus",
                                                                DBUS_INTERFACE_PROPERTIES, "Get");
                dbus_bool_t unused = FALSE;
                if (!get ||
                    !dbus_message_append_args(get, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                              DBUS_TYPE_INVALID) ||
                    !answered(bus, get, &unused))
                    verdict = kFailed;
            }
        }
    }
    while (::write(verdictFd, &verdict, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

SessionBusProbe probe(const QByteArray* address, int boundMs)
{
    int verdictPipe[2];
    if (::pipe2(verdictPipe, O_CLOEXEC) != 0)
        return SessionBusProbe::NotAsked;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(verdictPipe[0]);
        askTheBus(verdictPipe[1], parent, address);
    }
    ::close(verdictPipe[1]);
    if (child < 0) {
        ::close(verdictPipe[0]);
        return SessionBusProbe::NotAsked;
    }
    // Also here, so that the group exists whichever process runs first.
    ::setpgid(child, child);

    SessionBusProbe result = SessionBusProbe::Silent;
    for (;;) {
        pollfd ready{verdictPipe[0], POLLIN, 0};
        const int n = ::poll(&ready, 1, millisecondsLeft(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        char verdict = 0;
        const ssize_t got = ::read(verdictPipe[0], &verdict, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // Ended without a verdict (libdbus gave up by exiting) counts as failed.
        result = got == 1 && verdict == kAnswered ? SessionBusProbe::Answers : SessionBusProbe::Fails;
        break;
    }
    ::close(verdictPipe[0]);
    // What answered ends by itself (a unixexec: program sees its connection
    // close, an autolaunched bus stays for the session as it would for Qt);
    // the rest is ended with everything it started.
    if (result != SessionBusProbe::Answers) {
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return result;
}

} // namespace

SessionBusProbe probeSessionBus(int boundMs)
{
    return probe(nullptr, boundMs);
}

SessionBusProbe probeSessionBus(const QByteArray& address, int boundMs)
{
    return probe(&address, boundMs);
}

bool giveUpSessionBusUnlessItAnswers()
{
    const SessionBusProbe verdict = probeSessionBus(kProbeBoundMs);
    if (verdict != SessionBusProbe::Fails && verdict != SessionBusProbe::Silent)
        return false;
    replaceProcessVariable("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
    return true;
}

void startToolkitBusThread()
{
    const QString name = QStringLiteral("vuo-bus-thread");
    QDBusConnection::connectToBus(QString::fromLatin1(kNoSessionBus), name);
    QDBusConnection::disconnectFromBus(name);
}
