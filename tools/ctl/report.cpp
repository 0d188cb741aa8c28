/*
 * Turns the hub's JSON answers into the text that kelbrin-ctl prints, without printing anything
 * itself. A missing number shows as a question mark, but a value of the wrong type can make the
 * JSON library throw, which show in main.cpp catches before it prints. traceText needs no JSON: it
 * takes one trace message and a stamp, which localTimeOfDay makes.
 */
#include "tools/ctl/report.h"

#include <cstdio>
#include <ctime>

#include "control/HubReport.h"
#include "xpl/text.h"

namespace {

// 93784 seconds give 1 d 02:03:04. The days are not wrapped, the other parts are.
std::string uptimeText(std::int64_t seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld d %02lld:%02lld:%02lld", static_cast<long long>(seconds / 86400),
                  static_cast<long long>(seconds / 3600 % 24), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string row(const char* name, const std::string& value) {
    char text[160];
    std::snprintf(text, sizeof text, "%-42s %s\n", name, value.c_str());
    return text;
}

// A missing value arrives as null and becomes a question mark, so it differs from a counter that
// is 0.
std::string number(const nlohmann::json& value) { return value.is_number() ? std::to_string(value.get<std::uint64_t>()) : "?"; }

// A value by its name, null when missing: the operator[] of a constant value does not check.
nlohmann::json field(const nlohmann::json& object, const char* name) { return object.value(name, nlohmann::json()); }

}  // namespace

std::string statusText(const nlohmann::json& status) {
    std::string text = "Kelbrin " + status.value("version", std::string("?")) + ", process " +
                       number(status.value("processId", nlohmann::json())) + ", up " +
                       uptimeText(status.value("uptimeSeconds", std::int64_t{0})) + "\n";
    if (status.contains("settings")) {
        // The names come out in alphabetical order, the order in which the library keeps an
        // object's members. A setting that is not text makes get throw.
        for (const auto& [name, value] : status["settings"].items()) text += row(name.c_str(), value.get<std::string>());
        text += row("receive port", number(field(status, "receivePort")));
    }
    text += row("clients", number(status.value("clients", nlohmann::json())));
    const nlohmann::json restart = field(status, "restart");
    // is_object comes first because field throws on a value that is not an object. Without a
    // restart the row is left out.
    if (restart.is_object() && field(restart, "clientsRestored").is_number_unsigned()) {
        const bool socketKept = field(restart, "socketKept") == true;
        text += row("at start", control::restartText(field(restart, "clientsRestored").get<std::uint64_t>(), socketKept));
    }
    // Empty objects stand in for missing groups, so the lookups below still work and their rows
    // show question marks.
    const nlohmann::json counters = status.value("counters", nlohmann::json::object());
    const nlohmann::json notLearned = counters.value("heartbeatsNotLearned", nlohmann::json::object());
    const nlohmann::json dropped = counters.value("datagramsDropped", nlohmann::json::object());
    const std::pair<const char*, nlohmann::json> rows[] = {
        {"datagrams received", counters.value("datagramsReceived", nlohmann::json())},
        {"messages relayed", counters.value("messagesRelayed", nlohmann::json())},
        {"copies sent", counters.value("copiesSent", nlohmann::json())},
        {"copies failed", counters.value("copiesFailed", nlohmann::json())},
        {"clients learned", counters.value("clientsLearned", nlohmann::json())},
        {"clients expired", counters.value("clientsExpired", nlohmann::json())},
        {"clients dropped after a failed copy", counters.value("clientsDropped", nlohmann::json())},
        {"heartbeats ignored: remote-ip not local", notLearned.value("remoteIpNotLocal", nlohmann::json())},
        {"heartbeats ignored: sender not local", notLearned.value("senderNotLocal", nlohmann::json())},
        {"heartbeats ignored: the hub's own port", notLearned.value("hubsOwnPort", nlohmann::json())},
        {"datagrams dropped: oversized", dropped.value("oversized", nlohmann::json())},
        {"datagrams dropped: unreadable", dropped.value("unreadable", nlohmann::json())},
        {"datagrams dropped: sender not listed", dropped.value("senderNotListed", nlohmann::json())},
        {"reconnections", counters.value("reconnections", nlohmann::json())},
        {"error reports ignored", counters.value("errorReportsIgnored", nlohmann::json())},
    };
    for (const auto& [name, value] : rows) text += row(name, number(value));
    return text;
}

std::string clientsText(const nlohmann::json& clients) {
    std::string text = "port   address          interval (min)  since heartbeat  until expiry\n";
    for (const nlohmann::json& client : clients) {
        char line[160];
        // The widths follow the heading: 14 places and the s make the 15 characters of "since
        // heartbeat", 11 and the s the 12 of "until expiry".
        std::snprintf(line, sizeof line, "%-6s %-16s %14s  %14ss  %11ss\n", number(field(client, "port")).c_str(),
                      client.value("address", std::string("?")).c_str(), number(field(client, "interval")).c_str(),
                      number(field(client, "secondsSinceHeartbeat")).c_str(),
                      number(field(client, "secondsUntilExpiry")).c_str());
        text += line;
    }
    return text;
}

// Each line of the text gets the stamp: a and b joined by a line feed give two stamped lines, and
// a text ending in a line feed gives a last line with the stamp alone.
std::string traceText(std::string_view line, std::string_view stamp) {
    const std::string start = std::string(stamp) + " ";
    std::string text;
    for (std::size_t end = line.find('\n'); end != std::string_view::npos; end = line.find('\n')) {
        text += start + xpl::printable(line.substr(0, end)) + "\n";
        line.remove_prefix(end + 1);
    }
    return text + start + xpl::printable(line) + "\n";
}

std::string localTimeOfDay(os::Ticks time) {
    const os::Ticks sinceUnixEpoch = time - os::unixEpochTicks;
    const auto seconds = static_cast<std::time_t>(sinceUnixEpoch / os::ticksPerSecond);
    // The remainder is less than one second of ticks; dividing it by the ticks of a millisecond
    // gives 0 to 999. A time 1.25 seconds after the epoch gives 1 and 250.
    const auto milliseconds = static_cast<int>(sinceUnixEpoch % os::ticksPerSecond / (os::ticksPerSecond / 1000));
    // kelbrin-ctl reads the local time on its one thread only.
    const std::tm* local = std::localtime(&seconds);
    // localtime gives null for a time it cannot express; the dashes keep the twelve characters of
    // a normal stamp.
    if (!local) return "--:--:--.---";
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local->tm_hour, local->tm_min, local->tm_sec, milliseconds);
    return text;
}
