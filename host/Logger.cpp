/*
 * Files the process's events with the system's log and hands trace lines to a reader. The free
 * report functions pass their text to the one instance, whose methods wrap it as a single string
 * for reportEvent; that files it and may echo it to standard error. Trace lines take a separate
 * path and never reach the log. Until createLogger has run, and again after destroyLogger, the
 * report functions do nothing.
 */
#include "host/Logger.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/format.h"
#include "os/console.h"
#include "os/process.h"
#include "os/registry.h"

namespace {

Logger* instance = nullptr;

// 1 | 2 | 4 | 16 gives 23, which fits in the single byte writeRegistration stores it in.
constexpr std::uint32_t typesSupported = Logger::errorType | Logger::warningType | Logger::informationType |
                                         Logger::auditFailureType;

// The message file and the event types that let the event viewer render this source.
void writeRegistration(const char* sourceName) {
    const std::string keyPath = formatText("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s", sourceName);
    os::RegistryKey key = 0;
    // Failure here is silent: the constructor has already opened the event source, so events can
    // still be filed.
    if (os::createKey(os::localMachine, keyPath.c_str(), &key) != os::registrySuccess) return;
    const std::string messageFile = os::programPath();
    const auto* path = reinterpret_cast<const std::uint8_t*>(messageFile.c_str());
    // The size counts the terminating NUL, and TypesSupported is written only once the message
    // file is stored.
    if (os::setValue(key, "EventMessageFile", os::registryExpandString, path,
                     static_cast<std::uint32_t>(messageFile.size() + 1)) == os::registrySuccess) {
        // The four bytes of a DWORD, lowest first.
        const std::uint8_t types[4] = {typesSupported, 0, 0, 0};
        os::setValue(key, "TypesSupported", os::registryDword, types, sizeof types);
    }
    os::closeKey(key);
}

// KELBRIN_LOG=stderr: each event on standard error too, where that is the log a person reads (a
// container's) and no system log takes the events.
bool eventsGoToStandardError() {
    // The environment is read once, at the first call; a later change to the variable has no
    // effect.
    static const bool asked = [] {
        const char* chosen = std::getenv("KELBRIN_LOG");
        return chosen && std::string_view(chosen) == "stderr";
    }();
    return asked || os::standardErrorIsTerminal();
}

// A person running the program in a console sees each event as one line.
void echoToConsole(std::uint16_t count, const char** strings) {
    std::string line;
    for (std::uint16_t index = 0; index < count; ++index) {
        if (index > 0) line += ' ';
        // A null string adds nothing but keeps its separator: "a", null, "b" gives "a", two
        // spaces, "b".
        if (strings[index]) line += strings[index];
    }
    for (char& character : line) {
        if (character == '\r' || character == '\n') character = ' ';
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

Logger::Logger(const char* sourceName, bool registerSource) : eventSource(os::registerEventSource(sourceName)) {
    if (registerSource) writeRegistration(sourceName);
}

Logger::~Logger() {
    if (eventSource != os::noEventSource) os::deregisterEventSource(eventSource);
}

bool Logger::reportEvent(std::uint16_t type, std::uint32_t identifier, std::uint16_t count, const char** strings) {
    if (eventSource == os::noEventSource) return false;
    const bool filed = os::reportEvent(eventSource, type, identifier, count, strings);
    // Only an event that was filed is echoed, unlike a detail line in logDetail.
    if (filed && eventsGoToStandardError()) echoToConsole(count, strings);
    return filed;
}

bool Logger::logError(const std::string& text) {
    const char* strings[] = {text.c_str()};
    return reportEvent(errorType, eventIdentifier, 1, strings);
}

bool Logger::logWarning(const std::string& text) {
    const char* strings[] = {text.c_str()};
    return reportEvent(warningType, eventIdentifier, 1, strings);
}

bool Logger::logDetail(std::uint16_t type, const std::string& text) {
    if (eventSource == os::noEventSource) return false;
    const bool filed = os::reportDetail(eventSource, type, text.c_str());
    if (eventsGoToStandardError()) {
        const char* strings[] = {text.c_str()};
        echoToConsole(1, strings);
    }
    return filed;
}

bool Logger::logInformation(const std::string& text) {
    const char* strings[] = {text.c_str()};
    return reportEvent(informationType, eventIdentifier, 1, strings);
}

bool Logger::logTrace(std::string_view text) {
    // The pointer is loaded once, so the one tested is the one called even if the reader is
    // detached meanwhile. The reader runs on the caller's thread.
    if (TraceReader* reader = traceReader.load(std::memory_order_acquire)) reader->readTrace(text);
    return false;
}

void createLogger(const char* sourceName, bool registerSource) {
    if (!instance) instance = new Logger(sourceName, registerSource);
}

Logger* getLogger() { return instance; }

void destroyLogger() {
    delete instance;
    // Cleared so that later reports find no Logger and createLogger can make a new one.
    instance = nullptr;
}

void reportError(const std::string& text) {
    if (instance) instance->logError(text);
}

void reportError(const std::string& text, const std::string& detail) {
    // The detail follows only an error that was filed, so it does not stand in the log without its
    // event.
    if (instance && instance->logError(text)) instance->logDetail(Logger::errorType, detail);
}

void reportWarning(const std::string& text) {
    if (instance) instance->logWarning(text);
}

void reportInformation(const std::string& text) {
    if (instance) instance->logInformation(text);
}
