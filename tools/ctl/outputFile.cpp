/*
 * Puts a text in a file by way of a second file in the same folder, which is removed again when a
 * step fails.
 */
#include "tools/ctl/outputFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

std::string replaceFile(const std::string& path, const std::string& text) {
    // Named so that a collector reading *.prom passes it by.
    const std::filesystem::path beside = path + ".new";
    {
        std::ofstream file(beside, std::ios::binary | std::ios::trunc);
        file << text;
        // Closing flushes what is still buffered, so a full disk shows in the check below.
        file.close();
        if (!file) {
            std::error_code ignored;
            std::filesystem::remove(beside, ignored);
            return "the file " + beside.string() + " could not be written";
        }
    }
    std::error_code error;
    std::filesystem::rename(beside, path, error);
    if (!error) return "";
    // Taken before the removal, which overwrites error.
    const std::string reason = error.message();
    std::filesystem::remove(beside, error);
    return reason;
}
