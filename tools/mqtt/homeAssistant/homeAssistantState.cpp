/*
 * Shapes a reading into texts that Home Assistant accepts as a state. statesOf() chooses the
 * states by the entity's component, and fitForHomeAssistant() repairs one text by walking it with
 * characterLength(), one character or one stray byte at a time.
 */
#include "tools/mqtt/homeAssistant/homeAssistantState.h"

#include "xpl/text.h"

namespace {

constexpr std::string_view replacementCharacter = "\xef\xbf\xbd";

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xbf; }

// The length of the UTF-8 character at the start of the text, or 0 when it is none: no
// overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t characterLength(std::string_view text) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
    else return 0;
    // After E0 or F0 a lower second byte would make an overlong form, after ED a higher one a
    // surrogate, and after F4 a higher one a character past U+10FFFF.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
    // The size is tested first, so a character cut off at the end is not read past.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t at = 2; at < length; ++at) {
        if (!isContinuation(byte(at))) return 0;
    }
    return length;
}

}  // namespace

std::vector<std::string> statesOf(const EntityKind& kind, std::string_view value) {
    if (kind.component != "binary_sensor" && kind.component != "switch") return {std::string(value)};
    std::string lowered = xpl::toLower(value);
    if (lowered == "pulse") return {"high", "low"};
    return {std::move(lowered)};
}

bool fitForHomeAssistant(std::string& value) {
    std::string fitted;
    std::size_t characters = 0;
    std::string_view rest(value);
    while (!rest.empty() && characters < longestState) {
        const std::size_t length = characterLength(rest);
        if (length == 0) {
            fitted += replacementCharacter;
            // Only one byte goes, so a valid character right after it survives: 20, the byte B0
            // and C become 20, U+FFFD and C.
            rest.remove_prefix(1);
        } else {
            fitted += rest.substr(0, length);
            rest.remove_prefix(length);
        }
        ++characters;
    }
    if (fitted == value) return false;
    value = std::move(fitted);
    return true;
}
