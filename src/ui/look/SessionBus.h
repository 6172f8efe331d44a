// Whether the session bus answers. Qt connects to it on the GUI thread and
// without a time limit (the accessibility bridge at the first widget, the
// platform theme, the taskbar progress), and its connection thread waits for
// the bus's first words for good: a bus that takes connections and never
// answers held the program before its first window, and at its exit. So the
// GUI program asks the bus itself, with a bound, before the toolkit starts.
#pragma once

#include <QByteArray>

enum class SessionBusProbe {
    NotReached,  // no address to try, nothing listening, a transport not tried: the toolkit fails at once
    Answers,     // the handshake and Hello were answered
    Silent,      // connected, and no answer within the bound
};

// The address libdbus takes for the session bus: DBUS_SESSION_BUS_ADDRESS,
// else the user's bus socket "bus" in XDG_RUNTIME_DIR; empty when neither is
// there (libdbus would then start a bus of its own, which is not tried here).
QByteArray sessionBusAddress();

// Connects as libdbus would, to the first entry of the address list that
// takes the connection (Unix sockets, by path or abstract name; another
// transport ends the try), and goes through the handshake up to the answer to
// Hello. Gives up after boundMs milliseconds in all.
SessionBusProbe probeSessionBus(const QByteArray& address, int boundMs);

// The address that stands for a bus given up: it fails at once.
extern const char* const kNoSessionBus;

// Before any thread exists, at the very start of the GUI program: a session
// bus found silent is given up for this process (the toolkit is pointed at
// kNoSessionBus), while the programs it starts still get the user's address.
// True when it was given up.
bool giveUpSilentSessionBus();
