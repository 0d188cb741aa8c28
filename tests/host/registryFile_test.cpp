// The registry file that stands in for the Windows registry on Linux.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/Logger.h"
#include "host/registry.h"
#include "os/posix/registryFile.h"
#include "os/registry.h"
#include "platformRecorder.h"
#include "privateRegistry.h"

namespace {

constexpr const char* header = "Windows Registry Editor Version 5.00";
constexpr const char* xplKey = "SOFTWARE\\xPL";

using Bytes = std::vector<std::uint8_t>;

// Takes the text by length, so a NUL inside a std::string survives. No closing NUL is added:
// callers who want one append '\0' themselves, and bytes("ab") is two bytes.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A file that cannot be opened gives an empty text, the same as an empty file; use exists() where
// the difference matters.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the text
// is in the file before the caller goes on. An existing file is truncated in place and so keeps
// its inode, owner and mode.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char byte) { return std::tolower(byte); });
    return text;
}

// Writes one value under a key that is created if needed, and returns the first status that is not
// success. A refused path therefore shows up as the status of createKey and a refused name as that
// of setValue; the key is closed in both outcomes of setValue.
std::uint32_t store(const char* path, const char* name, std::uint32_t type, const Bytes& data) {
    os::RegistryKey key = 0;
    std::uint32_t status = os::createKey(os::localMachine, path, &key);
    if (status != os::registrySuccess) return status;
    status = os::setValue(key, name, type, data.data(), static_cast<std::uint32_t>(data.size()));
    os::closeKey(key);
    return status;
}

// After a failed open or a missing value the tests expect type 0 and no data here, which is what
// the defaults give.
struct Loaded {
    std::uint32_t status = 0;
    std::uint32_t type = 0;
    Bytes data;
};

// Queries twice: once without a buffer for the size, then with a buffer of that size. The size
// starts at zero, so a query that fails without setting it leaves the data empty. The data is not
// cut after the second query, so comparing it with the stored bytes also checks that the first
// size was exact.
Loaded load(const char* path, const char* name, std::uint32_t access = os::keyRead) {
    Loaded loaded;
    os::RegistryKey key = 0;
    loaded.status = os::openKey(os::localMachine, path, access, &key);
    if (loaded.status != os::registrySuccess) return loaded;
    std::uint32_t size = 0;
    loaded.status = os::queryValue(key, name, nullptr, nullptr, &size);
    loaded.data.resize(size);
    if (loaded.status == os::registrySuccess) {
        loaded.status = os::queryValue(key, name, &loaded.type, loaded.data.data(), &size);
    }
    os::closeKey(key);
    return loaded;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own folder and its
// own XPL_REGISTRY. The key list is empty because the folder takes everything with it.
class RegistryFile : public testing::Test {
protected:
    PrivateRegistry registry{{}};
    const std::string& file() const { return registry.file(); }
};

// Stores every case before checking the first one, so the lines are looked for in a file that
// holds them all and a later write that damaged an earlier value would be noticed.
TEST_F(RegistryFile, EveryValueTypeRoundTripsInRegeditForm) {
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes data;
        const char* line;  // as regedit writes it
    };
    // Strings are UTF-8 bytes at the calls, but a hex list in the file holds UTF-16, low byte
    // first: "ab" without its NUL becomes 61,00,62,00, and U+1F600 becomes the pair 3d,d8,00,de.
    // The quoted form is expected for a string that ends in a NUL and has no line break; others
    // fall back to hex(1). A four-byte number is read low byte first, so 78 56 34 F2 is
    // dword:f2345678, while three bytes of the same type need hex(4).
    const Case cases[] = {
        {"BroadcastAddress", 1, bytes(std::string("192.168.1.255") + '\0'), R"("BroadcastAddress"="192.168.1.255")"},
        {"Escapes", 1, bytes(std::string(R"(C:\xPL "hub")") + '\0'), R"("Escapes"="C:\\xPL \"hub\"")"},
        {"Empty", 1, Bytes{0}, R"("Empty"="")"},
        {"NoBytes", 1, Bytes{}, R"("NoBytes"=hex(1):)"},
        {"NoNul", 1, bytes("ab"), R"("NoNul"=hex(1):61,00,62,00)"},
        {"LineBreak", 1, bytes(std::string("a\nb") + '\0'), R"("LineBreak"=hex(1):61,00,0a,00,62,00,00,00)"},
        {"Accent", 1, bytes(std::string("caf\xC3\xA9") + '\0'), "\"Accent\"=\"caf\xC3\xA9\""},
        {"Expand", 2, bytes(std::string("%R%\\\xC3\xA9\xF0\x9F\x98\x80") + '\0'),
         R"("Expand"=hex(2):25,00,52,00,25,00,5c,00,e9,00,3d,d8,00,de,00,00)"},
        {"Number", 4, Bytes{0x17, 0, 0, 0}, R"("Number"=dword:00000017)"},
        {"Large", 4, Bytes{0x78, 0x56, 0x34, 0xF2}, R"("Large"=dword:f2345678)"},
        {"ShortNumber", 4, Bytes{1, 2, 3}, R"("ShortNumber"=hex(4):01,02,03)"},
        {"Binary", 3, Bytes{0x00, 0xFF, 0x10}, R"("Binary"=hex:00,ff,10)"},
        {"NoData", 3, Bytes{}, R"("NoData"=hex:)"},
        {"Multi", 7, bytes(std::string("a\0b\0\0", 5)), R"("Multi"=hex(7):61,00,00,00,62,00,00,00,00,00)"},
        {"Quad", 11, Bytes{1, 0, 0, 0, 0, 0, 0, 0}, R"("Quad"=hex(b):01,00,00,00,00,00,00,00)"},
        {"", 1, bytes(std::string("default") + '\0'), R"(@="default")"},
        {R"(odd"na\me)", 4, Bytes{1, 0, 0, 0}, R"("odd\"na\\me"=dword:00000001)"},
    };
    for (const Case& test : cases) ASSERT_EQ(store(xplKey, test.name, test.type, test.data), os::registrySuccess);
    const std::string text = readFile(file());
    EXPECT_TRUE(text.starts_with(std::string(header) + "\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n")) << text;
    for (const Case& test : cases) {
        // The line ends on both sides make this a match of the whole line; without them the empty
        // list of NoData would also match the start of a longer one.
        EXPECT_NE(text.find(std::string("\n") + test.line + "\n"), std::string::npos) << test.line;
        const Loaded loaded = load(xplKey, test.name);
        EXPECT_EQ(loaded.status, os::registrySuccess) << test.line;
        EXPECT_EQ(loaded.type, test.type) << test.line;
        EXPECT_EQ(loaded.data, test.data) << test.line;
    }
}

