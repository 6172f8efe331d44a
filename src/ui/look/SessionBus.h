// Whether the session bus answers. Qt connects to it on the GUI thread and
// waits without a bound of its own: libdbus's connect may wait for the
// handshake or Hello for good, and the accessibility bridge (at the first
// widget) then asks whether the accessibility service runs and, if so,
// whether a screen reader is on, waiting up to 25 s for each answer; the
// taskbar progress connects too. A bus that answers wrongly or not at all
// held the program before its first window, for seconds or for good. So the
// GUI program asks the bus the same way first, in a process of its own that
// is killed after a bound, before the toolkit starts.
#pragma once

#include <QByteArray>

enum class SessionBusProbe {
    Answers,   // libdbus connected and the bus answered the calls after Hello
    Fails,     // libdbus gave up by itself: no bus, nothing listening, a refusal, a hang-up
    Silent,    // no verdict within the bound
    NotAsked,  // no process could be started to ask
};

// Connects to the session bus as libdbus (and so Qt) finds it in this
// process's environment, over whatever transport the address names, and
// makes the calls Qt's accessibility bridge waits for after Hello:
// NameHasOwner for the accessibility service and, when it runs, its
// ScreenReaderEnabled property. The asking runs in a child process (with
// everything it starts in its process group), killed after boundMs
// milliseconds. Forks: call it while this process has no other thread, or
// at least none that uses libdbus.
SessionBusProbe probeSessionBus(int boundMs);

// The same with DBUS_SESSION_BUS_ADDRESS set to address in the asking
// process (unset when address is empty).
SessionBusProbe probeSessionBus(const QByteArray& address, int boundMs);

// The address that stands for a bus given up: it fails at once.
extern const char* const kNoSessionBus;

// Before any thread exists, at the very start of the GUI program: a session
// bus that does not answer in time is given up for this process (the
// toolkit is pointed at kNoSessionBus), while the programs it starts still
// get the user's own environment. True when it was given up.
bool giveUpSessionBusUnlessItAnswers();

// Starts the toolkit's D-Bus thread (through a connection to kNoSessionBus,
// dropped at once), which every later connection waits on. A thread the
// system refuses there (a limit on tasks) would leave the first connection
// waiting for good; the caller starts it while it knows a task is free.
void startToolkitBusThread();
