// kelbrin-watch: an xPL client that shows every message it receives.

#include <cstdio>
#include <string>
#include <vector>

#include "host/version.h"
#include "os/console.h"
#include "os/event.h"
#include "os/hostName.h"
#include "os/stopRequest.h"
#include "tools/watch/Watcher.h"
#include "tools/watch/options.h"
#include "xpl/fieldRules.h"

namespace {

enum ExitCode { ended = 0, failed = 1, usage = 2 };

void printUsage() {
    std::fputs("usage: kelbrin-watch [--json|--raw] [--type TYPE] [--source PATTERN] [--schema PATTERN]\n"
               "                     [--count N] [--timeout SECONDS] [--interval MINUTES]\n"
               "  --json         one JSON object per line      --raw  the bytes as received\n"
               "  --type         xpl-cmnd, xpl-stat or xpl-trig only\n"
               "  --source       sources that match the pattern (* stands for any characters)\n"
               "  --schema       schemas (class.type) that match the pattern\n"
               "  --count N      end after N messages          --timeout S  end after S seconds\n"
               "  --interval M   minutes between heartbeats (default 5)\n"
               "  --version      print the version\n"
               "exit codes: 0 ended (count reached, or interrupted), 1 time-out or no network, 2 usage\n",
               stderr);
}

// A command's few seconds to open its sockets, no longer than the time-out.
std::uint32_t patienceMilliseconds(const WatchOptions& options) {
    const std::uint32_t limit = xpl::xplUDP::commandPatienceMilliseconds;
    return options.timeoutSeconds && *options.timeoutSeconds < limit / 1000 ? *options.timeoutSeconds * 1000 : limit;
}

}  // namespace

int main(int count, char** arguments) {
    if (printVersionWhenAsked(count, arguments, "kelbrin-watch")) return ended;
    const std::vector<std::string> words(arguments + 1, arguments + count);
    WatchOptions options;
    std::string reason;
    if (!words.empty() && (words[0] == "-h" || words[0] == "--help")) {
        printUsage();
        return usage;
    }
    if (!parseWatchOptions(words, options, reason)) {
        std::fprintf(stderr, "kelbrin-watch: %s\n", reason.c_str());
        return usage;
    }
    if (options.output == WatchOptions::Output::raw) os::writeStandardOutputAsBytes();

    os::Event stop(false);
    if (!stop.valid() || !os::setOnStopRequest(stop)) {
        std::fputs("kelbrin-watch: cannot watch for Ctrl-C\n", stderr);
        return failed;
    }
    for (const std::string& fault : xpl::readUdpSettings().faults) std::fprintf(stderr, "kelbrin-watch: %s\n", fault.c_str());
    std::string fault;
    xpl::xplUDP* transport = xpl::createCommandComms({patienceMilliseconds(options), stop.waitable()}, fault);
    if (!transport) {
        std::fprintf(stderr, "kelbrin-watch: %s\n", fault.c_str());
        return failed;
    }
    Watcher watcher(*transport, options, "kelbrin-watch." + xpl::toInstance(os::hostName()), stop);
    const int result = watcher.run();
    xpl::destroyComms(transport);
    return result;
}
