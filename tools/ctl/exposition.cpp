/*
 * Builds the text of one metric family. familyText writes the help and type lines, then a line for
 * each sample, whose labels labelsText quotes through the escaping helpers. Only help texts and
 * label values are escaped: family, type and label names go out as given, so callers must pass
 * valid ones.
 */
#include "tools/ctl/exposition.h"

namespace {

std::string escaped(std::string_view text, bool quoteToo) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') {
            result += "\\\\";
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '"' && quoteToo) {
            result += "\\\"";
        } else {
            result += c;
        }
    }
    return result;
}

std::string labelsText(const Labels& labels) {
    if (labels.empty()) return "";
    std::string text = "{";
    for (const auto& [name, value] : labels) {
        // The text starts as the opening brace alone, so a size above 1 means that a label is
        // already there.
        if (text.size() > 1) text += ',';
        text += name + "=\"" + escapedLabelValue(value) + "\"";
    }
    return text + "}";
}

}  // namespace

std::string escapedLabelValue(std::string_view value) { return escaped(value, true); }

std::string escapedHelp(std::string_view help) { return escaped(help, false); }

std::string familyText(std::string_view name, std::string_view type, std::string_view help,
                       const std::vector<Sample>& samples) {
    const std::string family(name);
    std::string text = "# HELP " + family + " " + escapedHelp(help) + "\n# TYPE " + family + " " + std::string(type) + "\n";
    for (const Sample& sample : samples) text += family + labelsText(sample.labels) + " " + std::to_string(sample.value) + "\n";
    return text;
}
