/*
 * Keeps a copy of the client table that one thread writes while others read it without a lock.
 * publish rewrites all the slots and refresh a single one, each between two increments of
 * sequence; read copies the slots and starts over if sequence was odd or has moved. Only one
 * thread may write, since two overlapping changes could leave sequence even in the middle of both.
 */
#include "hub/ClientView.h"

#include <thread>

namespace {

// A reader that sees a word of a change sees the odd sequence number written before it, and so
// copies again: words are stored with release and loaded with acquire (plain moves on x86).
std::uint64_t load(const std::uint64_t& word) {
    // The cast is there for atomic_ref, which is given a non-const word; nothing is written
    // through it.
    return std::atomic_ref(const_cast<std::uint64_t&>(word)).load(std::memory_order_acquire);
}
void store(std::uint64_t& word, std::uint64_t value) { std::atomic_ref(word).store(value, std::memory_order_release); }

}  // namespace

ClientView::ClientView() : words(std::make_unique_for_overwrite<std::uint64_t[]>(mostClients * wordsPerClient)) {}

void ClientView::publish(const ClientTable& clients) {
    sequence.fetch_add(1, std::memory_order_acq_rel);
    std::size_t slot = 0;
    for (const auto& [port, record] : clients) write(slot++, record);
    // Follows the slots, so that a reader who sees a larger count finds the added slots filled;
    // words beyond them are uninitialised.
    count.store(slot, std::memory_order_release);
    sequence.fetch_add(1, std::memory_order_release);
}

void ClientView::refresh(const ClientRecord& record) {
    const std::size_t slot = slotOf(record.port);
    // slotOf answers with the count for a port that is not held. Nothing is written then, as that
    // slot lies past the published ones.
    if (slot == count.load(std::memory_order_relaxed)) return;
    sequence.fetch_add(1, std::memory_order_acq_rel);
    write(slot, record);
    sequence.fetch_add(1, std::memory_order_release);
}

std::vector<ClientRecord> ClientView::read() const {
    std::vector<ClientRecord> clients;
    for (;;) {
        const std::uint64_t before = sequence.load(std::memory_order_acquire);
        if (before % 2 == 0) {
            clients.clear();
            const std::size_t held = count.load(std::memory_order_acquire);
            for (std::size_t slot = 0; slot < held; ++slot) clients.push_back(readSlot(slot));
            // If sequence was 4 before the copy and is 6 now, a whole change went by meanwhile,
            // and the copy may mix old and new records.
            if (sequence.load(std::memory_order_acquire) == before) return clients;
        }
        std::this_thread::yield();
    }
}

void ClientView::write(std::size_t slot, const ClientRecord& record) {
    std::uint64_t* const at = &words[slot * wordsPerClient];
    // Port 0x1234, interval 5 and address 0x0100007F make 0x123400050100007F. slotOf and readSlot
    // rely on this layout.
    store(at[0], std::uint64_t{record.port} << 48 | std::uint64_t{record.interval} << 32 | record.address);
    store(at[1], static_cast<std::uint64_t>(record.lastHeard));
    store(at[2], static_cast<std::uint64_t>(record.expiry));
}

ClientRecord ClientView::readSlot(std::size_t slot) const {
    const std::uint64_t* const at = &words[slot * wordsPerClient];
    const std::uint64_t identity = load(at[0]);
    ClientRecord record;
    record.port = static_cast<std::uint16_t>(identity >> 48);
    record.interval = static_cast<std::uint16_t>(identity >> 32);
    record.address = static_cast<std::uint32_t>(identity);
    record.lastHeard = static_cast<os::Ticks>(load(at[1]));
    record.expiry = static_cast<os::Ticks>(load(at[2]));
    return record;
}

// The slots are in port order, so a port is found by halving; the count when it is not held.
std::size_t ClientView::slotOf(std::uint16_t port) const {
    // Relaxed is enough here: refresh calls this on the writing thread, which stored the count
    // itself.
    std::size_t low = 0, high = count.load(std::memory_order_relaxed);
    const std::size_t held = high;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        const auto heldPort = static_cast<std::uint16_t>(load(words[middle * wordsPerClient]) >> 48);
        if (heldPort == port) return middle;
        if (heldPort < port) low = middle + 1;
        else high = middle;
    }
    return held;
}
