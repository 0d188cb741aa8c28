#pragma once
// The process-wide reporter to the event log (syslog on Linux).

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/eventlog.h"

// Whoever reads the hub's trace lines as they arise.
class TraceReader {
public:
    virtual ~TraceReader() = default;
    virtual void readTrace(std::string_view line) = 0;
};

class Logger {
public:
    static constexpr std::uint16_t errorType = 1;
    static constexpr std::uint16_t warningType = 2;
    static constexpr std::uint16_t informationType = 4;
    static constexpr std::uint16_t auditFailureType = 16;
    static constexpr std::uint32_t eventIdentifier = 1000;

    // Registers the event source and, when registerSource is set, writes its registration.
    Logger(const char* sourceName, bool registerSource);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    bool reportEvent(std::uint16_t type, std::uint32_t identifier, std::uint16_t count, const char** strings);
    bool logError(const std::string& text);
    bool logWarning(const std::string& text);
    bool logInformation(const std::string& text);
    // A line beside the event just filed, for whoever reads the log as text (syslog, the console):
    // the system's reason for it, say. The Windows event log keeps only the event, so there the
    // console alone shows it.
    bool logDetail(std::uint16_t type, const std::string& text);
    // Hands the hub's verbose lines to the attached reader, if any; files nothing.
    bool logTrace(std::string_view text);
    // With no reader attached, callers skip composing trace lines altogether.
    bool isTracing() const { return traceReader.load(std::memory_order_acquire) != nullptr; }
    // One reader at a time; null detaches it.
    void attachTraceReader(TraceReader* reader) { traceReader.store(reader, std::memory_order_release); }

private:
    os::EventSource eventSource;
    std::atomic<TraceReader*> traceReader{nullptr};
};

// The one Logger of the process. A second createLogger keeps the first.
void createLogger(const char* sourceName, bool registerSource);
Logger* getLogger();
void destroyLogger();

// Files one event through the process's Logger; nothing when there is none.
void reportError(const std::string& text);
// Files the error as every xPL hub files it, and the detail line beside it.
void reportError(const std::string& text, const std::string& detail);
void reportWarning(const std::string& text);
void reportInformation(const std::string& text);
