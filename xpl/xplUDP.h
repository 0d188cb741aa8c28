#pragma once
// xPL messages as UDP datagrams over IPv4.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "os/socket.h"
#include "xpl/counter.h"
#include "xpl/xplComms.h"
#include "xpl/xplMsgScan.h"
#include "xpl/xplUDPSettings.h"

namespace xpl {

class xplUDP : public xplComms {
public:
    static constexpr std::uint16_t xplPort = 3865;
    static constexpr std::uint16_t searchStartPort = 50000;
    static constexpr std::uint32_t shortPauseMilliseconds = 5000;
    static constexpr std::uint32_t longPauseMilliseconds = 30000;
    // Failed attempts of connect that are followed by the short pause.
    static constexpr int shortPauseAttempts = 24;
    // How long a command tries to open its sockets, and the pause between its attempts.
    static constexpr std::uint32_t commandPatienceMilliseconds = 5000;
    static constexpr std::uint32_t commandPauseMilliseconds = 500;

    // How long connect tries to open the sockets. Without a limit (the hub's way) it tries for
    // ever, pausing longer after a while; a command gives up once its pauses add up to the
    // limit, or as soon as stop is signalled.
    struct Patience {
        std::uint32_t milliseconds = 0;  // 0: no limit
        os::Waitable stop;
    };

    // Hub mode (false) takes port 3865 first and files the events of every xPL hub; client mode,
    // a companion program's, searches from 50000, may broadcast and says what it does in its own
    // words. Reads the settings; opens no socket.
    explicit xplUDP(bool clientMode);
    ~xplUDP() override;

    bool send(xplMsg* message) override;
    xplMsg* receive(os::Waitable handle, std::uint32_t timeoutMilliseconds) override;
    // As receive, for a relay that needs no more of a message than its text: no message is made.
    // The views stay valid until the next batch is taken, that is while hasWaitingDatagrams()
    // holds and until the next receive after it does not.
    virtual bool receiveText(os::Waitable handle, std::uint32_t timeoutMilliseconds, RelayedText& received);
    bool sendHeartbeat(const std::string& source, std::int32_t interval, const std::string& version, bool config,
                       bool end) override;
    // True once both sockets stand, retrying as long as the patience lasts; false, disconnected,
    // when it gave up.
    bool connect() override;
    void setPatience(const Patience& limit) { patience = limit; }
    // Why the last attempt to open the sockets or to send failed, with the system's reason.
    const std::string& getFault() const { return fault; }
    void disconnect() override;

    // Sends the copies in order, each as send sends a message: a copy that fails reconnects the
    // transport, and the copies after it still go out, except those to the destination that
    // failed. unsent receives the positions of the copies that did not go out. Error reports
    // from the system fail no copy.
    void sendCopies(std::span<const os::OutgoingDatagram> copies, std::vector<std::size_t>& unsent);
    // Takes what the system reported about earlier copies without waiting: the destinations it
    // names as closed join the unreachable ones, if this computer made the report; any other
    // report is counted and set aside. Receive and sendCopies take them too. Yields the number
    // of reports taken, believed or not.
    std::size_t takeUnreachableReports();
    // The destinations reported closed, oldest first, until the caller clears them. The hub
    // forgets the clients there, as it does those whose copy failed.
    std::vector<os::Endpoint>& getUnreachable() { return unreachable; }
    // True while datagrams of the last batch are still to be handed out by receive.
    bool hasWaitingDatagrams() const { return batchNext < batchTaken; }
    // Counts the traffic into counters that outlive the transport; none are kept without them.
    void countInto(TrafficCounters* trafficCounters) { counters = trafficCounters ? trafficCounters : &uncounted; }

    // The settings in effect.
    std::uint32_t getListenOnAddress() const { return listenOnAddress; }
    std::uint32_t getBroadcastAddress() const { return broadcastAddress; }
    // Empty when every sender is admitted.
    std::vector<std::uint32_t> getListenToAddresses() const { return listenToAddresses; }
    bool isFilteringSenders() const { return listenToFilter; }

