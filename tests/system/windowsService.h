#pragma once
// Under Wine: the real service control manager of the build's Wine prefix, with the Kelbrin
// service removed before and after each test.

#include <memory>
#include <string>

#include "hubFixture.h"

class WindowsService : public HubTest {
protected:
    void SetUp() override;
    void TearDown() override;

    Finished program(const std::string& word);
    Finished uninstall() { return program("/Uninstall"); }
    // The service's state and configuration as "name=value" lines.
    std::string query(const std::string& service = "Kelbrin");
    std::string binaryPath(const std::string& service = "Kelbrin");
    // Until the service reports the state (1 stopped, 4 running); false after twenty seconds.
    bool waitForState(const std::string& state, const std::string& service = "Kelbrin");
    // Until the service is no longer installed; false after twenty seconds.
    bool waitUntilRemoved(const std::string& service = "Kelbrin");
    // Stop or start through the service manager (sc), then until it reports stopped or running.
    bool stop();
    bool start();
    // Whether the hub's clients, as kelbrin-ctl lists them, hold one at this port; and whether the
    // hub lists it within ten seconds, as it publishes its table a little after a change.
    static bool listed(const nlohmann::json& clients, std::uint16_t port);
    bool listedSoon(std::uint16_t port);
    // Wine's "boot" is its server's life, and a service does not keep the server running: 3
    // seconds after the last other program ends, it ends and takes the service with it, and the
    // next program starts a new server (a new boot time) and the automatic service anew. A test
    // that stops and starts the service on one boot keeps a program running throughout.
    void keepWineRunning();
    // The hub service's state file in the Wine prefix: its client table from one stop to the next start.
    std::string stateFile() const;

private:
    std::unique_ptr<HubProcess> wineKeptRunning;
};
