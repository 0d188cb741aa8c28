// The kept client table: read back exactly as written, refused whole when it is anything else,
// and restored only where the clients may still be served.

#include "hub/keptClients.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "xpl/address.h"

namespace {

const std::string boot = "0c4d9ed1-94f3-4d42-9a0a-3f0a2d1e6b77";
constexpr os::Ticks now = 134'000'000'000'000'000;
const std::uint32_t loopback = xpl::parseAddress("127.0.0.1");
const std::uint32_t lanAddress = xpl::parseAddress("192.0.2.7");        // this computer's
const std::uint32_t remoteAddress = xpl::parseAddress("198.51.100.1");  // another computer's

// Works back from the expiry: interval 5 puts lastHeard ten minutes earlier, so a record made here
// lasts exactly as long as its interval allows. The interval is widened first, so that 65535
// minutes are multiplied into ticks in 64 bits.
ClientRecord client(std::uint16_t port, std::uint32_t address, std::uint16_t interval, os::Ticks expiry) {
    return {expiry - std::int64_t{interval} * os::ticksPerMinute * 2, expiry, port, interval, address};
}

ClientTable tableOf(std::initializer_list<ClientRecord> records) {
    ClientTable table;
    for (const ClientRecord& record : records) table.emplace(record.port, record);
    return table;
}

// Walks the vector and the table side by side, so the records must also come in the table's own
// order. The size check comes first because entry could otherwise run past the end.
bool sameRecords(const std::vector<ClientRecord>& read, const ClientTable& written) {
    if (read.size() != written.size()) return false;
    auto entry = written.begin();
    for (const ClientRecord& record : read) {
        const ClientRecord& expected = (entry++)->second;
        if (record.port != expected.port || record.address != expected.address || record.interval != expected.interval ||
            record.expiry != expected.expiry || record.lastHeard != expected.lastHeard)
            return false;
    }
    return true;
}

// Port 3865 is the hub's own, and the predicate accepts loopback and lanAddress alone, so a client
// at remoteAddress is not this computer's.
RestoreContext contextAt(os::Ticks time, std::string_view bootIdentity = boot) {
    return {bootIdentity, time, 3865, [](std::uint32_t address) { return address == loopback || address == lanAddress; }};
}

TEST(KeptClients, ReadBackAsWritten) {
    // The last table holds records that restoring would refuse, with a remote address, an interval
    // of 0 or a past expiry: decoding must return them all the same. Ports 1 and 65535 try the
    // ends of the range.
    const ClientTable tables[] = {
        {},
        tableOf({client(50000, loopback, 5, now + 600 * os::ticksPerSecond)}),
        tableOf({client(1, lanAddress, 65535, now + 1), client(50001, loopback, 1, now - 5),
                 client(65535, remoteAddress, 0, -7)}),
    };
    for (const ClientTable& table : tables) {
        const auto read = decodeKeptClients(encodeKeptClients(table, boot));
        ASSERT_TRUE(read.has_value()) << table.size() << " clients";
        EXPECT_EQ(read->bootIdentity, boot);
        EXPECT_TRUE(sameRecords(read->clients, table)) << table.size() << " clients";
    }
}

// Every cut, every changed byte and every byte added makes the table unreadable as a whole.
TEST(KeptClients, AnythingButAWholeTableIsRefused) {
    const ClientTable table = tableOf({client(50000, loopback, 5, now), client(50001, lanAddress, 5, now)});
    const std::vector<std::uint8_t> bytes = encodeKeptClients(table, boot);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(decodeKeptClients(std::span(bytes).first(length))) << "cut at " << length;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // Exclusive or with a nonzero mask is certain to alter the byte; the two masks try its
        // lowest and its highest bit.
        for (const std::uint8_t flip : {0x01, 0x80}) {
            std::vector<std::uint8_t> changed = bytes;
            changed[at] ^= flip;
            EXPECT_FALSE(decodeKeptClients(changed)) << "byte " << at << " changed";
        }
    }
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(decodeKeptClients(longer));
}

