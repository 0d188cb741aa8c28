/*
 * Decides from the file system alone, without connecting to anything, whether another channel
 * exists beside the user's own.
 */
#include "tools/ctl/serviceHub.h"

#include <filesystem>
#include <system_error>

bool serviceHubIsThere(const std::string& ownChannel, const std::string& serviceChannel) {
    if (serviceChannel == ownChannel) return false;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(serviceChannel, error);
    // A refused entry counts as there, any other error as absent.
    if (error) return error == std::errc::permission_denied;
    return std::filesystem::exists(status);
}

bool sudoWouldHelp(const std::string& ownChannel, const std::string& serviceChannel, bool runsAsRoot) {
    return !runsAsRoot && serviceHubIsThere(ownChannel, serviceChannel);
}
