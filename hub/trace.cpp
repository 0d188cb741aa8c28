/*
 * Hands verbose lines to the Logger, which is looked up anew on each call; without one that is
 * tracing, the line is dropped.
 */
#include "hub/trace.h"

#include <cstring>

#include "host/Logger.h"
#include "host/format.h"

namespace {

Logger* tracingLogger() {
    Logger* logger = getLogger();
    return logger && logger->isTracing() ? logger : nullptr;
}

}  // namespace

bool isTracing() { return tracingLogger() != nullptr; }

void traceText(std::string_view text) {
    if (Logger* logger = tracingLogger()) logger->logTrace(text);
}

void traceClient(const char* format, std::uint16_t port, std::uint32_t address) {
    Logger* logger = tracingLogger();
    if (!logger) return;
    unsigned char bytes[4];
    // The address is in network byte order, so its bytes in memory already follow the dotted form.
    std::memcpy(bytes, &address, sizeof bytes);
    logger->logTrace(formatText(format, static_cast<unsigned>(port), bytes[0], bytes[1], bytes[2], bytes[3]));
}
