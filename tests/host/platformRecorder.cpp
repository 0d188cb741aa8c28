/*
 * Replaces the event log and the registry with functions that note each call in the living
 * recorder, then answer it or pass it on. The functions are plain pointers without an object, so
 * they find the recorder through one shared variable; hence only one recorder may live at a time.
 */
#include "platformRecorder.h"

#include <cstdio>

namespace {

PlatformRecorder* current = nullptr;
// Raised before use, so the first source is 0x5001 and each later registration gets a number of
// its own.
os::EventSource nextSource = 0x5000;

// Lower case without a prefix: 255 becomes "ff". A failingCall that names an open must spell the
// access this way.
std::string hex(std::uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(number));
    return text;
}

os::EventSource registerSource(const char* name) {
    current->calls.push_back(std::string("register ") + name);
    return current->refuseRegistration ? os::noEventSource : ++nextSource;
}

bool report(os::EventSource source, std::uint16_t type, std::uint32_t identifier, std::uint16_t count,
            const char** strings) {
    // Noted before the refusal, so calls shows attempts while events holds only what was accepted.
    current->calls.push_back("report");
    if (current->refuseReports) return false;
    // Copies the strings, so the event outlives the caller's array.
    current->events.push_back({source, type, identifier, std::vector<std::string>(strings, strings + count)});
    return true;
}

bool detail(os::EventSource, std::uint16_t, const char* text) {
    current->calls.push_back(std::string("detail ") + text);
    return !current->refuseReports;
}

void deregisterSource(os::EventSource) { current->calls.push_back("deregister"); }

std::uint32_t open(os::RegistryKey root, const char* path, std::uint32_t access, os::RegistryKey* key) {
    if (!current->shouldFail("open " + std::string(path) + " " + hex(access))) {
        return os::native::openKey(root, path, access, key);
    }
    // Only a forced success hands out a key; with a failing status the caller's key is left as it
    // was.
    if (current->failureStatus == os::registrySuccess) *key = PlatformRecorder::answeredKey;
    return current->failureStatus;
}

std::uint32_t query(os::RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                    std::uint32_t* size) {
    // A forced answer leaves type, data and size untouched.
    return current->shouldFail(std::string("query ") + name) ? current->failureStatus
                                                             : os::native::queryValue(key, name, type, data, size);
}

std::uint32_t create(os::RegistryKey root, const char* path, os::RegistryKey* key) {
    return current->shouldFail(std::string("create ") + path) ? current->failureStatus
                                                              : os::native::createKey(root, path, key);
}

std::uint32_t set(os::RegistryKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                  std::uint32_t size) {
    // The note holds only the name; the written value has to be read back from the registry.
    return current->shouldFail(std::string("set ") + name) ? current->failureStatus
                                                           : os::native::setValue(key, name, type, data, size);
}

std::uint32_t close(os::RegistryKey key) {
    return current->shouldFail("close") ? current->failureStatus : os::native::closeKey(key);
}

const os::EventLogCalls eventLogCalls{registerSource, report, detail, deregisterSource};
const os::RegistryCalls registryCalls{open, query, create, set, close};

}  // namespace

PlatformRecorder::PlatformRecorder() {
    // Set before the functions are installed, because each of them uses it without a check; the
    // destructor goes the other way round.
    current = this;
    os::replaceEventLog(&eventLogCalls);
    os::replaceRegistry(&registryCalls);
}

PlatformRecorder::~PlatformRecorder() {
    os::replaceEventLog(nullptr);
    os::replaceRegistry(nullptr);
    current = nullptr;
}

bool PlatformRecorder::shouldFail(const std::string& call) {
    calls.push_back(call);
    // The setting is not used up: every later call with the same text fails too, until failingCall
    // changes.
    return call == failingCall;
}
