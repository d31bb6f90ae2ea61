/*
 * Tracks the active session on seat0 through logind on the system bus. connectLogind subscribes to
 * SessionNew, SessionRemoved and seat0's PropertiesChanged, passing the LogindWatch itself as the
 * handlers' userdata, so the watch must stay at one address while connected. processLogind lets
 * sd-bus dispatch queued messages, and during that the handlers append short event strings to
 * watch.events for the caller to consume. queryConsoleSession reads the session's properties on
 * demand and drops the connection whenever the bus has closed, leaving the next call to reconnect.
 */
#include "LogindSession.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <systemd/sd-bus.h>

namespace {
constexpr const char *kService = "org.freedesktop.login1";
constexpr const char *kManagerPath = "/org/freedesktop/login1";
constexpr const char *kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char *kSeatPath = "/org/freedesktop/login1/seat/seat0";
constexpr const char *kSeatInterface = "org.freedesktop.login1.Seat";
constexpr const char *kSessionInterface = "org.freedesktop.login1.Session";

int onSessionSignal(sd_bus_message *message, void *userdata, sd_bus_error *)
{
    auto *watch = static_cast<LogindWatch *>(userdata);
    const char *id = nullptr;
    const char *path = nullptr;
    // The signal body is (session id, object path). A body that cannot be read still records the
    // event, under the bare member name such as "SessionRemoved".
    if (sd_bus_message_read(message, "so", &id, &path) < 0)
        id = "";
    std::string event = sd_bus_message_get_member(message);
    if (id && *id)
        event += std::string(" ") + id;
    watch->events.push_back(event);
    return 0;
}

// seat0's PropertiesChanged counts only when ActiveSession is among them.
int onSeatChanged(sd_bus_message *message, void *userdata, sd_bus_error *)
{
    auto *watch = static_cast<LogindWatch *>(userdata);
    const char *interface = nullptr;
    // The body is (interface, changed a{sv}, invalidated as); changes to any other interface on
    // the seat object are ignored.
    if (sd_bus_message_read(message, "s", &interface) < 0 || std::strcmp(interface, kSeatInterface) != 0)
        return 0;
    bool changed = false;
    std::string id;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
        return 0;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char *name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0)
            return 0;
        if (std::strcmp(name, "ActiveSession") == 0) {
            const char *sessionId = nullptr;
            const char *path = nullptr;
            // ActiveSession's value is a (so) pair; an empty id still marks a change.
            if (sd_bus_message_read(message, "v", "(so)", &sessionId, &path) < 0)
                return 0;
            changed = true;
            id = sessionId ? sessionId : "";
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return 0;
        }
        if (sd_bus_message_exit_container(message) < 0)
            return 0;
    }
    if (sd_bus_message_exit_container(message) < 0)
        return 0;
    // A property named only in the invalidated list carries no new value, so it marks a change
    // with an empty id. The string array sd-bus returns belongs to the caller and is freed one
    // string at a time.
    char **invalidated = nullptr;
    if (sd_bus_message_read_strv(message, &invalidated) >= 0 && invalidated) {
        for (char **name = invalidated; *name; ++name) {
            if (std::strcmp(*name, "ActiveSession") == 0)
                changed = true;
            std::free(*name);
        }
        std::free(invalidated);
    }
    // No session at all (the seat went back to nothing) reads "ActiveSession".
    if (changed)
        watch->events.push_back(id.empty() ? std::string("ActiveSession") : "ActiveSession " + id);
    return 0;
}

// Reads a string property of a session object and frees the sd-bus copy; on failure `out` is left
// untouched.
bool readString(sd_bus *bus, const char *path, const char *name, std::string &out)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char *value = nullptr;
    const int r = sd_bus_get_property_string(bus, kService, path, kSessionInterface, name, &error, &value);
    sd_bus_error_free(&error);
    if (r < 0)
        return false;
    out = value ? value : "";
    std::free(value);
    return true;
}

