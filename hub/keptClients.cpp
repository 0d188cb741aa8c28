/*
 * Turns the client table into bytes and back, then picks which clients a starting hub may serve.
 * Decoding checks the checksum and the magic before it reads any other field, and a Reader then
 * steps through the body in the order encoding wrote it. Decoding judges the bytes as a whole,
 * while restoring judges the boot once and then each client by itself.
 */
#include "hub/keptClients.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::uint8_t, 4> magic = {'K', 'L', 'B', 'C'};
// Port, address, interval, expiry and last heard, 24 bytes in the order takeClient reads them. A
// change to one of these fields must change this sum and both directions of the encoding.
constexpr std::size_t entrySize = 2 + 4 + 2 + 8 + 8;
constexpr std::size_t checksumSize = 4;
// A boot identity is a short text (a boot id, a boot time); anything longer is no table of ours.
constexpr std::size_t longestBootIdentity = 255;

// Little-endian whatever the processor, so that the 32-bit and the 64-bit program read each other.
template <typename Number>
void put(std::vector<std::uint8_t>& bytes, Number value) {
    // A signed value wraps into 64 bits here and take casts it back unchanged. Port 3865 (0x0F19)
    // becomes the bytes 19 0F.
    const auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(Number); ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> input) : bytes(input) {}

    template <typename Number>
    bool take(Number& value) {
        // Position never passes the end, so the subtraction cannot wrap. A take that fails leaves
        // both position and value as they were.
        if (bytes.size() - position < sizeof(Number)) return false;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(Number); ++i) bits |= std::uint64_t{bytes[position + i]} << (8 * i);
        position += sizeof(Number);
        value = static_cast<Number>(bits);
        return true;
    }
    bool take(std::string& text, std::size_t length) {
        if (bytes.size() - position < length) return false;
        text.assign(reinterpret_cast<const char*>(bytes.data() + position), length);
        position += length;
        return true;
    }
    std::size_t remaining() const { return bytes.size() - position; }

private:
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

bool takeClient(Reader& reader, ClientRecord& record) {
    return reader.take(record.port) && reader.take(record.address) && reader.take(record.interval) &&
           reader.take(record.expiry) && reader.take(record.lastHeard);
}

bool takeClients(Reader& reader, KeptClients& kept) {
    std::uint32_t count = 0;
    // The entries must fill the rest exactly: two clients need 48 bytes, and 47 or 49 are refused
    // before the vector grows.
    if (!reader.take(count) || reader.remaining() != std::size_t{count} * entrySize) return false;
    kept.clients.resize(count);
    for (ClientRecord& record : kept.clients) {
        if (!takeClient(reader, record)) return false;
    }
    return true;
}

// The table is written in ascending port order, each port once, as the hub holds it.
bool inPortOrder(const std::vector<ClientRecord>& clients) {
    // Looks for a neighbour that does not ascend, so ports 10, 20, 20 fail, while an empty table
    // or a single client passes.
    return std::adjacent_find(clients.begin(), clients.end(), [](const ClientRecord& one, const ClientRecord& next) {
               return one.port >= next.port;
           }) == clients.end();
}

}  // namespace

// FNV-1a: enough to tell a table from bytes that were never one.
std::uint32_t keptClientsChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
    return hash;
}

std::vector<std::uint8_t> encodeKeptClients(const ClientTable& clients, std::string_view bootIdentity) {
    // The length must fit one byte. An identity cut here no longer equals the full one in
    // restoreKeptClients, so its table gives back no clients.
    const std::size_t bootLength = std::min(bootIdentity.size(), longestBootIdentity);
    std::vector<std::uint8_t> bytes(magic.begin(), magic.end());
    bytes.reserve(magic.size() + 2 + 1 + bootLength + 4 + clients.size() * entrySize + checksumSize);
    put(bytes, keptClientsVersion);
    put(bytes, static_cast<std::uint8_t>(bootLength));
    bytes.insert(bytes.end(), bootIdentity.begin(), bootIdentity.begin() + static_cast<std::ptrdiff_t>(bootLength));
    put(bytes, static_cast<std::uint32_t>(clients.size()));
    for (const auto& [port, record] : clients) {
        put(bytes, port);
        put(bytes, record.address);
        put(bytes, record.interval);
        put(bytes, record.expiry);
        put(bytes, record.lastHeard);
    }
    // The argument is computed before put appends to the vector, so the checksum covers just what
    // precedes it.
    put(bytes, keptClientsChecksum(bytes));
    return bytes;
}

std::optional<KeptClients> decodeKeptClients(std::span<const std::uint8_t> bytes) {
    // With at least eight bytes, the body holds the four that the magic comparison reads.
    if (bytes.size() < magic.size() + checksumSize) return std::nullopt;
    const auto body = bytes.first(bytes.size() - checksumSize);
    std::uint32_t checksum = 0;
    Reader(bytes.last(checksumSize)).take(checksum);
    if (checksum != keptClientsChecksum(body) || !std::equal(magic.begin(), magic.end(), body.begin())) return std::nullopt;

    Reader reader(body.subspan(magic.size()));
    std::uint16_t version = 0;
    std::uint8_t bootLength = 0;
    KeptClients kept;
    if (!reader.take(version) || version != keptClientsVersion) return std::nullopt;
    if (!reader.take(bootLength) || !reader.take(kept.bootIdentity, bootLength)) return std::nullopt;
    if (!takeClients(reader, kept) || !inPortOrder(kept.clients)) return std::nullopt;
    return kept;
}

namespace {

bool mayServeAgain(const ClientRecord& record, const RestoreContext& context) {
    // Twice the interval in minutes, widened first so the product is 64-bit. With an interval of
    // 5, an expiry 10 minutes ahead passes and one 11 minutes ahead is refused.
    const os::Ticks longestLife = std::int64_t{record.interval} * os::ticksPerMinute * 2;
    return record.expiry >= context.now && record.expiry - context.now <= longestLife && record.port != 0 &&
           record.port != context.hubPort && context.isLocalAddress(record.address);
}

}  // namespace

ClientTable restoreKeptClients(const KeptClients& kept, const RestoreContext& context) {
    ClientTable restored;
    // Two empty identities would compare equal without showing that the boot is the same, so an
    // empty one restores nothing.
    if (context.bootIdentity.empty() || kept.bootIdentity != context.bootIdentity) return restored;
    for (const ClientRecord& record : kept.clients) {
        if (mayServeAgain(record, context)) restored.emplace(record.port, record);
    }
    return restored;
}
