// kelbrin-mqtt: a bridge between the xPL network of this computer and an MQTT broker.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/Logger.h"
#include "host/Service.h"
#include "os/event.h"
#include "os/fileAccess.h"
#include "os/hostName.h"
#include "os/serviceProgram.h"
#include "os/stopRequest.h"
#include "tools/mqtt/Bridge.h"
#include "tools/mqtt/MqttLink.h"
#include "tools/mqtt/options.h"
#include "tools/mqtt/settings.h"
#include "xpl/xplUDPSettings.h"

namespace {

enum ExitCode { stopped = 0, cannotRun = 1, usage = 2 };

// The service beside the hub's, started after it: the bridge relays what the hub relays.
const char* const serviceName = "Kelbrin MQTT";
const char* const hubServiceName = "Kelbrin";
const char* const serviceDescription = "Bridges the xPL messages of this computer to an MQTT broker and back";

int fail(int code, const std::string& reason) {
    std::fprintf(stderr, "kelbrin-mqtt: %s\n", reason.c_str());
    return code;
}

// The default file may be missing: the bridge then runs with every default. Stopped when the
// settings serve, else the exit code, with the reason.
int loadSettings(const std::string& file, bool chosen, MqttSettings& settings, std::string& reason) {
    std::ifstream lines(file);
    std::error_code ignored;
    if (!lines && (chosen || std::filesystem::exists(file, ignored))) {
        reason = "cannot read the settings file " + file;
        return cannotRun;
    }
    if (!readMqttSettings(lines, file, os::hostName(), settings, reason)) return usage;
    if (settings.password && os::isReadableByOthers(file)) {
        reason = "the settings file " + file + " holds a password and other users may read it: " +
                 os::keepOthersOutCommand(file);
        return usage;
    }
    return stopped;
}

// The service's settings choose the broker it trusts with the xPL network: refused, with the command
// that mends them, when anyone but the administrators may change the file or the folder it is in.
int refuseSettingsOthersMayChange(const std::string& file, std::string& reason) {
    const std::string folder = std::filesystem::path(file).parent_path().string();
    for (const auto& [what, path] : {std::pair<std::string, std::string>{"folder", folder}, {"file", file}}) {
        const std::string others = os::othersWhoMayChange(path);
        if (others.empty()) continue;
        reason = "the settings " + what + " " + path + " " + others +
                 "; the service takes its settings only from a folder and a file that the administrators alone own "
                 "and may change: " +
                 os::keepOthersFromChangingCommand(path);
        return usage;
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

// Until stop is set; cannotRun with the reason when the bridge cannot start or goes on no longer.
int bridge(const MqttSettings& settings, os::Event& stop, std::string& reason) {
    os::Event wake(false);
    if (!wake.valid()) {
        reason = "cannot make an event";
        return cannotRun;
    }
    reportXplSettings(xpl::readUdpSettings());
    // As a command's: sockets that cannot be opened within seconds will not open by waiting (an
    // address this computer lacks); systemd starts the bridge again, and a stop request is heard.
    xpl::xplUDP* transport =
        xpl::createCommandComms({xpl::xplUDP::commandPatienceMilliseconds, stop.waitable()}, reason);
    if (!transport) return cannotRun;
    MqttLink link(settings, wake);
    int result = stopped;
    if (!link.start(reason)) {
        result = cannotRun;
    } else if (!Bridge(*transport, link, settings, wake, stop).run()) {
        reason = transport->getFault();
        result = cannotRun;
    }
    link.stop();
    xpl::destroyComms(transport);
    return result;
}

int runInConsole(const MqttOptions& options) {
    MqttSettings settings;
    std::string reason;
    if (const int result = loadSettings(options.settingsFile, options.chosen, settings, reason); result != stopped) {
        return fail(result, reason);
    }
    os::Event stop(false);
    if (!stop.valid() || !os::setOnStopRequest(stop)) return fail(cannotRun, "cannot watch for stop requests");
    const int result = bridge(settings, stop, reason);
    return result == stopped ? stopped : fail(result, reason);
}

// The service's run: the default settings file, and the event log for what keeps it from running.
// Besides the manager's stop, the console's requests stop it too: those of a console that ran
// "/Run" itself, and the system's shutdown, which reaches a service's process as one of them.
int runAsService(os::Event*, os::Event* stop, void*) {
    std::string reason = "cannot watch for stop requests";
    int result = os::setOnStopRequest(*stop) ? stopped : cannotRun;
    MqttSettings settings;
    const std::string file = MqttOptions().settingsFile;
    if (result == stopped) result = refuseSettingsOthersMayChange(file, reason);
    if (result == stopped) result = loadSettings(file, false, settings, reason);
    if (result == stopped) result = bridge(settings, *stop, reason);
    if (result != stopped) reportError("kelbrin-mqtt cannot run: " + reason);
    return result;
}

int serve(int count, char** arguments) {
    createServiceObject(serviceName, serviceDescription, runAsService, nullptr);
    getServiceObject()->startAfter(hubServiceName);
    const int result = getServiceObject()->dispatch(count, arguments);
    destroyServiceObject();
    return result;
}

}  // namespace

int main(int count, char** arguments) {
    const os::ServiceProgram program = os::serviceProgram("kelbrin-mqtt", serviceName);
    const bool service = program.installsItsService && count == 2 && isServiceCommand(arguments[1]);
    MqttOptions options;
    if (!service) {
        const CommandLine commandLine = parseMqttOptions({arguments + 1, arguments + count}, options);
        if (const auto exitCode = answerCommandLine(commandLine, "kelbrin-mqtt", usage)) return *exitCode;
    }
    createLogger(program.eventSource.c_str(), program.registersEventSource);
    const int result = service ? serve(count, arguments) : runInConsole(options);
    destroyLogger();
    return result;
}
