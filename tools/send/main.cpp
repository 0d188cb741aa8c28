// kelbrin-send: builds one xPL message and sends it as an xPL application does.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "os/event.h"
#include "os/hostName.h"
#include "os/stopRequest.h"
#include "tools/send/options.h"
#include "xpl/fieldRules.h"
#include "xpl/xplUDP.h"

namespace {

// 130: ended by a stop request, as a shell reports a program that Ctrl-C ended.
enum ExitCode { sent = 0, networkError = 1, badInput = 2, stopped = 130 };

int refuse(const std::string& reason) {
    std::fprintf(stderr, "kelbrin-send: %s\n", reason.c_str());
    return badInput;
}

int stoppedAfter(std::uint32_t count, const SendOptions& options) {
    std::fprintf(stderr, "kelbrin-send: stopped after %u of %u sends\n", count, options.repeat);
    return stopped;
}

// A stop request ends the pause between two sends at once.
int sendBurst(xpl::xplUDP& transport, xpl::xplMsg* message, const SendOptions& options, const os::Event& stop) {
    for (std::uint32_t count = 0; count < options.repeat; ++count) {
        if (count > 0 ? stop.wait(options.intervalMilliseconds) : stop.isSet()) return stoppedAfter(count, options);
        if (!transport.send(message)) {
            // Without --to the destination is the setting's; a transport that could not open its
            // sockets again says so instead.
            const bool fromSettings = !options.toAddress && transport.isConnected();
            std::fprintf(stderr, "kelbrin-send: %s%s\n", transport.getFault().c_str(),
                         fromSettings ? "; set BroadcastAddress" : "");
            return networkError;
        }
    }
    return sent;
}

}  // namespace

int main(int count, char** arguments) {
    SendOptions options;
    const CommandLine commandLine = parseSendOptions({arguments + 1, arguments + count}, std::cin, options);
    if (const auto exitCode = answerCommandLine(commandLine, "kelbrin-send", badInput)) return *exitCode;
    std::string reason;
    xpl::xplMsg* message = xpl::composeMessage(options, "kelbrin-send." + xpl::toInstance(os::hostName()), reason);
    if (!message) return refuse(reason);

    os::Event stop(false);
    if (!stop.valid() || !os::setOnStopRequest(stop)) {
        std::fputs("kelbrin-send: cannot watch for Ctrl-C\n", stderr);
        message->release();
        return networkError;
    }
    for (const std::string& fault : xpl::readUdpSettings().faults) std::fprintf(stderr, "kelbrin-send: %s\n", fault.c_str());
    std::string fault;
    xpl::xplUDP* transport = xpl::createCommandComms({xpl::xplUDP::commandPatienceMilliseconds, stop.waitable()}, fault);
    int result = networkError;
    if (transport) {
        if (options.toAddress) transport->setDestinationAddress(*options.toAddress);
        transport->setDestinationPort(options.toPort);
        result = sendBurst(*transport, message, options, stop);
    } else if (stop.isSet()) {
        result = stoppedAfter(0, options);
    } else {
        std::fprintf(stderr, "kelbrin-send: %s\n", fault.c_str());
    }
    xpl::destroyComms(transport);
    message->release();
    return result;
}
