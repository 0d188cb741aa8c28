// The reader against the one it replaced: the same verdict, the same held text and the same
// fields for every text of the fuzz corpus and of a generated set (valid messages in every
// spelling the reader takes, each rule of the reader broken once, random mutations); and the
// relay's scan gives the same verdict and held text, and knows the same heartbeats.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "oldReader/oldReader.h"
#include "xpl/text.h"
#include "xpl/xplMsg.h"
#include "xpl/xplMsgScan.h"

namespace {

using xpl::xplMsg;

std::string heldText(xplMsg& message) {
    const char* text = nullptr;
    const std::int32_t length = message.getText(&text);
    return std::string(text, static_cast<std::size_t>(length));
}

std::string fieldsOf(const xplMsg& message) {
    std::string fields = std::string(message.getMsgType()) + "|" + std::to_string(message.getHop()) + "|" +
                         std::string(message.getSource()) + "|" + std::string(message.getTarget()) + "|" +
                         std::string(message.getSchemaClass()) + "." + std::string(message.getSchemaType());
    for (std::size_t index = 0; index < message.getItemCount(); ++index) {
        const xpl::xplMsgItem& item = message.getItem(index);
        fields += "|" + std::string(item.getName()) + ":";
        for (const std::string& value : item.getValues()) fields += "[" + value + "]";
    }
    return fields;
}

// What differs between the two readers for the datagram, or nothing. The readers take it as a C
// text, up to its first zero byte; the relay takes all its bytes and must stop where they stop.
std::string difference(const std::string& datagram) {
    const std::string text = datagram.c_str();
    const auto old = oldreader::read(text.c_str());
    xplMsg* now = xplMsg::parse(text.c_str());
    xpl::RelayedText relayed;
    const bool relays = xpl::scanRelayed(datagram, relayed);
    std::string found;
    if (old.has_value() != (now != nullptr)) found = old ? "refused now" : "accepted now";
    if (old.has_value() != relays) found += old ? " refused by the relay" : " accepted by the relay";
    if (old && now) {
        const std::string oldFields = fieldsOf(*old->message), newFields = fieldsOf(*now);
        if (oldFields != newFields) found += " fields " + oldFields + " now " + newFields;
        if (heldText(*now) != text.substr(0, old->held)) found += " held " + std::to_string(heldText(*now).size());
    }
    if (old && relays) {
        if (relayed.text.size() != old->held) found += " relayed " + std::to_string(relayed.text.size());
        const bool announces = (old->message->getSchemaClass() == "hbeat" || old->message->getSchemaClass() == "config") &&
                               old->message->getSchemaType() == "app";
        if (xpl::isAnnouncementSchema(relayed.schema) != announces) found += " announcement";
    }
    if (old) old->message->release();
    if (now) now->release();
    return found;
}

class Generator {
public:
    explicit Generator(std::uint32_t seed) : random(seed) {}

    std::size_t below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    template <typename T, std::size_t N>
    const T& pick(const T (&choices)[N]) { return choices[below(N)]; }

    // A line as senders write it: mostly bare, sometimes with blanks around and another line end.
    std::string line(const std::string& content) {
        static const char* const ends[] = {"\n", "\n", "\n", "\r\n", "\r\n", "\r"};
        static const char* const blanks[] = {"", "", "", "", " ", "\t", "  "};
        std::string text = pick(blanks) + content + pick(blanks) + pick(ends);
        if (chance(3)) text = pick(ends) + std::string(" ") + text;  // a blank line before it
        return text;
    }

    std::string value() {
        static const char* const values[] = {"", "1", "on", "Front door, left", "192.168.0.10", "21.5", "*", "a=b",
                                             " padded ", "\xc3\xa9t\xc3\xa9", "x10", "=", "}", "{"};
        if (chance(5)) {
            std::string longValue;
            const std::size_t length = 100 + below(300);
            while (longValue.size() < length) longValue += chance(10) ? ',' : static_cast<char>('a' + below(26));
            return longValue;
        }
        return pick(values);
    }

    std::vector<std::string> validLines() {
        static const char* const types[] = {"xpl-cmnd", "xpl-stat", "xpl-trig", "XPL-Trig", "xpl-info", "xpl"};
        static const char* const sources[] = {"acme-lamp.den", "ACME-Lamp.Den", "a-b.c", "toolongvendor-x.y", "acme-.x",
                                              "acme-lamp.", "nodash", "acme-lamp.den.more", "*"};
        static const char* const schemas[] = {"x10.basic",  "hbeat.app", "HBEAT.APP", "config.app", "hbeat.end",
                                              "sensor.basic", "hbeat . app", "noschema", "a.b.c", "toolongclass.x",
                                              ".app", "hbeat."};
        static const char* const names[] = {"device", "Device", "command", "interval", "port", "remote-ip", "x", "current"};
        std::vector<std::string> lines{pick(types), "{"};
        for (std::size_t count = below(5); count > 0; --count) {
            switch (below(3)) {
            case 0:
                lines.push_back("hop=" + std::to_string(static_cast<int>(below(14)) - 2));
                break;
            case 1:
                lines.push_back(std::string("source=") + pick(sources));
                break;
            default:
                lines.push_back(std::string("target=") + pick(sources));
            }
        }
        lines.insert(lines.end(), {"}", pick(schemas), "{"});
        // Now and then a long body, where names come back many times.
        for (std::size_t count = chance(10) ? 17 + below(40) : below(8); count > 0; --count) {
            const std::string name = chance(20) ? "n" + std::to_string(below(30)) : std::string(pick(names));
            lines.push_back(name + (chance(90) ? "=" : "") + value());
        }
        lines.push_back("}");
        return lines;
    }

