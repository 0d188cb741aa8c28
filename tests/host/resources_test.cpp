// The program file's own resources, read back from this test program, which links them too.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host/Logger.h"
#include "manifestBytes.h"
#include "privateRegistry.h"

namespace {

// Reads resources of type 11 and 24 back from the running test executable and checks them in two
// ways. The raw bytes are compared with a table assembled by hand and with manifestBytes.
// FormatMessageA then renders event text through the message table, first from the running module
// and finally from the file whose path createLogger leaves in the registry.
const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// A resource that is not found gives an empty vector, so its absence shows up as a failed
// comparison in the test.
std::vector<std::uint8_t> resource(HMODULE module, WORD type) {
    const HRSRC found = FindResourceExA(module, MAKEINTRESOURCEA(type), MAKEINTRESOURCEA(1), english);
    if (!found) return {};
    const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
    return data ? std::vector<std::uint8_t>(data, data + SizeofResource(module, found)) : std::vector<std::uint8_t>();
}

// The message-table layout, field by field.
std::vector<std::uint8_t> messageTable() {
    std::vector<std::uint8_t> table;
    // Writes the least significant byte first: 1000 in four bytes becomes E8 03 00 00.
    const auto put = [&table](std::uint32_t value, int size) {
        for (int index = 0; index < size; ++index) table.push_back(static_cast<std::uint8_t>(value >> 8 * index));
    };
    put(1, 4);     // blocks
    put(1000, 4);  // lowest identifier
    put(1000, 4);  // highest identifier
    // The four 4-byte fields up to and including this one take 16 bytes, so the entry follows
    // directly.
    put(16, 4);    // offset of the first entry
    // Two 2-byte fields plus six UTF-16 units: 4 + 12 = 16.
    put(16, 2);    // entry length
    put(1, 2);     // UTF-16
    // The second null pads the entry from 14 to 16 bytes, a multiple of four.
    for (const char16_t character : std::u16string(u"%1\r\n") + u'\0' + u'\0') put(character, 2);
    return table;
}

std::string render(HMODULE module, const char* text) {
    char buffer[512];
    const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(text)};
    // With the argument-array flag, the va_list parameter is read as a plain array of DWORD_PTR,
    // hence the casts. A failure returns length 0 and so an empty string.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, Logger::eventIdentifier,
                       english, buffer, sizeof buffer, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
    return std::string(buffer, length);
}

TEST(Resources, MessageTableMapsEvent1000ToItsText) {
    const std::vector<std::uint8_t> table = resource(GetModuleHandleA(nullptr), 11);
    ASSERT_EQ(table.size(), 32u);
    EXPECT_EQ(table, messageTable());
}

TEST(Resources, ManifestRunsAsInvoker) {
    const std::vector<std::uint8_t> manifest = resource(GetModuleHandleA(nullptr), 24);
    EXPECT_EQ(manifest, std::vector<std::uint8_t>(std::begin(manifestBytes), std::end(manifestBytes)));
    const std::string text(manifest.begin(), manifest.end());
    EXPECT_NE(text.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"), std::string::npos);
}

TEST(Resources, Event1000RendersItsTextAndALineBreak) {
    // The last text shows that percent signs inside an inserted argument are not expanded again.
    for (const char* text : {"Listening to port 3865 on 0.0.0.0", "", "100% %1 sure"}) {
        EXPECT_EQ(render(GetModuleHandleA(nullptr), text), std::string(text) + "\r\n");
    }
}

// The registered message file is this program, and the event viewer's way of reading it
// renders the event.
TEST(Resources, RegisteredMessageFileRendersTheEvent) {
    const char* source = "KelbrinHostResources";
    const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + source;
    PrivateRegistry registry({key});
    createLogger(source, true);
    destroyLogger();

    char path[MAX_PATH] = {};
    DWORD size = sizeof path;
    DWORD type = 0;
    // RRF_NOEXPAND keeps the value as stored; by default RegGetValueA expands such strings.
    ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "EventMessageFile", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                           &type, path, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    const HMODULE messageFile = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(messageFile, nullptr) << path;
    EXPECT_EQ(render(messageFile, "Listening to port 3865 on 0.0.0.0"), "Listening to port 3865 on 0.0.0.0\r\n");
    FreeLibrary(messageFile);
}

}  // namespace