ConsoleSession readActiveSession(sd_bus *bus)
{
    ConsoleSession session;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    int r = sd_bus_get_property(bus, kService, kSeatPath, kSeatInterface, "ActiveSession", &error, &reply, "(so)");
    sd_bus_error_free(&error);
    if (r < 0)
        return session;
    const char *id = nullptr;
    const char *objectPath = nullptr;
    r = sd_bus_message_read(reply, "(so)", &id, &objectPath);
    const std::string sessionId = r >= 0 && id ? id : "";
    const std::string path = r >= 0 && objectPath ? objectPath : "";
    sd_bus_message_unref(reply);
    // An empty id or the object path "/" means the seat has no session to read.
    if (sessionId.empty() || path.empty() || path == "/")
        return session;

    session.id = sessionId;
    // All facts or none: any property that cannot be read gives an empty session whose present is
    // false, never a partly filled one.
    if (!readString(bus, path.c_str(), "Type", session.type) ||
        !readString(bus, path.c_str(), "Class", session.sessionClass) ||
        !readString(bus, path.c_str(), "Display", session.display) ||
        !readString(bus, path.c_str(), "Name", session.userName))
        return ConsoleSession {};
    int remote = 0;
    r = sd_bus_get_property_trivial(bus, kService, path.c_str(), kSessionInterface, "Remote", &error, 'b', &remote);
    sd_bus_error_free(&error);
    if (r < 0)
        return ConsoleSession {};
    session.remote = remote != 0;
    reply = nullptr;
    // User is a (uid, object path) pair; only the uid is kept.
    r = sd_bus_get_property(bus, kService, path.c_str(), kSessionInterface, "User", &error, &reply, "(uo)");
    sd_bus_error_free(&error);
    if (r < 0)
        return ConsoleSession {};
    uint32_t uid = 0;
    const char *userPath = nullptr;
    r = sd_bus_message_read(reply, "(uo)", &uid, &userPath);
    sd_bus_message_unref(reply);
    if (r < 0)
        return ConsoleSession {};
    session.uid = uid;
    session.present = true;
    return session;
}
} // namespace

bool connectLogind(LogindWatch &watch, std::string *error)
{
    // Dropping any earlier connection first keeps a reconnect from leaking the old slots or bus.
    disconnectLogind(watch);
    sd_bus *bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        if (error)
            *error = std::strerror(-r);
        return false;
    }
    struct Match {
        const char *path;
        const char *interface;
        const char *member;
        sd_bus_message_handler_t handler;
    };
    const Match matches[] = {
        {kManagerPath, kManagerInterface, "SessionNew", onSessionSignal},
        {kManagerPath, kManagerInterface, "SessionRemoved", onSessionSignal},
        {kSeatPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", onSeatChanged},
    };
    // The bus is stored before subscribing, so the disconnectLogind called after a failed match
    // also closes it.
    watch.bus = bus;
    for (const Match &m : matches) {
        sd_bus_slot *slot = nullptr;
        r = sd_bus_match_signal(bus, &slot, kService, m.path, m.interface, m.member, m.handler, &watch);
        if (r < 0) {
            if (error)
                *error = std::strerror(-r);
            disconnectLogind(watch);
            return false;
        }
        watch.slots.push_back(slot);
    }
    return true;
}

void disconnectLogind(LogindWatch &watch)
{
    for (sd_bus_slot *slot : watch.slots)
        sd_bus_slot_unref(slot);
    watch.slots.clear();
    if (watch.bus)
        sd_bus_flush_close_unref(watch.bus);
    watch.bus = nullptr;
}

void processLogind(LogindWatch &watch)
{
    if (!watch.bus)
        return;
    int r;
    // sd_bus_process returns a positive value while it handled something and 0 once nothing is
    // queued, so this drains everything pending now without blocking.
    do
        r = sd_bus_process(watch.bus, nullptr);
    while (r > 0);
    if (r < 0 || !sd_bus_is_open(watch.bus))
        disconnectLogind(watch);
}

ConsoleSession queryConsoleSession(LogindWatch &watch)
{
    if (!watch.bus && !connectLogind(watch))
        return {};
    ConsoleSession session = readActiveSession(watch.bus);
    // A failed read may come from the connection dropping. A closed bus is released here so that
    // the next query reconnects.
    if (!sd_bus_is_open(watch.bus)) {
        disconnectLogind(watch);
        return {};
    }
    return session;
}
