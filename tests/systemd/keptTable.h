#pragma once
// A kept client table as a hub would hand it over, naming whatever client the test chooses: the
// hostile tables that a restarted hub must refuse are well encoded, from this boot and not expired.

#include <cstdint>
#include <string>

// Writes the table of one client at address:port, kept in the boot named, to standard output;
// nonzero when it cannot.
int writeKeptTable(const std::string& bootIdentity, const std::string& address, std::uint16_t port);
