#pragma once
// The transport's settings: the values under HKEY_LOCAL_MACHINE\SOFTWARE\xPL.

#include <cstdint>
#include <string>
#include <vector>

#include "os/registry.h"
#include "xpl/address.h"

namespace xpl {

struct UdpSettings {
    // Why the key could not be read, os::registryNotFound when there is none: the defaults hold.
    std::uint32_t status = os::registrySuccess;
    std::uint32_t broadcastAddress = noAddress;
    std::string listenOn;  // empty: every address of this computer (ANY_LOCAL)
    bool listenToFilter = false;
    std::vector<std::uint32_t> listenToAddresses;
    // One line for each setting that holds no valid address, naming it, its value and what holds
    // instead. The hub says nothing of them, as every xPL hub, but for admitsNobody; the companion
    // programs name them all.
    std::vector<std::string> faults;
    // The line of faults that says ListenToAddress admits no sender; empty while it admits some.
    std::string admitsNobody;
};

// Reads them, filing nothing: a companion program says in its own words what it found.
UdpSettings readUdpSettings();

// Reads them as the hub does: a key that cannot be opened files the event every xPL hub files.
UdpSettings readHubSettings();

}  // namespace xpl
