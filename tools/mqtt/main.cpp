// kelbrin-mqtt: a bridge between the xPL network of this computer and an MQTT broker.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/Logger.h"
#include "os/event.h"
#include "os/fileAccess.h"
#include "os/hostName.h"
#include "os/stopRequest.h"
#include "tools/mqtt/Bridge.h"
#include "tools/mqtt/MqttLink.h"
#include "tools/mqtt/options.h"
#include "tools/mqtt/settings.h"
#include "xpl/xplUDPSettings.h"

namespace {

enum ExitCode { stopped = 0, cannotRun = 1, usage = 2 };

int fail(int code, const std::string& reason) {
    std::fprintf(stderr, "kelbrin-mqtt: %s\n", reason.c_str());
    return code;
}

// The default file may be missing: the bridge then runs with every default.
int loadSettings(const std::string& file, bool chosen, MqttSettings& settings) {
    std::ifstream lines(file);
    std::error_code ignored;
    if (!lines && (chosen || std::filesystem::exists(file, ignored))) {
        return fail(cannotRun, "cannot read the settings file " + file);
    }
    std::string error;
    if (!readMqttSettings(lines, file, os::hostName(), settings, error)) return fail(usage, error);
    if (settings.password && os::isReadableByOthers(file)) {
        return fail(usage, "the settings file " + file +
                               " holds a password and other users may read it: allow its owner alone (chmod 600)");
    }
    return stopped;
}

// The xPL settings in the bridge's own words: the hub's are "Failed to open registry key".
void reportXplSettings(const xpl::UdpSettings& xplSettings) {
    if (xplSettings.status == os::registryNotFound) {
        reportInformation("xPL: no settings file, using the defaults");
    } else if (xplSettings.status == os::registryAccessDenied) {
        reportError("xPL: the settings may not be read (access denied), using the defaults");
    } else if (xplSettings.status != os::registrySuccess) {
        reportError("xPL: the settings cannot be read (status " + std::to_string(xplSettings.status) +
                    "), using the defaults");
    }
    for (const std::string& fault : xplSettings.faults) reportError(fault);
}

int bridge(const MqttSettings& settings) {
    os::Event stop(false);
    os::Event wake(false);
    if (!stop.valid() || !wake.valid() || !os::setOnStopRequest(stop)) return fail(cannotRun, "cannot watch for stop requests");
    reportXplSettings(xpl::readUdpSettings());
    // As a command's: sockets that cannot be opened within seconds will not open by waiting (an
    // address this computer lacks); systemd starts the bridge again, and a stop request is heard.
    std::string fault;
    xpl::xplUDP* transport =
        xpl::createCommandComms({xpl::xplUDP::commandPatienceMilliseconds, stop.waitable()}, fault);
    if (!transport) return fail(cannotRun, fault);
    MqttLink link(settings, wake);
    std::string error;
    int result = stopped;
    if (!link.start(error)) {
        result = fail(cannotRun, error);
    } else if (!Bridge(*transport, link, settings, wake, stop).run()) {
        result = fail(cannotRun, transport->getFault());
    }
    link.stop();
    xpl::destroyComms(transport);
    return result;
}

}  // namespace

int main(int count, char** arguments) {
    MqttOptions options;
    const CommandLine commandLine = parseMqttOptions({arguments + 1, arguments + count}, options);
    if (const auto exitCode = answerCommandLine(commandLine, "kelbrin-mqtt", usage)) return *exitCode;
    MqttSettings settings;
    if (const int result = loadSettings(options.settingsFile, options.chosen, settings); result != stopped) return result;

    createLogger("kelbrin-mqtt", false);
    const int result = bridge(settings);
    destroyLogger();
    return result;
}
