#pragma once
// The packaged hub runs as root, and its channel lies in a folder that only root may enter: a user
// whose own channel has no hub is told to ask that one with sudo.

#include <string>

// True when serviceChannel is another channel than ownChannel and is there, or lies in a folder
// that this user may not enter, as the service's does.
bool serviceHubIsThere(const std::string& ownChannel, const std::string& serviceChannel);

// True when a user whose own channel has no hub is to be told to use sudo: the service's hub is
// there and the user is not already root, for whom sudo would change nothing.
bool sudoWouldHelp(const std::string& ownChannel, const std::string& serviceChannel, bool runsAsRoot);