// A table of another version, or one naming a port twice or out of order, is well made but not
// ours to read.
TEST(KeptClients, AWellMadeTableOfAnotherShapeIsRefused) {
    // Works on its own copy: drops the four checksum bytes at the end, lets change edit the rest
    // and appends a new checksum, lowest byte first, so 0x11223344 goes in as 44 33 22 11. A
    // refusal afterwards is then due to the edit and not to a stale checksum.
    const auto resealed = [](std::vector<std::uint8_t> bytes, auto change) {
        bytes.resize(bytes.size() - 4);
        change(bytes);
        // The checksum again over the changed bytes, as a writer of that table would have made it.
        const std::uint32_t hash = keptClientsChecksum(bytes);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
        return bytes;
    };
    const std::vector<std::uint8_t> one = encodeKeptClients(tableOf({client(50000, loopback, 5, now)}), "b");
    // An edit that does nothing must still decode, or the refusals around it would prove nothing
    // about the edits.
    ASSERT_TRUE(decodeKeptClients(resealed(one, [](auto&) {})));
    EXPECT_FALSE(decodeKeptClients(resealed(one, [](auto& bytes) { bytes[4] = keptClientsVersion + 1; })));
    const auto twice = resealed(one, [](auto& bytes) {
        // The checksum is already gone, so the last 24 bytes are the one record. It is copied out
        // first because a vector may not insert a range of itself.
        const std::vector<std::uint8_t> entry(bytes.end() - 24, bytes.end());
        bytes.insert(bytes.end(), entry.begin(), entry.end());
        bytes[4 + 2 + 1 + 1] = 2;  // the count, after the magic, the version and the boot
    });
    EXPECT_FALSE(decodeKeptClients(twice));
    // The port leads its record: bytes 12 and 13 trade places with 36 and 37, so the table lists
    // 50001 before 50000.
    const auto turned = [&](auto& bytes) {
        const std::size_t firstPort = 8 + 4;  // after the count
        std::swap_ranges(bytes.begin() + firstPort, bytes.begin() + firstPort + 2, bytes.begin() + firstPort + 24);
    };
    const std::vector<std::uint8_t> two =
        encodeKeptClients(tableOf({client(50000, loopback, 5, now), client(50001, loopback, 5, now)}), "b");
    ASSERT_TRUE(decodeKeptClients(resealed(two, [](auto&) {})));
    EXPECT_FALSE(decodeKeptClients(resealed(two, turned)));
}

TEST(KeptClients, OnlyClientsThatMayStillBeServedAreRestored) {
    const os::Ticks inTenMinutes = now + 10 * os::ticksPerMinute;
    // Each port appears once, since the results are looked up by port. The bounds are exact: due
    // at now is kept, due at now - 1 is not. The record on port 50005 is written out because
    // client() cannot make it: heard at now with interval 5, it may last ten minutes and claims
    // one tick more.
    const struct {
        const char* what;
        ClientRecord record;
        bool restored;
    } cases[] = {
        {"a loopback client with time left", client(50000, loopback, 5, inTenMinutes), true},
        {"a client at this computer's other address", client(50001, lanAddress, 5, inTenMinutes), true},
        {"a client due this very moment", client(50002, loopback, 5, now), true},
        {"an expired client", client(50003, loopback, 5, now - 1), false},
        {"another computer's address", client(50004, remoteAddress, 5, inTenMinutes), false},
        {"the hub's own port", client(3865, loopback, 5, inTenMinutes), false},
        {"port 0", client(0, loopback, 5, inTenMinutes), false},
        {"due later than its interval allows", {now, now + 10 * os::ticksPerMinute + 1, 50005, 5, loopback}, false},
        {"an interval of 0", client(50006, loopback, 0, inTenMinutes), false},
    };
    KeptClients kept{boot, {}};
    for (const auto& entry : cases) kept.clients.push_back(entry.record);

    const ClientTable restored = restoreKeptClients(kept, contextAt(now));
    for (const auto& entry : cases) {
        const auto found = restored.find(entry.record.port);
        EXPECT_EQ(found != restored.end() && found->second.address == entry.record.address, entry.restored) << entry.what;
        if (found != restored.end()) {
            // Restoring must not grant new time: the client stays due when it was.
            EXPECT_EQ(found->second.expiry, entry.record.expiry) << entry.what;
        }
    }
    // The same records that were restored above are given up when the table was kept under another
    // boot identity.
    EXPECT_TRUE(restoreKeptClients(kept, contextAt(now, "another boot")).empty());
    EXPECT_TRUE(restoreKeptClients(KeptClients{"", kept.clients}, contextAt(now, "")).empty());
}

}  // namespace
