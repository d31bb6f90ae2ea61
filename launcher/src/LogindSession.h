#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

// Facts about seat0's active session, read from logind over the system bus
// (DBUS_SYSTEM_BUS_ADDRESS chooses the bus, so a test can put a stand-in there).
struct ConsoleSession {
    bool present = false; // seat0 has an active session and its facts could be read
    std::string id;
    std::string type;     // "x11", "wayland", "tty", ...
    std::string sessionClass; // "user", "greeter", ...
    std::string display;
    std::string userName;
    uid_t uid = 0;
    bool remote = false;

    // The receiver needs a local X11 session on the seat.
    bool isConsole() const { return present && !remote && type == "x11"; }
    bool isUser() const { return isConsole() && sessionClass == "user"; }
    bool isGreeter() const { return isConsole() && sessionClass == "greeter"; }
};

// The connection to logind and the session changes it has announced since
// the last look ("SessionNew c2", "SessionRemoved c2", "ActiveSession c3").
struct LogindWatch {
    sd_bus *bus = nullptr;
    std::vector<sd_bus_slot *> slots;
    std::vector<std::string> events;
};

// Opens the system bus and subscribes to session changes; false (and no bus)
// when the bus cannot be reached.
bool connectLogind(LogindWatch &watch, std::string *error = nullptr);
void disconnectLogind(LogindWatch &watch);

// Reads what has arrived without waiting. A broken connection is dropped:
// the next pass reconnects.
void processLogind(LogindWatch &watch);

// Reconnects when needed, then reads seat0's active session. A session that
// cannot be read is not present.
ConsoleSession queryConsoleSession(LogindWatch &watch);
