/*
 * Drives the process-wide logger through creation, reporting and destruction while a recorder
 * takes the place of the event log. The tests compare the recorder's ordered list of calls, so
 * they catch a call too many as well as one missing or out of place. Registry writes are checked
 * twice: by their order, with failures forced at each step, and by the values that can be read
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/Logger.h"
#include "os/process.h"
#include "platformRecorder.h"
#include "privateRegistry.h"

namespace {

constexpr const char* sourceName = "KelbrinHostLogger";
// The key that registration creates, used both to set up the private registry and to spell the
// expected "create" call.
const std::string registrationKey = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + sourceName;

class LoggerTest : public testing::Test {
protected:
    // The Logger goes before the recorder that stands in for its event log.
    void TearDown() override { destroyLogger(); }

    // Declared before the recorder and so destroyed after it: the recorder passes registry calls
    // on and must be gone first.
    PrivateRegistry registry{{registrationKey}};
    PlatformRecorder recorder;
};

TEST_F(LoggerTest, SecondCreateKeepsTheFirst) {
    EXPECT_EQ(getLogger(), nullptr);
    createLogger(sourceName, false);
    Logger* first = getLogger();
    ASSERT_NE(first, nullptr);
    // The second name is dropped entirely: the pointer stays the same and no second "register" is
    // noted.
    createLogger("KelbrinOther", false);
    EXPECT_EQ(getLogger(), first);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{std::string("register ") + sourceName});
    destroyLogger();
    EXPECT_EQ(getLogger(), nullptr);
    EXPECT_EQ(recorder.calls.back(), "deregister");
    // Destroying twice is harmless: the calls stay at two, one "register" and one "deregister".
    destroyLogger();
    EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST_F(LoggerTest, EachReportFilesOneTextUnderEvent1000) {
    createLogger(sourceName, false);
    Logger* logger = getLogger();
    EXPECT_TRUE(logger->logError("Listening failed"));
    EXPECT_TRUE(logger->logInformation("Listening to port 3865 on 0.0.0.0"));
    const char* strings[] = {"one", "two"};
    // reportEvent takes its own type, identifier and string count, whereas logError and
    // logInformation file a single string under 1000.
    EXPECT_TRUE(logger->reportEvent(Logger::warningType, 7, 2, strings));
    ASSERT_EQ(recorder.events.size(), 3u);
    const struct {
        std::uint16_t type;
        std::uint32_t identifier;
        std::vector<std::string> strings;
    } expected[] = {{Logger::errorType, 1000, {"Listening failed"}},
                    {Logger::informationType, 1000, {"Listening to port 3865 on 0.0.0.0"}},
                    {Logger::warningType, 7, {"one", "two"}}};
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(recorder.events[index].type, expected[index].type);
        EXPECT_EQ(recorder.events[index].identifier, expected[index].identifier);
        EXPECT_EQ(recorder.events[index].strings, expected[index].strings);
        // The source obtained at creation serves every report; a new registration would have given
        // another number.
        EXPECT_EQ(recorder.events[index].source, recorder.events[0].source);
    }
    EXPECT_NE(recorder.events[0].source, os::noEventSource);
}

// The event keeps its text; the reason goes beside it, after it, and only when the event was filed.
TEST_F(LoggerTest, AnErrorWithItsDetailFilesTheEventThenTheLine) {
    createLogger(sourceName, false);
    reportError("Unable to bind", "Unable to bind: Cannot assign requested address");
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].strings, std::vector<std::string>{"Unable to bind"});
    const std::vector<std::string> calls{std::string("register ") + sourceName, "report",
                                         "detail Unable to bind: Cannot assign requested address"};
    EXPECT_EQ(recorder.calls, calls);
    recorder.refuseReports = true;
    reportError("refused", "refused: a reason");
    EXPECT_EQ(recorder.calls.back(), "report");
}

TEST_F(LoggerTest, TraceFilesNothing) {
    createLogger(sourceName, false);
    EXPECT_FALSE(getLogger()->logTrace("Client added"));
    // The one call is the registration, so the trace line reached neither the event log nor the
    // detail line.
    EXPECT_EQ(recorder.calls.size(), 1u);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(LoggerTest, WithoutASourceNothingIsFiledOrDeregistered) {
    // Must be set before createLogger, because the source is requested there. The logger still
    // exists afterwards, but its reports return false without reaching the recorder.
    recorder.refuseRegistration = true;
    createLogger(sourceName, false);
    EXPECT_FALSE(getLogger()->logError("lost"));
    EXPECT_FALSE(getLogger()->logInformation("lost"));
    destroyLogger();
    EXPECT_EQ(recorder.calls, std::vector<std::string>{std::string("register ") + sourceName});
}

TEST_F(LoggerTest, ARefusedReportYieldsFalse) {
    recorder.refuseReports = true;
    createLogger(sourceName, false);
    EXPECT_FALSE(getLogger()->logError("refused"));
    // The report was attempted, so the false result comes from the event log and not from a
    // missing source.
    EXPECT_EQ(recorder.calls.back(), "report");
}

// The source is registered first; TypesSupported follows only a written EventMessageFile, and
// the key is closed however the writes went.
TEST_F(LoggerTest, RegistrationWritesInOrderAndStopsAtTheFirstFailure) {
    const std::string registered = std::string("register ") + sourceName;
    const std::string create = "create " + registrationKey;
    const std::string messageFile = "set EventMessageFile";
    const std::string types = "set TypesSupported";
    struct Case {
        bool registerSource;
        // Compared with the whole text of a noted call. Empty fails nothing, since every noted
        // call has some text.
        std::string failing;
        std::vector<std::string> calls;
    };
    // A failed create leaves no key, so no "close" follows it. Once the key is open, a failure of
    // either value still ends in "close".
    const Case cases[] = {
        {false, "", {registered}},
        {true, "", {registered, create, messageFile, types, "close"}},
        {true, create, {registered, create}},
        {true, messageFile, {registered, create, messageFile, "close"}},
        {true, types, {registered, create, messageFile, types, "close"}},
    };
    for (const Case& test : cases) {
        // Clears the "report" and "deregister" that the previous round left behind, so that each
        // list starts with its own registration.
        recorder.calls.clear();
        recorder.failingCall = test.failing;
        createLogger(sourceName, test.registerSource);
        EXPECT_EQ(recorder.calls, test.calls) << test.failing;
        // Registry failures cost only the registration values; the logger can file events all the
        // same.
        EXPECT_TRUE(getLogger()->logError("still usable"));
        destroyLogger();
    }
}

TEST_F(LoggerTest, RegistrationHoldsTheProgramPathAndTheFourTypes) {
    createLogger(sourceName, true);
    os::RegistryKey key = 0;
    ASSERT_EQ(os::openKey(os::localMachine, registrationKey.c_str(), os::keyRead, &key), os::registrySuccess);

    const std::string path = os::programPath();
    ASSERT_FALSE(path.empty());
    // The spare 16 bytes let a value somewhat longer than expected be read whole, so that the size
    // check reports it.
    std::vector<std::uint8_t> data(path.size() + 16);
    std::uint32_t type = 0;
    auto size = static_cast<std::uint32_t>(data.size());
    ASSERT_EQ(os::queryValue(key, "EventMessageFile", &type, data.data(), &size), os::registrySuccess);
    EXPECT_EQ(type, os::registryExpandString);
    // The stored size counts the terminating null, hence one more than the path.
    ASSERT_EQ(size, path.size() + 1);
    EXPECT_EQ(std::string(data.begin(), data.begin() + size), path + '\0');

    // The query replaced size with the length of the first value; it has to hold the buffer's
    // capacity again before the next one.
    size = static_cast<std::uint32_t>(data.size());
    ASSERT_EQ(os::queryValue(key, "TypesSupported", &type, data.data(), &size), os::registrySuccess);
    EXPECT_EQ(type, os::registryDword);
    ASSERT_EQ(size, 4u);
    // 0x17 is 16 + 4 + 2 + 1, one bit for each of the four types, stored as four bytes with the
    // lowest first.
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 4), (std::vector<std::uint8_t>{0x17, 0, 0, 0}));
    os::closeKey(key);
}

}  // namespace