TEST_F(RegistryFile, LongHexListsWrapWithinEightyColumns) {
    Bytes data(300);
    // The cast wraps past 255, so byte 256 is 0 again and the list holds each byte value at least
    // once.
    for (std::size_t index = 0; index < data.size(); ++index) data[index] = static_cast<std::uint8_t>(index);
    ASSERT_EQ(store(xplKey, "Long", os::registryBinary, data), os::registrySuccess);
    // An expandable string is written as a hex list whatever its text: 120 characters become 240
    // bytes, about 720 columns before wrapping.
    ASSERT_EQ(store(xplKey, "LongText", os::registryExpandString, Bytes(120, 'x')), os::registrySuccess);
    std::istringstream lines(readFile(file()));
    int continued = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        if (line.ends_with(",\\")) ++continued;
    }
    // A low bound that proves wrapping took place: the 300 bytes of the first value alone take
    // three columns each, about 900 columns. The exact number of breaks is left open.
    EXPECT_GE(continued, 4);
    EXPECT_EQ(load(xplKey, "Long").data, data);
    EXPECT_EQ(load(xplKey, "LongText").data, Bytes(120, 'x'));
}

TEST_F(RegistryFile, ReadsAHandWrittenFile) {
    // The whole file is read once with each kind of line end, including the line ends inside the
    // continued hex list.
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        // The lines cover what a person may write: a UTF-8 mark, comments, spaces before, after
        // and around a value, and a list continued over three lines. The same key comes twice in
        // different case. Both sections count as one key, and the later default value wins, so
        // "second" is expected and the values of the first section stay visible.
        const std::string lines[] = {
            "\xEF\xBB\xBF" + std::string(header),
            "; xPL settings of this computer",
            "",
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]",
            "\"BroadcastAddress\"=\"192.168.1.255\"   ",
            "  \"ListenOnAddress\" = \"ANY_LOCAL\"",
            "@=\"first\"",
            "\"Path\"=hex(2):25,00,52,00,\\",
            "  6f,00,6f,00,74,00,25,00,\\",
            "  00,00",
            "",
            "[hkey_local_machine\\software\\XPL]",
            "@=\"second\"",
            "\"Flags\"=dword:1f",
            "\t; a comment in its own line",
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep\\Er\\Key]",
        };
        std::string text;
        for (const std::string& line : lines) text += line + lineEnd;
        writeFile(file(), text);
        // Paths and names are asked for in a case other than the file's. The three pieces of Path
        // join to 25,00,52,00,6f,00,6f,00,74,00,25,00,00,00, which is %Root% with its NUL, and
        // dword:1f with its two digits becomes the bytes 1F 00 00 00.
        const struct {
            const char* path;
            const char* name;
            std::uint32_t status;
            std::uint32_t type;
            Bytes data;
        } cases[] = {
            {"SOFTWARE\\xPL", "broadcastaddress", 0, 1, bytes(std::string("192.168.1.255") + '\0')},
            {"Software\\XPL", "LISTENONADDRESS", 0, 1, bytes(std::string("ANY_LOCAL") + '\0')},
            {"SOFTWARE\\xPL", "", 0, 1, bytes(std::string("second") + '\0')},
            {"SOFTWARE\\xPL", "Path", 0, 2, bytes(std::string("%Root%") + '\0')},
            {"SOFTWARE\\xPL", "Flags", 0, 4, Bytes{0x1F, 0, 0, 0}},
            {"SOFTWARE\\xPL", "Missing", os::registryNotFound, 0, {}},
            {"SOFTWARE\\Deep\\Er\\Key", "Missing", os::registryNotFound, 0, {}},
            {"SOFTWARE\\Deep\\Nothing", "Missing", os::registryNotFound, 0, {}},
        };
        for (const auto& test : cases) {
            const Loaded loaded = load(test.path, test.name);
            EXPECT_EQ(loaded.status, test.status) << test.path << " " << test.name;
            EXPECT_EQ(loaded.type, test.type) << test.name;
            EXPECT_EQ(loaded.data, test.data) << test.name;
        }
        // A key exists when a key below it does; the 32-bit view flag selects nothing.
        os::RegistryKey key = 0;
        // None of these paths has a section of its own in the file. The empty path stands for the
        // root key itself.
        for (const char* path : {"SOFTWARE", "SOFTWARE\\Deep", "SOFTWARE\\deep\\er", ""}) {
            EXPECT_EQ(os::openKey(os::localMachine, path, os::keyRead | os::keyWow64View32, &key), os::registrySuccess);
            EXPECT_EQ(os::closeKey(key), os::registrySuccess);
        }
        EXPECT_EQ(load(xplKey, "Flags", os::keyRead | os::keyWow64View32).data, (Bytes{0x1F, 0, 0, 0}));
    }
}

