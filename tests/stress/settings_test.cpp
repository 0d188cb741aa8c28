// Settings at their worst: the Linux program's registry file missing, empty, unreadable, a folder,
// a megabyte of garbage, values of the wrong type or of absurd length. Each start says what it
// found, runs on the defaults where the settings cannot be used, and relays.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "processFigures.h"
#include "stressFixture.h"

namespace {

const std::string header = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n";
const std::string defaults = "Listening to port 3865 on 0.0.0.0";
const std::string keyMissing = "Failed to open registry key: SOFTWARE\\xPL, Error code with KEY_WOW64_32KEY flag = 0x00000002";
const std::string keyDenied = "Failed to open registry key: SOFTWARE\\xPL, Error code with KEY_WOW64_32KEY flag = 0x00000005";
const std::string keyCorrupt = "Failed to open registry key: SOFTWARE\\xPL, Error code with KEY_WOW64_32KEY flag = 0x000003f1";

std::string garbage(std::size_t length) {
    std::mt19937 random(6);
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string repeated(const std::string& part, std::size_t times) {
    std::string text;
    for (std::size_t count = 0; count < times; ++count) text += part;
    return text;
}

struct Case {
    const char* name;
    // Makes the registry file at path; false when it should not exist at all.
    std::function<void(const std::string& path)> make;
    std::vector<std::string> events;  // what the console shows
    bool asNobody = false;  // root reads any file: an unreadable one needs another user
};

const Case cases[] = {
    {"missing", [](const std::string&) {}, {keyMissing, defaults}},
    {"empty", [](const std::string& path) { std::ofstream{path}; }, {keyMissing, defaults}},
    {"unreadable",
     [](const std::string& path) {
         std::ofstream(path) << header << "\"ListenOnAddress\"=\"127.0.0.1\"\n";
         chmod(path.c_str(), 0);
     },
     {keyDenied, defaults},
     true},
    {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }, {keyDenied, defaults}},
    {"a megabyte of garbage", [](const std::string& path) { std::ofstream(path, std::ios::binary) << garbage(1 << 20); },
     {"line 1: byte 0x", keyCorrupt, defaults}},
    {"more than a megabyte",
     [](const std::string& path) { std::ofstream(path) << header << repeated(";" + std::string(99, 'x') + "\n", 11000); },
     {"Failed to open registry key: SOFTWARE\\xPL", defaults}},
    {"wrong types",
     [](const std::string& path) {
         std::ofstream(path) << header << "\"ListenOnAddress\"=dword:0100007f\n\"BroadcastAddress\"=hex:7f,00,00,01\n"
                             << "\"ListenToAddress\"=hex(2):31,00,2e,00,32,00,00,00\n";
     },
     {defaults}},
    {"absurd lengths",
     [](const std::string& path) {
         std::ofstream(path) << header << "\"ListenOnAddress\"=\"" << repeated("1", 100000) << "\"\n"
                             << "\"BroadcastAddress\"=\"" << repeated("255.", 50000) << "\"\n"
                             << "\"ListenToAddress\"=\"" << repeated("127.0.0.1,", 20000) << "\"\n"
                             << "\"" << repeated("n", 50000) << "\"=\"value\"\n";
     },
     {defaults}},
};

TEST_F(StressTest, EveryBrokenRegistryFileGivesAClearEventTheDefaultsAndARelay) {
    if (Target::current().isWindows()) GTEST_SKIP() << "the registry file is the Linux program's";
    // Another user may reach the file and the control channel folder.
    std::filesystem::permissions(scratch, std::filesystem::perms::all);
    const std::string path = scratch + "/registry.reg";
    for (const Case& broken : cases) {
        SCOPED_TRACE(broken.name);
        std::filesystem::remove_all(path);
        broken.make(path);
        const std::vector<std::string> prefix =
            broken.asNobody ? std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}
                            : std::vector<std::string>{};
        auto hub = startHubWithConsole({}, {}, prefix);
        for (const std::string& event : broken.events) {
            EXPECT_TRUE(waitForEvent(*hub, event, 1, 30)) << "expected: " << event << "\nconsole: " << hub->errorsSoFar(0);
        }
        auto client = localClient();
        EXPECT_TRUE(announce(*client)) << "relays";
        EXPECT_FALSE(hasEnded(hub->processId())) << "stays up";
        const HubSample sample = sampleHub(*hub);
        std::printf("[stress settings] %s: hub peak RSS %llu kB\n", broken.name,
                    static_cast<unsigned long long>(sample.peakRssKilobytes));
    }
}

}  // namespace
