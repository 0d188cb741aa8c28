#pragma once
// The version of this build, as the companion programs show it.

// True when the command line is "<program> --version"; the version line "<programName> <version>"
// is then printed on standard output.
bool printVersionWhenAsked(int count, const char* const* arguments, const char* programName);
