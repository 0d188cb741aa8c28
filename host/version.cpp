/*
 * Answers a lone --version; any further argument leaves the command line to the caller.
 */
#include "host/version.h"

#include <cstdio>
#include <cstring>

bool printVersionWhenAsked(int count, const char* const* arguments, const char* programName) {
    if (count != 2 || std::strcmp(arguments[1], "--version") != 0) return false;
    std::printf("%s %s\n", programName, KELBRIN_VERSION);
    return true;
}