TEST_F(RegistryFile, AWriteKeepsEveryOtherLine) {
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        const auto join = [&lineEnd](std::initializer_list<std::string> lines) {
            std::string text;
            for (const std::string& line : lines) text += line + lineEnd;
            return text;
        };
        // The text is kept in two parts so that the expected place of a new value, at the end of
        // the section in the first part, can be told from the section that follows, and so that
        // the last line end can be cut off below.
        const std::string start = join({header, "", "; Kelbrin's settings", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]",
                                        "\"ListenOnAddress\"=\"ANY_LOCAL\"", "\"Binary\"=hex:01,02,\\", "    03",
                                        "; the next key", ""});
        const std::string end = join({"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]", "\"Kept\"=\"as it was\""});
        writeFile(file(), start + end);

        // Path and name are given in another case than the file's. The expected text keeps the
        // file's spelling of both, with the value alone replaced.
        ASSERT_EQ(store("software\\XPL", "LISTENONADDRESS", os::registryString, bytes(std::string("10.0.0.1") + '\0')),
                  os::registrySuccess);
        std::string expected = start + end;
        const std::string old = "\"ListenOnAddress\"=\"ANY_LOCAL\"";
        expected.replace(expected.find(old), old.size(), "\"ListenOnAddress\"=\"10.0.0.1\"");
        EXPECT_EQ(readFile(file()), expected);

        ASSERT_EQ(store(xplKey, "ListenToAddress", os::registryString, bytes(std::string("ANY") + '\0')),
                  os::registrySuccess);
        // A new value goes directly after the last value of its section, here after the second
        // line of the continued Binary list, and before the comment and empty line that lead to
        // the next key.
        expected.insert(expected.find("; the next key"), "\"ListenToAddress\"=\"ANY\"" + lineEnd);
        EXPECT_EQ(readFile(file()), expected);

        // The file's last line had no line end: the new key starts on a line of its own.
        writeFile(file(), start + end.substr(0, end.size() - lineEnd.size()));
        // The write first completes the unfinished last line, so the expected text starts from the
        // full one. An empty line and the new section follow, with the line end the file already
        // uses.
        expected = start + end;
        os::RegistryKey key = 0;
        ASSERT_EQ(os::createKey(os::localMachine, "SOFTWARE\\New", &key), os::registrySuccess);
        os::closeKey(key);
        expected += lineEnd + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]" + lineEnd;
        EXPECT_EQ(readFile(file()), expected);

        // Opening an existing key for writing changes nothing on disk.
        struct stat before {};
        struct stat after {};
        stat(file().c_str(), &before);
        // SOFTWARE exists because keys below it do, so creating it must not add a section.
        ASSERT_EQ(os::createKey(os::localMachine, "SOFTWARE", &key), os::registrySuccess);
        os::closeKey(key);
        stat(file().c_str(), &after);
        // A write puts a new file in place by renaming it, which would change the inode number; an
        // equal number shows that not even the same text was written again.
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(readFile(file()), expected);
    }
}

