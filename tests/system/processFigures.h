#pragma once
// What /proc tells about a running process: its CPU time and its memory.

#include <sys/types.h>

#include <cstdint>

// True when the process is gone or has ended and waits to be reaped.
bool hasEnded(pid_t pid);
double cpuSeconds(pid_t pid);  // user and system time so far
std::uint64_t peakRssKilobytes(pid_t pid);  // VmHWM
std::uint64_t rssKilobytes(pid_t pid);      // VmRSS