    void setDestinationAddress(std::uint32_t address) { destinationAddress = address; }
    void setDestinationPort(std::uint16_t port) { destinationPort = port; }
    bool isLocalAddress(std::uint32_t address) const;
    std::uint16_t getListenPort() const { return listenPort; }
    // Whether the receive socket is one that the last process of the hub left open, and whether
    // it outlives this one: then what waits in it is the next process's to relay.
    bool tookKeptSocket() const { return receiveSocketKept; }
    bool handsOverReceiveSocket() const { return receiveSocketHandedOver; }
    // The sender of the datagram that receive last turned into a message.
    std::uint32_t getSenderAddress() const { return senderAddress; }

protected:
    // The next datagram of the batch that passes the sender filter, zero-terminated, or none.
    const os::IncomingDatagram* takeDatagram(os::Waitable handle, std::uint32_t timeoutMilliseconds);
    // Sends datagrams in order until one fails; how many went out before it. Tests put a
    // network of their own behind it.
    virtual std::size_t sendDatagrams(std::span<const os::OutgoingDatagram> datagrams);
    bool openReceiveSocket();
    bool openSendSocket();
    void closeReceiveSocket();
    void closeSendSocket();
    bool refreshLocalAddresses();

    std::uint16_t listenPort = 0;
    std::uint16_t destinationPort = xplPort;
    std::string remoteIp;
    const bool clientMode;
    os::Socket sendSocket = os::invalidSocket;
    os::Socket receiveSocket = os::invalidSocket;
    os::Waitable receiveEvent;
    std::uint32_t destinationAddress;
    std::uint32_t broadcastAddress;
    std::uint32_t listenOnAddress = 0;
    bool listenToFilter = false;
    std::vector<std::uint32_t> listenToAddresses;
    std::vector<std::uint32_t> localAddresses;
    std::uint32_t senderAddress = 0;
    // The datagrams of the last batch, in slots over the receive buffer; receive hands out the
    // one at batchNext.
    std::array<os::IncomingDatagram, receiveBatchSize> batch{};
    std::size_t batchTaken = 0;
    std::size_t batchNext = 0;
    TrafficCounters uncounted;
    TrafficCounters* counters = &uncounted;
    // The hub asks the system to name the closed ports its copies reach; a client only sends.
    bool watchesUnreachable = !clientMode;
    // Signalled while the send socket holds such reports; invalid where the system names none.
    os::Waitable reportEvent;
    std::vector<os::Endpoint> unreachable;
    // The reports taken and not yet sorted, kept so that taking them allocates nothing once grown.
    std::vector<os::ErrorReport> errorReports;
    bool receiveSocketHandedOver = false;
    // Signalled while news of interfaces and addresses waits, where the receive socket is tied to
    // the interface of ListenOnAddress; invalid otherwise.
    os::Waitable addressChanges;

private:
    friend xplUDP* createUDPComms(bool clientMode);
    friend xplUDP* createCommandComms(const Patience& patience, std::string& fault);

    // A transport not yet connected that holds a start of the socket library; null when the
    // library cannot be started at version 2.2.
    static xplUDP* startTransport(bool clientMode);

    bool sendOne(const os::OutgoingDatagram& datagram);
    std::size_t sendPastReports(std::span<const os::OutgoingDatagram> datagrams);
    // Takes the system's reports into errorReports; sorting them empties it.
    std::size_t takeErrorReports();
    void sortErrorReports();
    void watchUnreachable();
    void watchAddressChanges();
    void stopWatchingAddressChanges();
    void followListenAddress();
    void reconnect();
    bool pauseBeforeRetry(int failedAttempts, std::uint32_t& pausedMilliseconds) const;
    // Keeps the failure, with the last socket error, as the fault; fail also files it in the event log.
    void keepFault(const std::string& text);
    void fail(const std::string& text);
    bool takeBatch(os::Waitable handle, std::uint32_t timeoutMilliseconds);
    void applySettings(const UdpSettings& settings);
    // The hub files the text that every xPL hub files; a companion program says it in its own words.
    void reportListening() const;
    void chooseRemoteIp();
    bool takeKeptReceiveSocket();
    bool createReceiveSocket();
    void releaseKeptReceiveSocket();
    bool bindReceivePort();
    bool searchReceivePort();
    bool isListedSender(std::uint32_t address) const;

    // Set when createUDPComms started the socket library for this transport; the destructor
    // ends that start and no other.
    bool holdsSocketLibrary = false;
    bool portHeldReported = false;
    bool receiveSocketKept = false;
    Patience patience;
    std::string fault;
};

// A connected transport, or null when the socket library cannot be started at version 2.2.
xplUDP* createUDPComms(bool clientMode);
// A command's client transport, connected within the patience; null, with the reason in fault,
// when the socket library cannot be started or connect gave up.
xplUDP* createCommandComms(const xplUDP::Patience& patience, std::string& fault);

}  // namespace xpl
