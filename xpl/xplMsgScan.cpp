#include "xpl/xplMsgScan.h"

#include "xpl/text.h"
#include "xpl/xplMsg.h"
#include "xpl/wordBytes.h"

namespace xpl {

namespace {

std::size_t piecesOf(std::string_view value) {
    if (value.size() <= xplMsgItem::maxValueLength) return 1;
    std::size_t pieces = 0;
    cutAtSeparators(value, ',', xplMsgItem::maxValueLength, [&pieces](std::string_view) { ++pieces; });
    return pieces;
}

// One line as readLine and readNameValue see it: from its first byte that is no blank to its
// line end, with the first "=" in it, if any.
struct Line {
    const char* first;
    const char* equals;
    const char* end;

    bool blank() const { return first == end; }
    std::string_view whole() const { return withoutTrailingBlanks(first, end); }
    std::string_view name() const { return withoutTrailingBlanks(first, equals != nullptr ? equals : end); }
    // Empty, at the end of the line, for a line without "=".
    std::string_view value() const {
        if (equals == nullptr) return std::string_view(end, 0);
        const char* valueStart = equals + 1;
        while (valueStart != end && (*valueStart == ' ' || *valueStart == '\t')) ++valueStart;
        return withoutTrailingBlanks(valueStart, end);
    }
};

// Follows the message's layout line by line: the type, "{", the header up to "}", the schema,
// "{" and the body up to "}". Blank lines are passed over, as the line readers skip them.
class LayoutReader {
public:
    LayoutReader(std::span<ScannedLine> lines, Scan& result) : table(lines), scan(result), keeping(!lines.empty()) {}

    enum class Step { goOn, done, refused };
    // The next line that is not blank, and where reading goes on after it. The line steps are
    // inlined into the scan's loop: as calls they cost the relay about 190 instructions a message.
    [[gnu::always_inline]] Step take(const Line& line, std::size_t after);

private:
    enum class Expect { msgType, headerOpening, header, schema, bodyOpening, body };

    [[gnu::always_inline]] Step header(const Line& line);
    [[gnu::always_inline]] Step body(const Line& line, std::size_t after);
    void keep(std::string_view name, std::string_view value, std::size_t pieces);

    std::span<ScannedLine> table;
    Scan& scan;
    // Without a table only the verdict is wanted: the lines' values are not looked at.
    const bool keeping;
    Expect expect = Expect::msgType;
};

inline LayoutReader::Step LayoutReader::take(const Line& line, std::size_t after) {
    switch (expect) {
    case Expect::msgType:
        scan.msgType = line.whole();
        expect = Expect::headerOpening;
        return Step::goOn;
    case Expect::headerOpening:
        expect = Expect::header;
        return line.whole() == "{" ? Step::goOn : Step::refused;
    case Expect::header:
        return header(line);
    case Expect::schema:
        scan.schema = line.whole();
        expect = Expect::bodyOpening;
        return Step::goOn;
    case Expect::bodyOpening:
        expect = Expect::body;
        return line.whole() == "{" ? Step::goOn : Step::refused;
    case Expect::body:
        return body(line, after);
    }
    return Step::refused;
}

// Only hop, source and target may stand in the header.
inline LayoutReader::Step LayoutReader::header(const Line& line) {
    const std::string_view name = line.name();
    if (name == "}") {
        expect = Expect::schema;
        return Step::goOn;
    }
    if (name != "hop" && name != "source" && name != "target") return Step::refused;
    if (keeping) keep(name, line.value(), 0);
    ++scan.headerLines;
    return Step::goOn;
}

inline LayoutReader::Step LayoutReader::body(const Line& line, std::size_t after) {
    const std::string_view name = line.name();
    if (name.empty()) return Step::refused;
    if (name == "}") {
        scan.length = after;
        return Step::done;
    }
    if (!keeping) return Step::goOn;
    const std::string_view value = line.value();
    const std::size_t pieces = piecesOf(value);
    keep(name, value, pieces);
    scan.pieces += pieces;
    return Step::goOn;
}

// Keeps the line while the table has room; the count goes on, so that a larger table can be made.
void LayoutReader::keep(std::string_view name, std::string_view value, std::size_t pieces) {
    if (scan.lines < table.size()) {
        table[scan.lines] = {name.data(), name.size(), value.data(), value.size(), 0, static_cast<std::uint32_t>(pieces)};
    }
    ++scan.lines;
}

bool isLineEndByte(char byte) {
    return byte == '\n' || byte == '\r';
}

// The line that the text's end closes: the message is whole only when it is the body's "}".
bool takeLastLine(LayoutReader& layout, Line line, const char* begin, const char* end) {
    line.first = skipWhiteSpace(line.first, end);
    line.end = end;
    return !line.blank() && layout.take(line, static_cast<std::size_t>(end - begin)) == LayoutReader::Step::done;
}

}  // namespace

// The text is looked at a word at a time for line ends and "=": each word once, however many
// lines it holds, instead of each byte on its own.
bool scanMessage(std::string_view text, std::span<ScannedLine> table, Scan& scan) {
    LayoutReader layout(table, scan);
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    Line line{begin, nullptr, end};
    for (const char* word = begin; word < end; word += words::wordSize) {
        const std::size_t left = static_cast<std::size_t>(end - word);
        words::Word bytes = 0;
        if (left >= words::wordSize) {
            bytes = words::load(word);
        } else {
            // The zero bytes that fill the last word up look like line ends: they are left out.
            bytes = words::loadPart(word, left) | (~words::Word{0} << (8 * left));
        }
        words::Word stops = words::bytesBelow(bytes, '\r' + 1) | words::bytesEqual(bytes, '=');
        for (; stops != 0; stops &= stops - 1) {
            const char* const at = word + words::firstByte(stops);
            if (*at == '=') {
                if (line.equals == nullptr) line.equals = at;
                continue;
            }
            if (!isLineEndByte(*at)) {
                // A received text ends at its first zero byte, as it always has for the reader:
                // whatever follows is no part of the message.
                if (*at == '\0') return takeLastLine(layout, line, begin, at);
                continue;
            }
            line.first = skipWhiteSpace(line.first, at);
            line.end = at;
            // Blank lines, such as the one that the LF of each CR LF makes, are passed over here.
            if (!line.blank()) {
                const LayoutReader::Step step = layout.take(line, static_cast<std::size_t>(at + 1 - begin));
                if (step != LayoutReader::Step::goOn) return step == LayoutReader::Step::done;
            }
            line = {at + 1, nullptr, end};
        }
    }
    return takeLastLine(layout, line, begin, end);
}

bool scanRelayed(std::string_view text, RelayedText& relayed) {
    Scan scan;
    if (!scanMessage(text, {}, scan)) return false;
    relayed = {text.substr(0, scan.length), scan.schema};
    return true;
}

// The reader splits the lowered schema line at its first full stop and trims both parts. The line
// begins with no blank, so most schemas are told apart by their first letter.
bool isAnnouncementSchema(std::string_view schemaLine) {
    const char first = schemaLine.empty() ? '\0' : toLower(schemaLine.front());
    if (first != 'h' && first != 'c') return false;
    std::string_view schemaClass, schemaType;
    if (!splitAt(schemaLine, '.', schemaClass, schemaType)) return false;
    return (equalsLowered(schemaClass, "hbeat") || equalsLowered(schemaClass, "config")) &&
           equalsLowered(schemaType, "app");
}

}  // namespace xpl
