// kelbrin-watch: an xPL client that shows every message it receives.

#include <cstdio>
#include <string>
#include <vector>

#include "os/console.h"
#include "os/event.h"
#include "os/hostName.h"
#include "os/stopRequest.h"
#include "tools/watch/Watcher.h"
#include "tools/watch/options.h"
#include "xpl/fieldRules.h"

namespace {

// The first two values agree with Watcher::ExitCode, since main returns the result of run
// unchanged.
enum ExitCode { ended = 0, failed = 1, usage = 2 };

// A command's few seconds to open its sockets, no longer than the time-out.
std::uint32_t patienceMilliseconds(const WatchOptions& options) {
    const std::uint32_t limit = xpl::xplUDP::commandPatienceMilliseconds;
    // Compared in seconds before multiplying, because a long time-out in milliseconds would
    // overflow 32 bits. With a limit above 2 seconds, a time-out of 2 gives 2000 ms.
    return options.timeoutSeconds && *options.timeoutSeconds < limit / 1000 ? *options.timeoutSeconds * 1000 : limit;
}

}  // namespace

int main(int count, char** arguments) {
    WatchOptions options;
    const CommandLine commandLine = parseWatchOptions({arguments + 1, arguments + count}, options);
    if (const auto exitCode = answerCommandLine(commandLine, "kelbrin-watch", usage)) return *exitCode;
    if (options.output == WatchOptions::Output::raw) os::writeStandardOutputAsBytes();

    // Made before the transport and the watcher, since both are given it to wait on.
    os::Event stop(false);
    if (!stop.valid() || !os::setOnStopRequest(stop)) {
        std::fputs("kelbrin-watch: cannot watch for Ctrl-C\n", stderr);
        return failed;
    }
    // Faulty settings are only reported; the run goes on.
    for (const std::string& fault : xpl::readUdpSettings().faults) std::fprintf(stderr, "kelbrin-watch: %s\n", fault.c_str());
    std::string fault;
    xpl::xplUDP* transport = xpl::createCommandComms({patienceMilliseconds(options), stop.waitable()}, fault);
    if (!transport) {
        std::fprintf(stderr, "kelbrin-watch: %s\n", fault.c_str());
        return failed;
    }
    Watcher watcher(*transport, options, "kelbrin-watch." + xpl::toInstance(os::hostName()), stop);
    const int result = watcher.run();
    // By now run has said goodbye through the transport. The watcher still refers to it, so it
    // must not run again after this.
    xpl::destroyComms(transport);
    return result;
}
