// kelbrin-send: builds one xPL message and sends it as an xPL application does.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host/version.h"
#include "os/clock.h"
#include "os/hostName.h"
#include "tools/send/options.h"
#include "xpl/fieldRules.h"
#include "xpl/xplUDP.h"

namespace {

enum ExitCode { sent = 0, networkError = 1, badInput = 2 };

void printUsage() {
    std::fputs("usage: kelbrin-send [-t TYPE] [-s SOURCE] [-d TARGET] -c CLASS.TYPE [--to ADDRESS[:PORT]]\n"
               "                    [--repeat N] [--interval MS] [NAME=VALUE ...] [-]\n"
               "  -t, --type     xpl-cmnd (the default), xpl-stat or xpl-trig\n"
               "  -s, --source   vendor-device.instance (default kelbrin-send.<host name>)\n"
               "  -d, --target   vendor-device.instance or * (the default)\n"
               "  -c, --schema   the message schema, class.type\n"
               "  --to           send there instead of the broadcast address, port 3865\n"
               "  --repeat N     send N times, --interval MS apart (default 1000)\n"
               "  -              read NAME=VALUE lines from standard input\n"
               "  --version      print the version\n"
               "exit codes: 0 sent, 1 network error, 2 bad input\n",
               stderr);
}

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
    if (printVersionWhenAsked(count, arguments, "kelbrin-send")) return sent;
    const std::vector<std::string> words(arguments + 1, arguments + count);
    if (words.empty() || words[0] == "-h" || words[0] == "--help") {
        printUsage();
        return badInput;
    }
    SendOptions options;
    std::string reason;
    if (!parseSendOptions(words, std::cin, options, reason)) return refuse(reason);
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
