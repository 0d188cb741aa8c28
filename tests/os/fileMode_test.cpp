// Who else may change a file on POSIX: its owner, and the write bits of its group and of everyone.

#include "os/fileAccess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

TEST(FileMode, OthersWhoMayChange) {
    const std::string path = ::testing::TempDir() + "kelbrin-file-mode-" + std::to_string(getpid());
    std::ofstream(path) << "host = 127.0.0.1\n";
    const struct {
        mode_t mode;
        std::string others;
    } cases[] = {
        {0600, ""},
        {0644, ""},
        {0664, "may be changed by group " + std::to_string(getegid())},
        {0646, "may be changed by everyone"},
    };
    for (const auto& [mode, others] : cases) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        EXPECT_EQ(os::othersWhoMayChange(path), others) << std::oct << mode;
    }
    EXPECT_EQ(os::othersWhoMayChange(path + ".not-there"), "");
    // Root, as the test command runs, gives the file to another.
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        ASSERT_EQ(chown(path.c_str(), 4321, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(os::othersWhoMayChange(path), "is owned by user 4321");
    }
    EXPECT_EQ(os::keepOthersFromChangingCommand(path), "chown root: " + path + " && chmod go-w " + path);
    std::remove(path.c_str());
}

}  // namespace
