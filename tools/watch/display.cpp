/*
 * Turns a received message and its arrival into text, as an indented block for a person or as one
 * JSON line. Both begin with the UTC time and the sender's address. The block passes each text
 * taken from the message through printable, while the JSON line leaves the escaping to the
 * serializer.
 */
#include "tools/watch/display.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "xpl/address.h"
#include "xpl/messageJson.h"
#include "xpl/text.h"

namespace {

using xpl::printable;

using os::unixEpochTicks;
constexpr os::Ticks ticksPerMillisecond = 10'000;

std::string schemaOf(const xpl::xplMsg& message) {
    return std::string(message.getSchemaClass()) + "." + std::string(message.getSchemaType());
}

}  // namespace

std::string timeText(os::Ticks time) {
    using namespace std::chrono;
    // The division drops what is below a millisecond: 1,239,999 ticks after the Unix epoch give
    // 123 ms.
    const sys_time<milliseconds> moment{milliseconds((time - unixEpochTicks) / ticksPerMillisecond)};
    // Rounded down to midnight, so what is left for the clock lies within one day.
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss clock{moment - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string readableBlock(const xpl::xplMsg& message, const Arrival& arrival) {
    std::string block = timeText(arrival.time) + " from " + xpl::formatAddress(arrival.sender) + "\n";
    block += "  " + printable(message.getMsgType()) + " hop=" + std::to_string(message.getHop()) + " " +
             printable(message.getSource()) + " -> " + printable(message.getTarget()) + "\n";
    block += "  " + printable(schemaOf(message)) + "\n";
    for (std::size_t at = 0; at < message.getItemCount(); ++at) {
        const xpl::xplMsgItem& item = message.getItem(at);
        // An item with several values repeats its name on a line for each, and one without values
        // gives no line.
        for (const std::string& value : item.getValues()) {
            block += "    " + printable(item.getName()) + "=" + printable(value) + "\n";
        }
    }
    return block + "\n";
}

std::string jsonLine(const xpl::xplMsg& message, const Arrival& arrival) {
    // The ordered object keeps the keys as inserted, so the time and the sender stay in front of
    // the message's own.
    nlohmann::ordered_json object{{"time", timeText(arrival.time)}, {"from", xpl::formatAddress(arrival.sender)}};
    object.update(xpl::messageToJson(message));
    // With the default error handler, dump would throw on bytes that are no UTF-8.
    return object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}
