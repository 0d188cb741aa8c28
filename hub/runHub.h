#pragma once
// Joins the service wrapper's run contract to the hub's relay loop.

#include <cstdint>

#include "os/event.h"

// How long runHub waits for the stop event before it starts the relay loop again.
inline constexpr std::uint32_t relayRestartMilliseconds = 30000;

// Runs the relay loop of the hub (a Kelbrin) until the stop event is set; returns 0.
int runHub(os::Event* runEvent, os::Event* stopEvent, void* hub);
