#pragma once
// What the transport tests share: the events the Logger files, the xPL registry values,
// the socket library, a look inside the transport, and a plain socket to talk to it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cstdio>
#include <fstream>
#endif

#include "host/Logger.h"
#include "os/eventlog.h"
#include "os/socket.h"
#include "xpl/address.h"
#include "xpl/xplUDP.h"

namespace udptest {

struct FiledEvent {
    std::uint16_t type;
    std::string text;
    bool operator==(const FiledEvent&) const = default;
};

inline FiledEvent error(const std::string& text) { return {Logger::errorType, text}; }
inline FiledEvent information(const std::string& text) { return {Logger::informationType, text}; }

inline void PrintTo(const FiledEvent& event, std::ostream* out) {
    *out << (event.type == Logger::errorType ? "error " : event.type == Logger::warningType ? "warning " : "information ")
         << '"' << event.text << '"';
}

inline std::vector<FiledEvent>& filedEvents() {
    static std::vector<FiledEvent> events;
    return events;
}

inline os::EventSource registerTestSource(const char*) { return 1; }
inline bool reportTestEvent(os::EventSource, std::uint16_t type, std::uint32_t, std::uint16_t count,
                            const char** strings) {
    filedEvents().push_back({type, count > 0 ? strings[0] : ""});
    return true;
}
// The lines filed beside events, kept apart so that the events stay as every hub files them.
inline std::vector<FiledEvent>& filedDetails() {
    static std::vector<FiledEvent> details;
    return details;
}
inline bool reportTestDetail(os::EventSource, std::uint16_t type, const char* text) {
    filedDetails().push_back({type, text});
    return true;
}
inline void deregisterTestSource(os::EventSource) {}
inline constexpr os::EventLogCalls recordingEventLog{registerTestSource, reportTestEvent, reportTestDetail,
                                                     deregisterTestSource};

// The process-wide Logger, with the event log taken over so that every filed event is seen.
class EventRecorder {
public:
    EventRecorder() {
        filedEvents().clear();
        filedDetails().clear();
        os::replaceEventLog(&recordingEventLog);
        createLogger("KelbrinUdpTest", false);
    }
    ~EventRecorder() {
        destroyLogger();
        os::replaceEventLog(nullptr);
    }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    const std::vector<FiledEvent>& events() const { return filedEvents(); }
    const std::vector<FiledEvent>& details() const { return filedDetails(); }
    void clear() {
        filedEvents().clear();
        filedDetails().clear();
    }
    std::size_t count(const FiledEvent& event) const {
        std::size_t n = 0;
        for (const auto& each : filedEvents()) n += each == event ? 1 : 0;
        return n;
    }
    std::size_t countOfType(std::uint16_t type) const {
        std::size_t n = 0;
        for (const auto& each : filedEvents()) n += each.type == type ? 1 : 0;
        return n;
    }
};

// One start of the socket library for transports built with the constructor.
class SocketLibrary {
public:
    SocketLibrary() {
        std::uint16_t granted = 0;
        started = os::startSockets(0x0202, &granted);
    }
    ~SocketLibrary() {
        if (started) os::stopSockets();
    }
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;

private:
    bool started = false;
};

// A registry value: a text (REG_SZ) or, to show that other types are not read, a number.
struct Setting {
    std::string text;
    bool isNumber = false;
};
using Settings = std::map<std::string, Setting>;

// The values under HKEY_LOCAL_MACHINE\SOFTWARE\xPL while the object lives; without a key at
// all when constructed with no argument. Linux: a registry file of the test's own, named by
// XPL_REGISTRY. Windows: the real registry, in the 32-bit view this 32-bit program reads.
class RegistrySettings {
public:
    RegistrySettings() { removeKey(); }
    explicit RegistrySettings(const Settings& settings) { write(settings); }
    ~RegistrySettings() { removeKey(); }
    RegistrySettings(const RegistrySettings&) = delete;
    RegistrySettings& operator=(const RegistrySettings&) = delete;

#ifdef _WIN32
private:
    static void write(const Settings& settings) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\xPL", 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (const auto& [name, value] : settings) {
            if (value.isNumber) {
                const DWORD number = static_cast<DWORD>(std::strtoul(value.text.c_str(), nullptr, 0));
                RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
            } else {
                RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()),
                               static_cast<DWORD>(value.text.size() + 1));
            }
        }
        RegCloseKey(key);
    }
    static void removeKey() { RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\xPL", KEY_WOW64_32KEY, 0); }
#else
private:
    static std::string path() { return "/tmp/kelbrin-udp-test-" + std::to_string(getpid()) + ".reg"; }
    static std::string quoted(const std::string& text) {
        std::string result = "\"";
        for (const char c : text) {
            if (c == '\\' || c == '"') result += '\\';
            result += c;
        }
        return result + "\"";
    }
    static void write(const Settings& settings) {
        setenv("XPL_REGISTRY", path().c_str(), 1);
        std::ofstream file(path(), std::ios::trunc);
        file << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\r\n";
        for (const auto& [name, value] : settings) {
            char number[16];
            std::snprintf(number, sizeof number, "%08lx", std::strtoul(value.text.c_str(), nullptr, 0));
            file << quoted(name) << "=" << (value.isNumber ? std::string("dword:") + number : quoted(value.text))
                 << "\r\n";
        }
    }
    static void removeKey() {
        setenv("XPL_REGISTRY", path().c_str(), 1);
        std::remove(path().c_str());
    }
#endif
};

