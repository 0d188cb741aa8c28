/*
 * Recovers plain text from terminal output: consoleText cuts out the control sequences, and
 * unbrokenConsoleText then removes the line ends from its result.
 */
#include "consoleText.h"

#include <algorithm>
#include <cstdlib>
#include <regex>

std::string consoleText(const std::string& drawn) {
    static const std::regex sequence("\x1b\\[([?0-9;]*)([A-Za-z])");
    std::string text;
    auto from = drawn.cbegin();
    for (std::sregex_iterator at(drawn.begin(), drawn.end(), sequence), end; at != end; ++at) {
        text.append(from, (*at)[0].first);
        // A cursor move without a number, or with zero, counts as one space; ESC[3C gives three.
        if ((*at)[2] == "C") text.append(static_cast<std::size_t>(std::max(1, std::atoi((*at)[1].str().c_str()))), ' ');
        from = (*at)[0].second;
    }
    return text.append(from, drawn.cend());
}

std::string unbrokenConsoleText(const std::string& drawn) {
    std::string text = consoleText(drawn);
    std::erase_if(text, [](char byte) { return byte == '\r' || byte == '\n'; });
    return text;
}
