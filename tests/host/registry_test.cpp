/*
 * Checks how the host opens, reads and closes registry keys, and the platform calls underneath.
 * The fixture makes a test key in a private registry, and a recorder notes the platform calls, can
 * answer a chosen one with a given status, and keeps the events the Logger files. A test creates
 * the Logger itself where events matter, because a failed open without one reports nothing. What
 * was recorded is then compared with the expected calls and events.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/Logger.h"
#include "host/format.h"
#include "host/registry.h"
#include "platformRecorder.h"
#include "privateRegistry.h"

namespace {

constexpr const char* testKey = "SOFTWARE\\KelbrinTests\\registry";
constexpr const char* missingKey = "SOFTWARE\\KelbrinTests\\registry\\Missing";

std::vector<std::uint8_t> bytes(const char* text, std::size_t size) {
    return std::vector<std::uint8_t>(text, text + size);
}

class RegistryAccess : public testing::Test {
protected:
    void SetUp() override {
        os::RegistryKey key = 0;
        ASSERT_EQ(os::createKey(os::localMachine, testKey, &key), os::registrySuccess);
        os::closeKey(key);
        // Drops the calls made while setting up, so that a test sees its own alone.
        recorder.calls.clear();
    }
    // The Logger goes before the recorder that stands in for its event log.
    void TearDown() override { destroyLogger(); }

    // A failed ASSERT leaves this method but not the test that called it; the failure is recorded
    // and the test runs on.
    void store(const char* name, std::uint32_t type, const std::vector<std::uint8_t>& data) {
        os::RegistryKey key = 0;
        ASSERT_EQ(os::createKey(os::localMachine, testKey, &key), os::registrySuccess);
        ASSERT_EQ(os::setValue(key, name, type, data.data(), static_cast<std::uint32_t>(data.size())),
                  os::registrySuccess);
        os::closeKey(key);
    }

    PrivateRegistry registry{{testKey}};
    PlatformRecorder recorder;
};

TEST_F(RegistryAccess, MissingKeyFilesOneErrorWithBothCodes) {
    createLogger("KelbrinHostRegistry", false);
    // An arbitrary value that shows whether the call wrote to its output: a failed open must leave
    // it as it is.
    os::RegistryKey place = 77;
    EXPECT_FALSE(openRegistryKey(os::localMachine, missingKey, &place));
    EXPECT_EQ(place, 77u);
    ASSERT_EQ(recorder.events.size(), 1u);
    const FiledEvent& event = recorder.events[0];
    EXPECT_EQ(event.type, Logger::errorType);
    EXPECT_EQ(event.identifier, 1000u);
    ASSERT_EQ(event.strings.size(), 1u);
    EXPECT_EQ(event.strings[0],
              std::string("Failed to open registry key: ") + missingKey +
                  ", Error code with KEY_WOW64_32KEY flag = 0x00000002, Error code without KEY_WOW64_32KEY flag = "
                  "0x00000002");
}

// A companion program says in its own words what the status means.
TEST_F(RegistryAccess, QuietOpeningFilesNothingAndGivesTheStatus) {
    createLogger("KelbrinHostRegistry", false);
    os::RegistryKey place = 77;
    EXPECT_EQ(openRegistryKeyQuietly(os::localMachine, missingKey, &place), os::registryNotFound);
    EXPECT_EQ(place, 77u);
    EXPECT_EQ(openRegistryKeyQuietly(os::localMachine, testKey, &place), os::registrySuccess);
    EXPECT_NE(place, 77u);
    closeRegistryKey(place);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(RegistryAccess, FailedOpenWithoutLoggerReportsNothing) {
    os::RegistryKey place = 0;
    EXPECT_FALSE(openRegistryKey(os::localMachine, missingKey, &place));
    EXPECT_TRUE(recorder.events.empty());
}

// The first attempt asks for the 32-bit view, the second does without it; either one opening is enough.
TEST_F(RegistryAccess, OpensWithThe32BitViewFirstThenWithout) {
    // The access mask is recorded in hexadecimal: 20019 is KEY_READ, and adding the 32-bit view
    // flag 200 gives 20219.
    const std::string first = std::string("open ") + testKey + " 20219";
    const std::string second = std::string("open ") + testKey + " 20019";
    struct Case {
        std::uint32_t firstStatus;
        std::vector<std::string> opensMade;
    };
    // The recorder answers the first attempt itself in both cases. With success no second attempt
    // follows and the key is the recorder's own; with access denied the second one goes through to
    // the real key.
    const Case cases[] = {{os::registrySuccess, {first}}, {os::registryAccessDenied, {first, second}}};
    for (const Case& test : cases) {
        createLogger("KelbrinHostRegistry", false);
        recorder.calls.clear();
        recorder.failingCall = first;
        recorder.failureStatus = test.firstStatus;
        os::RegistryKey place = 0;
        EXPECT_TRUE(openRegistryKey(os::localMachine, testKey, &place));
        EXPECT_EQ(recorder.calls, test.opensMade);
        EXPECT_TRUE(recorder.events.empty());
        // Tells the two ways of success apart: the recorder's key must come back exactly when the
        // first attempt was the one that succeeded.
        EXPECT_EQ(place == PlatformRecorder::answeredKey, test.firstStatus == os::registrySuccess);
        EXPECT_NE(place, 0u);
        EXPECT_TRUE(closeRegistryKey(place));
        destroyLogger();
    }
}

TEST_F(RegistryAccess, EachAttemptKeepsItsOwnCode) {
    const std::string path = std::string(testKey) + "\\Missing";
    recorder.failingCall = "open " + path + " 20219";
    // A code unlike the 2 that the second attempt gets for the missing key, so that swapped or
    // repeated codes in the message would show.
    recorder.failureStatus = 0x3F2;
    createLogger("KelbrinHostRegistry", false);
    os::RegistryKey place = 0;
    EXPECT_FALSE(openRegistryKey(os::localMachine, path.c_str(), &place));
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].strings[0],
              formatText("Failed to open registry key: %s, Error code with KEY_WOW64_32KEY flag = 0x000003f2, "
                         "Error code without KEY_WOW64_32KEY flag = 0x00000002",
                         path.c_str()));
}

TEST_F(RegistryAccess, ReadsOnlyStringValues) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
        bool reads;
        std::string text;
    };
    // A string is cut at its first NUL, so the six bytes of "ab\0cd" read as "ab", while a string
    // without one is taken whole. Other types are refused and leave the caller's text alone, the
    // expandable string included.
    const Case cases[] = {
        {"Plain", os::registryString, bytes("192.168.1.255", 14), true, "192.168.1.255"},
        {"OnlyItsNul", os::registryString, bytes("", 1), true, ""},
        {"NoBytes", os::registryString, {}, true, ""},
        {"NoNul", os::registryString, bytes("ANY", 3), true, "ANY"},
        {"NulInside", os::registryString, bytes("ab\0cd", 6), true, "ab"},
        {"Expandable", os::registryExpandString, bytes("%TEMP%", 7), false, "unchanged"},
        {"Number", os::registryDword, {23, 0, 0, 0}, false, "unchanged"},
        {"Bytes", os::registryBinary, bytes("text", 5), false, "unchanged"},
    };
    for (const Case& test : cases) store(test.name, test.type, test.data);

    createLogger("KelbrinHostRegistry", false);
    os::RegistryKey key = 0;
    ASSERT_TRUE(openRegistryKey(os::localMachine, testKey, &key));
    for (const Case& test : cases) {
        std::string text = "unchanged";
        EXPECT_EQ(readRegistryString(key, test.name, &text), test.reads) << test.name;
        EXPECT_EQ(text, test.text) << test.name;
        // Without a place for the text the answer is no, even for a value that can be read.
        EXPECT_FALSE(readRegistryString(key, test.name, nullptr)) << test.name;
    }
    std::string text = "unchanged";
    EXPECT_FALSE(readRegistryString(key, "Absent", &text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(closeRegistryKey(key));
    // Neither a value of the wrong type nor an absent one files an event; that is left to the
    // caller.
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(RegistryAccess, CloseYieldsYesEvenWhenRefused) {
    // The recorder refuses the close, so the key stays open underneath while the host's function
    // still answers yes.
    recorder.failingCall = "close";
    os::RegistryKey key = 0;
    ASSERT_TRUE(openRegistryKey(os::localMachine, testKey, &key));
    EXPECT_TRUE(closeRegistryKey(key));
    EXPECT_EQ(recorder.calls.back(), "close");
    recorder.failingCall.clear();
    // With the refusal lifted the first real close succeeds, which shows that the key was still
    // open; the second one must fail.
    EXPECT_EQ(os::closeKey(key), os::registrySuccess);
    EXPECT_NE(os::closeKey(key), os::registrySuccess);
}

// The platform calls answer as RegQueryValueExA does: size-only queries, short buffers, names in any case.
TEST_F(RegistryAccess, QueriesAnswerAsTheWindowsCallsDo) {
    store("Name", os::registryString, bytes("value", 6));
    os::RegistryKey key = 0;
    ASSERT_EQ(os::openKey(os::localMachine, "software\\KELBRINTESTS\\Registry", os::keyRead, &key), os::registrySuccess);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(os::queryValue(key, "NAME", &type, nullptr, &size), os::registrySuccess);
    EXPECT_EQ(type, os::registryString);
    // A size-only query may give more than the value needs, so this is a lower bound. The call
    // that copies the data must give exactly 6, five letters and the NUL.
    EXPECT_GE(size, 6u);
    std::uint8_t small[3] = {};
    size = sizeof small;
    EXPECT_EQ(os::queryValue(key, "name", nullptr, small, &size), os::registryMoreData);
    EXPECT_GE(size, 6u);
    std::uint8_t data[16] = {};
    size = sizeof data;
    type = 0;
    EXPECT_EQ(os::queryValue(key, "name", &type, data, &size), os::registrySuccess);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::memcmp(data, "value", 6), 0);
    EXPECT_EQ(os::queryValue(key, "absent", &type, data, &size), os::registryNotFound);
    const std::uint8_t number[4] = {1, 0, 0, 0};
    // The key was opened for reading, so a write through it is refused although the same process
    // may write to this key.
    EXPECT_EQ(os::setValue(key, "Refused", os::registryDword, number, 4), os::registryAccessDenied);
    EXPECT_EQ(os::closeKey(key), os::registrySuccess);
}

}  // namespace
