// The hint kelbrin-ctl gives a user whose own channel has no hub: the service's channel, made in
// a folder of the test's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/ctl/serviceHub.h"

namespace {

namespace fs = std::filesystem;

class ServiceHub : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kelbrin-service-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "run");
    }
    void TearDown() override {
        fs::permissions(folder / "run", fs::perms::owner_all);
        fs::remove_all(folder);
    }

    fs::path folder;
};

TEST_F(ServiceHub, ThereOnlyWhereItsChannelIsAndOtherThanTheUsersOwn) {
    const std::string own = (folder / "own" / "control").string();
    const std::string service = (folder / "run" / "control").string();
    EXPECT_FALSE(serviceHubIsThere(own, service)) << "no channel";
    std::ofstream(service).put('\n');
    EXPECT_TRUE(serviceHubIsThere(own, service));
    EXPECT_FALSE(serviceHubIsThere(service, service)) << "root's own channel is the service's";
    EXPECT_FALSE(serviceHubIsThere(own, (folder / "missing" / "control").string()));
}

// Root runs with the service's rights already: sudo would change nothing, so root gets no hint.
TEST_F(ServiceHub, SudoIsSuggestedOnlyToAUserWhoIsNotRoot) {
    const std::string own = (folder / "own" / "control").string();
    const std::string service = (folder / "run" / "control").string();
    std::ofstream(service).put('\n');
    struct Case {
        std::string ownChannel;
        bool runsAsRoot;
        bool hint;
    };
    const Case cases[] = {{own, false, true}, {own, true, false}, {service, false, false}, {service, true, false}};
    for (const Case& given : cases) {
        EXPECT_EQ(sudoWouldHelp(given.ownChannel, service, given.runsAsRoot), given.hint)
            << given.ownChannel << (given.runsAsRoot ? " as root" : " as a user");
    }
    fs::remove(service);
    EXPECT_FALSE(sudoWouldHelp(own, service, false)) << "no service hub";
}

// The packaged service's folder is root's, mode 0700: another user cannot see whether the channel
// is there, and the folder tells enough.
TEST_F(ServiceHub, ThereBehindAFolderTheUserMayNotEnter) {
    const std::string own = (folder / "own" / "control").string();
    const std::string service = (folder / "run" / "control").string();
    fs::permissions(folder / "run", fs::perms::none);
    const auto asAnotherUser = [&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
        std::_Exit(serviceHubIsThere(own, service) ? 0 : 1);
    };
    EXPECT_EXIT(asAnotherUser(), testing::ExitedWithCode(0), "");
}

}  // namespace
