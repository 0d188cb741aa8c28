#pragma once
// kelbrin-ctl's answer to one HTTP request on its standard input and output: a connection that a
// socket unit accepted for it. Only GET (and HEAD) of /metrics is served.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// A request head longer than this is refused unread.
inline constexpr std::size_t longestRequestHead = 8192;

struct RequestHead {
    enum class Outcome { complete, tooLong, cutShort, empty };
    Outcome outcome = Outcome::empty;
    std::string text;  // up to and with the empty line
};

// Reads up to the empty line that ends the head, and not a byte more.
RequestHead readRequestHead(std::FILE* input);

struct Verdict {
    int status = 400;
    bool withBody = true;  // false for HEAD
};

// What a complete head asks for: 200 for the metrics, or the status that refuses it.
Verdict judgeRequest(std::string_view head);

// The status line, the headers and (unless withBody is false) the body.
std::string httpResponse(int status, std::string_view contentType, std::string_view body, bool withBody = true);

// A refusal's plain text response: its status and reason phrase, as the body too.
std::string refusalResponse(int status, bool withBody = true);
