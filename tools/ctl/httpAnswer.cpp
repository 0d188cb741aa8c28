/*
 * Reads one request head from a stream, judges its first line and builds the response. The text of
 * a complete head goes from readRequestHead to judgeRequest, whose status and withBody then go to
 * httpResponse or refusalResponse. Header fields play no part in the verdict.
 */
#include "tools/ctl/httpAnswer.h"

#include <vector>

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Error";
    }
}

// Lines that end in a bare line feed are taken as well.
bool endsHead(const std::string& text) { return text.ends_with("\r\n\r\n") || text.ends_with("\n\n"); }

// Two spaces in a row give an empty word between them, so a request line with a doubled space has
// four words and judgeRequest answers 400.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    for (std::size_t space = line.find(' '); space != std::string_view::npos; space = line.find(' ')) {
        result.push_back(line.substr(0, space));
        line.remove_prefix(space + 1);
    }
    result.push_back(line);
    return result;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// HTTP/d.d
bool isHttpVersion(std::string_view word) {
    return word.size() == 8 && word.starts_with("HTTP/") && isDigit(word[5]) && word[6] == '.' && isDigit(word[7]);
}

bool namesMetrics(std::string_view target) { return target == "/metrics" || target.starts_with("/metrics?"); }

}  // namespace

RequestHead readRequestHead(std::FILE* input) {
    RequestHead head;
    while (head.text.size() < longestRequestHead) {
        const int c = std::fgetc(input);
        if (c == EOF) {
            head.outcome = head.text.empty() ? RequestHead::Outcome::empty : RequestHead::Outcome::cutShort;
            return head;
        }
        head.text += static_cast<char>(c);
        if (endsHead(head.text)) {
            head.outcome = RequestHead::Outcome::complete;
            return head;
        }
    }
    // The end is checked before the size, so a head whose 8192nd byte completes the empty line
    // still counts as complete.
    head.outcome = RequestHead::Outcome::tooLong;
    return head;
}

Verdict judgeRequest(std::string_view head) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::vector<std::string_view> parts = words(line);
    // Form comes first, then version, target and method: HTTP/2 is malformed (400), HTTP/2.0 is
    // well formed but refused (505), and a POST to an unknown path gets 404, not 405.
    if (parts.size() != 3 || parts[0].empty() || !parts[1].starts_with('/') || !isHttpVersion(parts[2])) return {400};
    if (parts[2] != "HTTP/1.0" && parts[2] != "HTTP/1.1") return {505};
    if (!namesMetrics(parts[1])) return {404, parts[0] != "HEAD"};
    if (parts[0] == "HEAD") return {200, false};
    if (parts[0] != "GET") return {405};
    return {200};
}

std::string httpResponse(int status, std::string_view contentType, std::string_view body, bool withBody) {
    // Content-Length is the body's size even when withBody is false, so HEAD gets the headers that
    // GET would.
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                           "\r\nContent-Type: " + std::string(contentType) +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    if (status == 405) response += "Allow: GET, HEAD\r\n";
    response += "\r\n";
    if (withBody) response += body;
    return response;
}

std::string refusalResponse(int status, bool withBody) {
    return httpResponse(status, "text/plain; charset=utf-8", std::to_string(status) + " " + reasonPhrase(status) + "\n",
                        withBody);
}
