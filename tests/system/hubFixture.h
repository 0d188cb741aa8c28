#pragma once
// What every system test starts from: the program under test, where it runs, and its clients.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "consoleText.h"
#include "hubProcess.h"
#include "network.h"

inline constexpr std::uint16_t xplPort = 3865;

// The hub's counters, nested names joined with a full stop.
using Counters = std::map<std::string, std::uint64_t>;

std::string heartbeat(std::uint16_t port, const std::string& remoteIp, const std::string& lineEnd = "\n",
                      const std::string& interval = "5");


// The command line that runs kelbrin-ctl (KELBRIN_CTL) with these arguments.
std::vector<std::string> ctlCommand(const std::vector<std::string>& arguments);

class HubTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The Linux program runs in a namespace of its own, where nothing else holds the xPL port and a
    // second namespace stands for another computer; the Windows program runs under Wine, whose
    // sockets are its server's, in the Windows build's namespace, where this driver runs too.
    const Namespace* hubSide() const { return computers ? &computers->hub : nullptr; }
    std::vector<std::string> environment(std::vector<std::string> extra = {}) const;
    std::unique_ptr<HubProcess> startHub(const std::vector<std::string>& arguments = {},
                                         std::vector<std::string> extraEnvironment = {});
    std::unique_ptr<UdpClient> localClient(const std::string& address = "127.0.0.1");
    // The hub's control channel in this test, and kelbrin-ctl run against it.
    std::string controlChannel() const;
    Finished ctl(const std::vector<std::string>& arguments, std::vector<std::string> extraEnvironment = {});
    // kelbrin-ctl's answer to status or clients as JSON; nothing when it failed.
    std::optional<nlohmann::json> askJson(const std::string& what);
    // Until the console of a process started with ErrorsTo::terminal shows the text, its line ends
    // aside; false after the time-out.
    static bool consoleShows(HubProcess& process, const std::string& text, int timeoutMilliseconds);
    // How many times the part is in the text, none overlapping.
    static std::size_t occurrences(const std::string& text, const std::string& part);
    // The counters of kelbrin-ctl's status answer; none when it failed.
    Counters counters();
    // Until the counters have moved by at least the given amounts, or a minute has passed.
    Counters countersAfter(const Counters& before, const Counters& expected);
    // Until kelbrin-ctl reaches the hub, which opens its channel once its port is taken (with
    // the environment that names the channel, where the test names one).
    bool waitForChannel(const std::vector<std::string>& extraEnvironment = {});
    // The Linux program's registry file with these value lines under SOFTWARE\xPL.
    void writeRegistry(const std::string& values) const;
    // Under Wine: an xPL setting in Wine's registry, in the 32-bit and the 64-bit view, so that
    // either build reads it; and the key removed from both.
    static void setWineSetting(const std::string& name, const std::string& value);
    static void removeWineSettings();
    // Announces the client to the hub at hubAddress until the hub echoes its heartbeat; the echo,
    // or nothing after the time-out.
    std::optional<Datagram> announce(const UdpClient& client, const std::string& lineEnd = "\n",
                                     const std::string& remoteIp = "127.0.0.1",
                                     const std::string& hubAddress = "127.0.0.1");
    // Discards what the clients receive until the hub has been quiet towards them for a while: the
    // copies of repeated announcements may still be on their way.
    static void settle(const std::vector<const UdpClient*>& clients);

    std::unique_ptr<TwoComputers> computers;
    std::string scratch;  // a folder of the test's own
};
