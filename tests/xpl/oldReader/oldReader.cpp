#include "oldReader.h"

#include <cstring>
#include <string>
#include <vector>

#include "oldScan.h"
#include "xpl/text.h"

namespace oldreader {

namespace {

// The builder handed the setters views of the lower-cased copy of the held text.
class Lowered {
public:
    Lowered(std::string_view received, std::size_t held) : text(received), lower(xpl::toLower(received.substr(0, held))) {}
    std::string_view operator()(std::string_view part) const {
        return std::string_view(lower).substr(static_cast<std::size_t>(part.data() - text.data()), part.size());
    }

private:
    std::string_view text;
    std::string lower;
};

void setHeader(xpl::xplMsg& message, const ScannedLine& line, const Lowered& lowered) {
    if (line.name() == "hop") {
        if (!message.setHop(static_cast<std::uint32_t>(xpl::readDecimal(line.value())))) message.setHop(xpl::xplMsg::maxHop);
    } else if (line.name() == "source") {
        message.setSource(lowered(line.value()));
    } else {
        message.setTarget(lowered(line.value()));
    }
}

}  // namespace

std::optional<Reading> read(const char* received) {
    const std::string_view text(received, std::strlen(received));
    // A table with room for every line: the old reader's second scan, for a table that overflowed,
    // found the same lines.
    std::vector<ScannedLine> lines(text.size() + 1);
    Scan scan;
    if (!scanMessage(text, lines, scan)) return std::nullopt;
    const Lowered lowered(text, scan.length);
    xpl::xplMsg* message = xpl::xplMsg::create("", "", "", "", "");
    message->setMsgType(lowered(scan.msgType));
    for (std::size_t at = 0; at < scan.headerLines; ++at) setHeader(*message, lines[at], lowered);
    std::string_view schemaClass, schemaType;
    xpl::splitAt(lowered(scan.schema), '.', schemaClass, schemaType);
    message->setSchemaClass(schemaClass);
    message->setSchemaType(schemaType);
    for (std::size_t at = scan.headerLines; at < scan.lines; ++at) message->addValue(lines[at].name(), lines[at].value(), ',');
    return Reading{message, scan.length};
}

}  // namespace oldreader
