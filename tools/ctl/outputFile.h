#pragma once
// A file that a collector reads at any time (a textfile collector's *.prom): replaced whole.

#include <string>

// Writes text beside path and renames it over path, so that a reader finds the old text or the
// new one, never half of it. The reason where it failed; empty when written.
std::string replaceFile(const std::string& path, const std::string& text);