    std::string join(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& content : lines) text += line(content);
        if (chance(10)) text += pick({std::string("trailing"), std::string("}\n"), std::string("\n\n"), std::string("x=1\n")});
        return text;
    }

    // A valid message with one of the reader's rules broken.
    std::string broken() {
        std::vector<std::string> lines = validLines();
        const std::size_t bodyOpening = std::find(lines.begin() + 2, lines.end(), "{") - lines.begin();
        switch (below(9)) {
        case 0: lines.erase(lines.begin() + 1); break;                              // no "{" after the type
        case 1: lines[1] = "{x"; break;                                             // not "{"
        case 2: lines.insert(lines.begin() + 2, "colour=red"); break;               // unknown header name
        case 3: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(bodyOpening) - 2); break;  // no header "}"
        case 4: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(bodyOpening)); break;      // no body "{"
        case 5: lines.insert(lines.end() - 1, "=value"); break;                     // an empty name
        case 6: lines.pop_back(); break;                                            // no closing "}"
        case 7: lines.insert(lines.end() - 1, " = x"); break;                       // a blank name
        default: lines.resize(below(lines.size())); break;                          // cut short
        }
        return join(lines);
    }

    // Bytes changed, added or taken away, mostly those that shape a message.
    std::string mutated(std::string text) {
        static const char alphabet[] = "{}=\r\n \t.-*aZ9,";
        for (std::size_t edits = 1 + below(4); edits > 0 && !text.empty(); --edits) {
            const std::size_t at = below(text.size());
            switch (below(5)) {
            case 0: text[at] = alphabet[below(sizeof alphabet - 1)]; break;
            case 1: text.insert(at, 1, alphabet[below(sizeof alphabet - 1)]); break;
            case 2: text.erase(at, 1 + below(3)); break;
            case 3: text.insert(at, 1, '\0'); break;
            default: text[at] = static_cast<char>(below(256)); break;
            }
        }
        return text;
    }

    // A valid message with a zero byte where senders leave one: inside a line, right after the
    // body's closing line or after its line end (LF or CR LF), often with more bytes behind it.
    std::string withZeroByte() {
        std::vector<std::string> lines = validLines();
        static const char* const closings[] = {"}", "}\n", "}\r\n", "}\r"};
        static const char* const trailers[] = {"", "garbage", "\n", "xpl-cmnd\n{\n", "}\n"};
        std::string trailer = std::string(chance(20) ? 3 : 1, '\0') + pick(trailers);
        if (chance(50)) {
            lines.pop_back();
            return join(lines) + pick(closings) + trailer;
        }
        std::string text = join(lines);
        text.insert(below(text.size()), trailer);
        return text;
    }

private:
    std::mt19937 random;
};

std::vector<std::string> corpus() {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(KELBRIN_PARSE_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        texts.push_back(bytes.str());
    }
    return texts;
}

void expectNoDifference(const std::vector<std::string>& texts, const char* set) {
    std::size_t differing = 0;
    std::string examples;
    for (const std::string& text : texts) {
        const std::string found = difference(text);
        if (found.empty()) continue;
        if (++differing <= 5) examples += "\n  " + xpl::printable(text) + ":" + found;
    }
    EXPECT_EQ(differing, 0u) << set << examples;
}

TEST(ReaderDifferential, TheFuzzCorpusReadsTheSame) {
    const std::vector<std::string> texts = corpus();
    ASSERT_GE(texts.size(), 8u);
    expectNoDifference(texts, "corpus");
}

TEST(ReaderDifferential, GeneratedTextsReadTheSame) {
    Generator generate(20261216);
    std::vector<std::string> valid, broken, mutated, zeroBytes;
    std::size_t accepted = 0;
    for (int count = 0; count < 40'000; ++count) valid.push_back(generate.join(generate.validLines()));
    for (int count = 0; count < 30'000; ++count) broken.push_back(generate.broken());
    for (int count = 0; count < 10'000; ++count) zeroBytes.push_back(generate.withZeroByte());
    for (int count = 0; count < 60'000; ++count) {
        mutated.push_back(generate.mutated(generate.chance(50) ? valid[generate.below(valid.size())]
                                                               : broken[generate.below(broken.size())]));
    }
    for (const std::string& text : valid) {
        xplMsg* message = xplMsg::parse(text.c_str());
        if (message) ++accepted, message->release();
    }
    // The set reaches both verdicts: most valid messages are taken, and the rest is refused often.
    EXPECT_GT(accepted, valid.size() * 9 / 10);
    expectNoDifference(valid, "valid");
    expectNoDifference(broken, "broken");
    expectNoDifference(mutated, "mutated");
    expectNoDifference(zeroBytes, "zero bytes");
}

}  // namespace