TEST_F(RegistryFile, AMissingFileIsAnEmptyRegistry) {
    // A read must not create the file; the first write does, with the first line and an empty line
    // before the section.
    EXPECT_EQ(load(xplKey, "BroadcastAddress").status, os::registryNotFound);
    EXPECT_FALSE(exists(file()));
    ASSERT_EQ(store(xplKey, "BroadcastAddress", os::registryString, bytes(std::string("x") + '\0')), os::registrySuccess);
    EXPECT_EQ(readFile(file()), std::string(header) + "\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n\"BroadcastAddress\"=\"x\"\n");

    // Points the variable into a folder that does not exist and counts on the path being looked up
    // again for the next call. The status shows that folders are not created. The fixture's
    // destructor unsets the variable, so the change ends with this test.
    setenv("XPL_REGISTRY", (file() + ".absent/registry.reg").c_str(), 1);
    os::RegistryKey key = 0;
    EXPECT_EQ(os::createKey(os::localMachine, xplKey, &key), os::registryNotFound);
}

// The keys under HKEY_LOCAL_MACHINE\SYSTEM are the programs' own registrations, written at every
// start: they go to a file beside the settings, which no start touches, so that a package's
// conffile never reads as changed. A registration left in the settings file is not read.
TEST_F(RegistryFile, SystemKeysLiveBesideTheSettingsWhichNoWriteOfThemTouches) {
    const std::string system = file() + ".system";
    // Holds an old registration under SYSTEM on purpose: the last checks expect it to be ignored
    // there while the address beside it is read.
    const std::string settings = std::string(header) + "\n\n; the administrator's\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n" +
                                 "\"BroadcastAddress\"=\"127.255.255.255\"\n\n" +
                                 "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Old]\n" +
                                 "\"EventMessageFile\"=\"/usr/sbin/kelbrin\"\n";
    writeFile(file(), settings);
    // The first part of the path must be SYSTEM as a whole and in any case: SYSTEMS only starts
    // with it, and SOFTWARE\SYSTEM has it in second place. The three system cases must stay in
    // front, because the checks for an untouched settings file and an absent lock hold only until
    // the first write to the settings.
    const struct {
        const char* path;
        bool inSystemFile;
    } cases[] = {
        {"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Kelbrin", true},
        {"system\\currentcontrolset", true},
        {"SYSTEM", true},
        {"SYSTEMS\\Other", false},
        {"SOFTWARE\\SYSTEM", false},
        {xplKey, false},
    };
    for (const auto& test : cases) {
        ASSERT_EQ(store(test.path, "Written", os::registryDword, Bytes{1, 0, 0, 0}), os::registrySuccess) << test.path;
        EXPECT_EQ(load(test.path, "Written").data, (Bytes{1, 0, 0, 0})) << test.path;
        // The closing bracket is part of the search, so the section SYSTEM is not found inside the
        // longer path of an earlier case. Both sides are lowered because the cases differ in
        // spelling.
        const std::string section = lowered(std::string("[HKEY_LOCAL_MACHINE\\") + test.path + "]");
        EXPECT_EQ(lowered(readFile(system)).find(section) != std::string::npos, test.inSystemFile) << test.path;
        EXPECT_EQ(lowered(readFile(file())).find(section) != std::string::npos, !test.inSystemFile) << test.path;
        if (test.inSystemFile) {
            EXPECT_EQ(readFile(file()), settings) << test.path;
            EXPECT_FALSE(exists(file() + ".lock")) << test.path;
        }
    }
    // The lock file stays after a write, while the new text's file is gone because it was renamed
    // into place.
    EXPECT_TRUE(exists(system + ".lock"));
    EXPECT_FALSE(exists(system + ".new"));
    EXPECT_EQ(load("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Old", "EventMessageFile").status,
              os::registryNotFound);
    EXPECT_EQ(load(xplKey, "BroadcastAddress").data, bytes(std::string("127.255.255.255") + '\0'));
}

