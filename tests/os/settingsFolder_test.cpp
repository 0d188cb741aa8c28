#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "os/settingsFolder.h"

namespace {

// Windows (and Wine) name the common application data folder in the environment too; the program
// asks the system for the known folder, which need not be on drive C:.
TEST(SettingsFolder, TheSystemsFolderForSettings) {
    const char* programData = std::getenv("ProgramData");
    const std::string expected =
        programData ? std::string(programData) + "\\Kelbrin\\kelbrin-mqtt.conf" : "/etc/xpl/kelbrin-mqtt.conf";
    EXPECT_EQ(os::settingsFilePath("kelbrin-mqtt.conf"), expected);
}

}  // namespace