// The transport with its insides in view.
class Probe : public xpl::xplUDP {
public:
    explicit Probe(bool asClient) : xplUDP(asClient) {}

    using xplUDP::clientMode;
    using xplUDP::closeReceiveSocket;
    using xplUDP::destinationAddress;
    using xplUDP::destinationPort;
    using xplUDP::listenOnAddress;
    using xplUDP::listenPort;
    using xplUDP::listenToAddresses;
    using xplUDP::listenToFilter;
    using xplUDP::localAddresses;
    using xplUDP::receiveEvent;
    using xplUDP::receiveSocket;
    using xplUDP::refreshLocalAddresses;
    using xplUDP::remoteIp;
    using xplUDP::sendSocket;
    using xplUDP::senderAddress;

    // True once a datagram waits on the receive socket.
    bool datagramWaiting(std::uint32_t timeoutMilliseconds) const {
        const os::Waitable one[] = {receiveEvent};
        return os::waitForAny(one, timeoutMilliseconds) == 0;
    }
};

inline std::uint32_t address(const char* text) { return xpl::parseAddress(text); }

// A plain socket that sends datagrams to a transport on the loopback address.
class Sender {
public:
    // Bound to the given local address, or unbound.
    explicit Sender(const char* localAddress = nullptr) : socket(os::createUdpSocket()) {
        if (localAddress) bound = os::bindSocket(socket, address(localAddress), 0);
    }
    ~Sender() {
        if (socket != os::invalidSocket) os::closeSocket(socket);
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    bool valid() const { return socket != os::invalidSocket && bound; }
    os::Socket socketHandle() const { return socket; }
    bool sendTo(std::uint16_t port, const std::string& datagram) const {
        return os::sendDatagram(socket, datagram.data(), datagram.size(), address("127.0.0.1"), port);
    }

private:
    os::Socket socket;
    bool bound = true;
};

// A valid xPL message text of exactly the given length (at least 80 bytes), ending with the
// closing brace and no line end, so that the whole datagram is the message's text.
inline std::string messageOfLength(std::size_t length) {
    const std::string head = "xpl-trig\n{\nhop=1\nsource=acme-test.udp\ntarget=*\n}\ntest.basic\n{\n";
    std::string body;
    std::size_t item = 0;
    // Items of at most 100 characters each; the last one takes what is left.
    while (head.size() + body.size() + 1 < length) {
        const std::size_t left = length - head.size() - body.size() - 1;
        const std::string name = "i" + std::to_string(item++) + "=";
        const std::size_t line = left > 110 ? 100 : left;
        if (line <= name.size() + 1) {
            body += std::string(line - 1, 'v') + "\n";
            continue;
        }
        body += name + std::string(line - name.size() - 1, 'v') + "\n";
    }
    return head + body + "}";
}

}  // namespace udptest