// A file without its first line (empty but for the UTF-8 mark, or comments alone) gets one on the
// first write; the mark stays in front, where a reader looks for it.
TEST_F(RegistryFile, AWriteIntoAFileWithoutItsFirstLineGivesAFileThatReads) {
    for (const std::string start : {"\xEF\xBB\xBF", "\xEF\xBB\xBF; settings\n", "; settings\n"}) {
        writeFile(file(), start);
        ASSERT_EQ(store(xplKey, "BroadcastAddress", os::registryString, bytes(std::string("x") + '\0')), os::registrySuccess);
        // Reading the value back, and not comparing the text, leaves open where the added line
        // stands relative to the old comments.
        const Loaded loaded = load(xplKey, "BroadcastAddress");
        EXPECT_EQ(loaded.status, os::registrySuccess) << readFile(file());
        EXPECT_EQ(loaded.data, bytes(std::string("x") + '\0'));
    }
}

// Two processes write 30 values each into one key. Each value has its own name, so a writer that
// replaced the file from a stale copy would show as a missing value among the 60.
TEST_F(RegistryFile, TwoWritersAtOnceLoseNothing) {
    constexpr int writers = 2;
    constexpr int writesEach = 30;
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int index = 0; index < writesEach; ++index) {
                const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(index);
                const Bytes data{static_cast<std::uint8_t>(writer), static_cast<std::uint8_t>(index), 0, 0};
                // Adds one for each failed write. The sum is at most 30 and so fits an exit
                // status, which keeps eight bits.
                failures += store(xplKey, name.c_str(), os::registryDword, data) != os::registrySuccess;
            }
            // Ends the child on the spot. Returning from the test body would run the fixture's
            // destructor, which removes the folder that the parent and the other writer still use.
            _exit(failures);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Checked after both children have ended, since a value may be lost to a write that comes
    // later. Writer 1 with index 5 must read back as the bytes 1, 5, 0, 0.
    for (int writer = 0; writer < writers; ++writer) {
        for (int index = 0; index < writesEach; ++index) {
            const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(index);
            const Bytes data{static_cast<std::uint8_t>(writer), static_cast<std::uint8_t>(index), 0, 0};
            EXPECT_EQ(load(xplKey, name.c_str()).data, data) << name;
        }
    }
    // Each writer's new file was renamed into place, so none is left behind.
    EXPECT_FALSE(exists(file() + ".new"));
}

TEST_F(RegistryFile, AnInterruptedWriteLeavesTheOldFileWhole) {
    ASSERT_EQ(store(xplKey, "Kept", os::registryString, bytes(std::string("old") + '\0')), os::registrySuccess);
    const std::string old = readFile(file());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook is set in the child alone, so the parent's later writes run to their end. The
        // checks below place it: the .new file already holds the new text, and the registry file
        // still has the old one.
        os::posix::replaceBeforeRename([] { raise(SIGKILL); });
        store(xplKey, "Lost", os::registryString, bytes(std::string("new") + '\0'));
        // Reached only if the hook did not kill the process; the check for SIGKILL below then
        // fails instead of letting the test pass without an interruption.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(readFile(file()), old);
    EXPECT_NE(readFile(file() + ".new").find("\"Lost\"=\"new\""), std::string::npos);
    EXPECT_EQ(load(xplKey, "Kept").data, bytes(std::string("old") + '\0'));
    EXPECT_EQ(load(xplKey, "Lost").status, os::registryNotFound);

    // The dead writer's lock went with it; the next write replaces its leftover.
    writeFile(file() + ".new", std::string("\x7f" "ELF\0\0", 6));
    // The leftover now holds bytes that would not parse as a registry file, so success here shows
    // that a write starts it afresh and takes nothing from it. It also shows that the killed
    // child's lock no longer blocks anyone.
    ASSERT_EQ(store(xplKey, "Added", os::registryString, bytes(std::string("next") + '\0')), os::registrySuccess);
    EXPECT_EQ(load(xplKey, "Kept").data, bytes(std::string("old") + '\0'));
    EXPECT_EQ(load(xplKey, "Added").data, bytes(std::string("next") + '\0'));
    EXPECT_FALSE(exists(file() + ".new"));
}

