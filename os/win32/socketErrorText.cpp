#include <windows.h>

#include "os/socket.h"

namespace os {

namespace {

struct ErrorName {
    int error;
    const char* text;
};

// Winsock's own short names for the errors a socket call here can meet: Wine's message table
// has no words for them, and these read the same as the Linux programs' texts.
constexpr ErrorName errorNames[] = {
    {10004, "Interrupted function call"},
    {10009, "File handle is not valid"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Resource temporarily unavailable"},
    {10038, "Socket operation on nonsocket"},
    {10040, "Message too long"},
    {10043, "Protocol not supported"},
    {10045, "Operation not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10061, "Connection refused"},
    {10065, "No route to host"},
};

// The system's message, without the line end and full stop that it ends with; empty when it has none.
std::string systemMessage(int error) {
    char text[512];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    message.erase(message.find_last_not_of(" .\r\n") + 1);
    return message;
}

}  // namespace

std::string socketErrorText(int error) {
    for (const ErrorName& name : errorNames) {
        if (name.error == error) return name.text;
    }
    const std::string message = systemMessage(error);
    return message.empty() ? "socket error " + std::to_string(error) : message;
}

}  // namespace os
