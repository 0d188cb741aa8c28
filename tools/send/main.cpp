// kelbrin-send: builds one xPL message and sends it as an xPL application does.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/hostName.h"
#include "tools/send/options.h"
#include "xpl/fieldRules.h"
#include "xpl/xplUDP.h"

namespace {

enum ExitCode { sent = 0, networkError = 1, badInput = 2 };

int refuse(const std::string& reason) {
    std::fprintf(stderr, "kelbrin-send: %s\n", reason.c_str());
    return badInput;
}

int sendBurst(xpl::xplUDP& transport, xpl::xplMsg* message, const SendOptions& options) {
    for (std::uint32_t count = 0; count < options.repeat; ++count) {
        if (count > 0) os::sleepMilliseconds(options.intervalMilliseconds);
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

    for (const std::string& fault : xpl::readUdpSettings().faults) std::fprintf(stderr, "kelbrin-send: %s\n", fault.c_str());
    std::string fault;
    xpl::xplUDP* transport = xpl::createCommandComms({xpl::xplUDP::commandPatienceMilliseconds, os::Waitable{}}, fault);
    int result = networkError;
    if (transport) {
        if (options.toAddress) transport->setDestinationAddress(*options.toAddress);
        transport->setDestinationPort(options.toPort);
        result = sendBurst(*transport, message, options);
    } else {
        std::fprintf(stderr, "kelbrin-send: %s\n", fault.c_str());
    }
    xpl::destroyComms(transport);
    message->release();
    return result;
}