TEST_F(RegistryFile, AnUnreadableFileGivesAccessDenied) {
    ASSERT_EQ(store(xplKey, "Value", os::registryString, bytes(std::string("x") + '\0')), os::registrySuccess);
    os::RegistryKey writable = 0;
    // This key is opened while the file is still good, so that setValue below meets the unreadable
    // file by itself. A key opened later would be refused by createKey first.
    ASSERT_EQ(os::createKey(os::localMachine, xplKey, &writable), os::registrySuccess);

    // A folder where the file should be.
    const std::string saved = readFile(file());
    ASSERT_EQ(unlink(file().c_str()), 0);
    ASSERT_EQ(mkdir(file().c_str(), 0755), 0);
    EXPECT_EQ(load(xplKey, "Value").status, os::registryAccessDenied);
    os::RegistryKey key = 0;
    EXPECT_EQ(os::createKey(os::localMachine, xplKey, &key), os::registryAccessDenied);
    const std::uint8_t data[4] = {};
    EXPECT_EQ(os::setValue(writable, "Value", os::registryDword, data, 4), os::registryAccessDenied);
    os::closeKey(writable);
    // The folder has to go before the file can be written again under the same name.
    ASSERT_EQ(rmdir(file().c_str()), 0);

    // A file its reader may not read: root reads everything, so an unprivileged child tries.
    writeFile(file(), saved);
    ASSERT_EQ(chmod(file().c_str(), 0), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is given up first, because after setuid the process no longer has the right to
        // change it. Status 100 marks a failed switch and differs from the expected one, so it
        // cannot pass for a refused read.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        _exit(static_cast<int>(load(xplKey, "Value").status));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(os::registryAccessDenied));
}

// The value is read by a child that runs as the given user; its exit status is the status.
int statusReadAs(uid_t user, gid_t group) {
    // The child inherits XPL_REGISTRY and so reads the same file. The result is -1 when no child
    // could be made or it did not exit normally, and 100 when it could not switch to the user;
    // otherwise it is the low eight bits of the registry status, enough for the codes compared
    // here.
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (setgid(group) != 0 || setuid(user) != 0) _exit(100);
        _exit(static_cast<int>(load(xplKey, "BroadcastAddress").status));
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A start as root with a user's settings file (XPL_REGISTRY) writes beside it: every file must stay
// or become the user's, readable to that user alone, the locks included.
TEST_F(RegistryFile, AWriteKeepsTheFilesOwnerGroupAndModeAndALikeWriteNone) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    constexpr uid_t user = 65534;
    constexpr gid_t group = 65534;
    const std::string folder = file().substr(0, file().rfind('/'));
    // mkdtemp makes the folder accessible to its owner alone. Without this the other user could
    // not reach the file, whatever its own mode.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    writeFile(file(), std::string(header) + "\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n");
    ASSERT_EQ(chown(file().c_str(), user, group), 0);
    ASSERT_EQ(chmod(file().c_str(), 0600), 0);

    ASSERT_EQ(store(xplKey, "BroadcastAddress", os::registryString, bytes(std::string("x") + '\0')),
              os::registrySuccess);
    struct stat written {};
    ASSERT_EQ(stat(file().c_str(), &written), 0);
    EXPECT_EQ(written.st_uid, user);
    EXPECT_EQ(written.st_gid, group);
    // The mask drops the file type and keeps the permission bits. They must equal the old file's,
    // although the write put a new file in its place.
    EXPECT_EQ(written.st_mode & 07777, 0600u);
    struct stat lock {};
    ASSERT_EQ(stat((file() + ".lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_uid, user);
    EXPECT_EQ(lock.st_gid, group);
    // Owner numbers alone do not show that the user can work with the files, so a process of that
    // user really opens the key.
    EXPECT_EQ(statusReadAs(user, group), static_cast<int>(os::registrySuccess));

    // The registrations beside the user's settings are the user's too, from their first write.
    ASSERT_EQ(store("SYSTEM\\Registration", "Value", os::registryDword, Bytes{1, 0, 0, 0}), os::registrySuccess);
    // Neither file existed before this write, so their owner and group can come only from what
    // lies beside them, not from an earlier version of their own.
    for (const std::string& made : {file() + ".system", file() + ".system.lock"}) {
        struct stat owned {};
        ASSERT_EQ(stat(made.c_str(), &owned), 0) << made;
        EXPECT_EQ(owned.st_uid, user) << made;
        EXPECT_EQ(owned.st_gid, group) << made;
    }
    struct stat registrations {};
    ASSERT_EQ(stat((file() + ".system").c_str(), &registrations), 0);
    EXPECT_EQ(registrations.st_mode & 07777, 0600u);

    // Storing what the file already holds leaves it alone.
    ASSERT_EQ(store(xplKey, "BroadcastAddress", os::registryString, bytes(std::string("x") + '\0')),
              os::registrySuccess);
    struct stat again {};
    ASSERT_EQ(stat(file().c_str(), &again), 0);
    // The inode number would change if the file were replaced, the time of modification if it were
    // rewritten in place; together they rule out both.
    EXPECT_EQ(again.st_ino, written.st_ino);
    EXPECT_EQ(again.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
    EXPECT_EQ(again.st_mtim.tv_sec, written.st_mtim.tv_sec);
}

// One start reads the file at several points; a bad file is told once, and again when it changes.
TEST_F(RegistryFile, AFaultIsToldOnceForEachTextOfTheFile) {
    const std::string bad = std::string(header) + "\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n\"Open\"=\"no end\n";
    for (const std::string& text : {bad, bad + "; changed\n"}) {
        writeFile(file(), text);
        testing::internal::CaptureStderr();
        for (int read = 0; read < 3; ++read) EXPECT_EQ(load(xplKey, "Open").status, os::registryCorrupt);
        os::RegistryKey key = 0;
        EXPECT_EQ(os::createKey(os::localMachine, xplKey, &key), os::registryCorrupt);
        const std::string said = testing::internal::GetCapturedStderr();
        // Three reads and one creation fail with the same text, and together they may leave a
        // single line.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_TRUE(said.starts_with("Registry file " + file() + ", line 4: ")) << said;
    }
}

// The hub has the line that names the fault filed beside the event of the failed open, under its
// own name, where it used to reach standard error alone.
TEST_F(RegistryFile, WithTheLoggersReaderAFaultIsFiledBesideTheEvent) {
    writeFile(file(), std::string(header) + "\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n\"Open\"=\"filed, no end\n");
    // The recorder is made before the Logger and outlives it: destroyLogger runs below, before the
    // recorder leaves the scope.
    PlatformRecorder recorder;
    createLogger("KelbrinRegistryFault", false);
    fileRegistryFaults(true);
    testing::internal::CaptureStderr();
    os::RegistryKey key = 0;
    EXPECT_FALSE(openRegistryKey(os::localMachine, xplKey, &key));
    const std::string said = testing::internal::GetCapturedStderr();
    // The switch is not tied to this object, so it is turned back here; later tests in the process
    // expect faults on standard error.
    fileRegistryFaults(false);
    destroyLogger();
    EXPECT_EQ(said, "");
    const std::string detail = "detail Registry file " + file() + ", line 4: ";
    const auto filed = std::find_if(recorder.calls.begin(), recorder.calls.end(),
                                    [&](const std::string& call) { return call.starts_with(detail); });
    ASSERT_NE(filed, recorder.calls.end()) << testing::PrintToString(recorder.calls);
    // The search starts at the detail and not at the beginning, which checks the order: the detail
    // is filed before the event is reported.
    EXPECT_NE(std::find(filed, recorder.calls.end(), "report"), recorder.calls.end()) << "the event follows";
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_TRUE(recorder.events[0].strings.at(0).starts_with("Failed to open registry key: SOFTWARE\\xPL"));
}

TEST_F(RegistryFile, AFileThatCannotBeParsedIsRefusedAndNeverOverwritten) {
    const std::string good = std::string(header) + "\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n";
    const std::string comments(63, ';');
    std::string huge = header + std::string("\n");
    while (huge.size() <= os::posix::registryFileLimit) huge += comments + "\n";
    const unsigned hugeLine = 2 + (os::posix::registryFileLimit - huge.find('\n') - 1) / 64;
    struct Case {
        std::string text;
        unsigned line;
        const char* reason;
    };
    // A bad byte in a continued list is reported on the line where it stands, 5 for "zz", but a
    // list that runs past the end of the file on the line of its last piece, 4. Texts with NUL
    // bytes give their length, as they would otherwise end at the first one. "\x7f" stands apart
    // from "ELF" because the E would be taken as another hex digit.
    const Case cases[] = {
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n", 1, "first line must be"},
        {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n", 1, "first line must be"},
        {good + "\"Path\"=\"C:\\Program Files\"\n", 4, "backslash"},
        {good + "\"Open\"=\"no end\n", 4, "no closing quote"},
        {good + "\"Name\"\"x\"\n", 4, "expected ="},
        {good + "\"Trailing\"=\"x\" extra\n", 4, "unexpected text"},
        {good + "\"Hex\"=hex:01,02,\\\n  03,zz\n", 5, "\"zz\" is not a hex byte"},
        {good + "\"Hex\"=hex:01,\n", 4, "ends with a comma"},
        {good + "\"Hex\"=hex:01,\\\n", 4, "past the end of the file"},
        {good + "\"Odd\"=hex(2):41,00,42\n", 4, "even number of bytes"},
        {good + "\"Number\"=dword:123456789\n", 4, "1 to 8 hexadecimal digits"},
        {good + "\"Gone\"=-\n", 4, "deletions"},
        {good + "\"Unknown\"=text\n", 4, "expected a \"text\""},
        {std::string(header) + "\n\"Early\"=\"x\"\n", 2, "after a [key]"},
        {good + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n", 4, "deletions"},
        {good + "[HKEY_NOWHERE\\SOFTWARE]\n", 4, "root key"},
        {good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\Empty]\n", 4, "empty name"},
        {good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\n", 4, "no closing ]"},
        {good + "BroadcastAddress=x\n", 4, "expected a [key] line"},
        {std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0", 12), 1, "byte 0x02 is not text"},
        {good + "\"Bell\"=\"\a\"\n", 4, "byte 0x07 is not text"},
        {std::string("\xFF\xFEW\0i\0n\0", 8), 1, "UTF-16"},
        {huge, hugeLine, "1 MiB"},
    };
    for (const Case& test : cases) {
        writeFile(file(), good);
        os::RegistryKey writable = 0;
        // The key is opened on the good text and the file spoiled afterwards, so that setValue
        // below has to find the fault itself.
        ASSERT_EQ(os::createKey(os::localMachine, xplKey, &writable), os::registrySuccess);
        writeFile(file(), test.text);

        testing::internal::CaptureStderr();
        EXPECT_EQ(load(xplKey, "Value").status, os::registryCorrupt) << test.reason;
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string where = "Registry file " + file() + ", line " + std::to_string(test.line) + ": ";
        EXPECT_TRUE(said.starts_with(where)) << said << " instead of " << where;
        EXPECT_NE(said.find(test.reason), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_TRUE(said.ends_with('\n'));

        // Captures what the two refused writes may print, to keep it out of the test's output; the
        // text is dropped, since the first read already checked the message.
        testing::internal::CaptureStderr();
        const std::uint8_t data[4] = {};
        EXPECT_EQ(os::setValue(writable, "Value", os::registryDword, data, 4), os::registryCorrupt);
        os::RegistryKey key = 0;
        EXPECT_EQ(os::createKey(os::localMachine, "SOFTWARE\\Another", &key), os::registryCorrupt);
        testing::internal::GetCapturedStderr();
        // Neither refused write may change a byte of the file, and none may leave a half-made one
        // beside it.
        EXPECT_EQ(readFile(file()), test.text) << test.reason;
        EXPECT_FALSE(exists(file() + ".new"));
        os::closeKey(writable);
    }
}

// Names that no line of the file could hold are refused before they could spoil it.
TEST_F(RegistryFile, NamesTheFileCannotHoldAreRefused) {
    ASSERT_EQ(store(xplKey, "Value", os::registryString, bytes(std::string("x") + '\0')), os::registrySuccess);
    const std::string before = readFile(file());
    // The two numbers are those of ERROR_BAD_PATHNAME and ERROR_INVALID_PARAMETER in Windows: a
    // bad path is refused by createKey, a bad value name by setValue.
    const std::uint32_t badPathName = 161;
    const std::uint32_t invalidParameter = 87;
    const struct {
        const char* path;
        const char* name;
        std::uint32_t status;
    } cases[] = {
        {"SOFTWARE\\xPL\nX", "Value", badPathName}, {"SOFTWARE\\\\xPL", "Value", badPathName},
        {"\\SOFTWARE", "Value", badPathName},       {"SOFTWARE\\", "Value", badPathName},
        {xplKey, "Two\nLines", invalidParameter},   {xplKey, "Carriage\rReturn", invalidParameter},
    };
    // The paths hold a line break or an empty part, which a doubled, leading or trailing backslash
    // makes. A refusal must leave the file as it was.
    for (const auto& test : cases) {
        EXPECT_EQ(store(test.path, test.name, os::registryDword, Bytes{1, 0, 0, 0}), test.status) << test.path;
        EXPECT_EQ(readFile(file()), before);
    }
    // A tab is a control character too, but it does not break the line, so the name is accepted
    // and reads back.
    EXPECT_EQ(store(xplKey, "Tab\tName", os::registryDword, Bytes{1, 0, 0, 0}), os::registrySuccess);
    EXPECT_EQ(load(xplKey, "Tab\tName").data, (Bytes{1, 0, 0, 0}));
}

TEST_F(RegistryFile, AFileOfExactlyTheLimitIsRead) {
    std::string text = header + std::string("\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n\"Value\"=\"x\"\n");
    const std::size_t padding = os::posix::registryFileLimit - text.size();
    // One byte of the padding is the line end, hence the minus one. The text before it is 83
    // bytes, so the semicolons and their line end fill the file to the last allowed byte.
    text += std::string(padding - 1, ';') + "\n";
    ASSERT_EQ(text.size(), os::posix::registryFileLimit);
    writeFile(file(), text);
    EXPECT_EQ(load(xplKey, "Value").data, bytes(std::string("x") + '\0'));
    // A write that would pass the limit is refused, and the file stays readable.
    EXPECT_EQ(store(xplKey, "More", os::registryString, bytes(std::string("y") + '\0')), os::posix::registryTooLarge);
    EXPECT_EQ(readFile(file()), text);
}

}  // namespace
