#pragma once
// The hub: learns the xPL applications of this computer from their heartbeats and sends a
// copy of every message it receives to each of them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hub/ClientTable.h"
#include "hub/HubView.h"
#include "os/clock.h"
#include "os/event.h"
#include "os/restartState.h"
#include "os/socket.h"

namespace xpl {
class xplMsg;
class xplUDP;
struct RelayedText;
}  // namespace xpl

class Kelbrin {
public:
    using TransportFactory = xpl::xplUDP* (*)(bool clientMode);

    // Tests hand in a factory of their own transports; the program uses the UDP transport.
    explicit Kelbrin(TransportFactory transportFactory = nullptr);
    virtual ~Kelbrin() = default;
    Kelbrin(const Kelbrin&) = delete;
    Kelbrin& operator=(const Kelbrin&) = delete;

    // Relays until the stop event is signalled, or returns at once when no transport can be made.
    void relay(os::Event& runEvent, os::Event& stopEvent);

    const ClientTable& getClients() const { return clients; }
    // What the hub shows of itself to its control channel.
    HubView& getView() { return view; }

private:
    void handle(const xpl::RelayedText& received, xpl::xplUDP& transport);
    void finishBatch(const xpl::RelayedText* received, xpl::xplUDP& transport);
    void restoreClients(const xpl::xplUDP& transport);
    void keepTable();
    void sweep(os::Ticks now, xpl::xplUDP& transport);
    void learn(const xpl::RelayedText& received, const xpl::xplUDP& transport, os::Ticks now);
    void learn(const xpl::xplMsg& message, const xpl::xplUDP& transport, os::Ticks now);
    void forward(const xpl::RelayedText& received, xpl::xplUDP& transport);
    void sendCopies(xpl::xplUDP& transport);
    void queueCopies(const char* text, std::size_t size);
    os::OutgoingDatagram* makeRoom(std::size_t count);
    void forgetUnreachable(xpl::xplUDP& transport);
    void drop(ClientTable::iterator entry);
    void remove(ClientTable::iterator entry);

    ClientTable clients;
    HubView view;
    TransportFactory createTransport;
    // No client expires before this: the sweep walks the table only once it has passed. It may
    // lag behind refreshed expiries, which costs one walk that sets it again.
    os::Ticks earliestExpiry = 0;
    // The clients' addresses and ports in port order, made again after the table changes, so that
    // a message's copies come from an array rather than a walk of the tree.
    std::vector<os::OutgoingDatagram> destinations;
    bool destinationsChanged = true;
    // The copies of the messages of one receive batch, decided but not yet sent, in the first
    // pendingCount slots: they view the
    // transport's receive buffer, which holds the batch until the next one is taken. Kept
    // between batches, so relaying allocates nothing once it has grown.
    std::vector<os::OutgoingDatagram> pendingCopies;
    std::size_t pendingCount = 0;
    std::vector<std::size_t> unsentCopies;
    // The table outlives the process where the platform keeps it: taken back at the first start
    // of the relay loop, handed over after each change or as the hub stops.
    bool restoreDone = false;
    bool tableChanged = false;
    os::TableKeeping tableKeeping = os::TableKeeping::none;
    std::string bootIdentity;
};
