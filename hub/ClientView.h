#pragma once
// The hub's clients as its control channel sees them. The relay thread publishes every change to
// the table; the channel's thread copies the clients out at any time, without a lock on either
// side: a sequence number, odd while a change is being written, tells the reader to copy again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hub/ClientTable.h"

class ClientView {
public:
    ClientView();

    // The whole table, after a client came or went.
    void publish(const ClientTable& clients);
    // One client's record, after a heartbeat refreshed it.
    void refresh(const ClientRecord& record);
    // The clients in port order, as of the last change.
    std::vector<ClientRecord> read() const;

private:
    static constexpr std::size_t wordsPerClient = 3;
    static constexpr std::size_t mostClients = 65536;

    void write(std::size_t slot, const ClientRecord& record);
    ClientRecord readSlot(std::size_t slot) const;
    std::size_t slotOf(std::uint16_t port) const;

    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::size_t> count{0};
    // Room for every port there is, left untouched (and so taking no memory) beyond the clients
    // held: per client its port, interval and address in one word, then lastHeard and expiry.
    std::unique_ptr<std::uint64_t[]> words;
};
