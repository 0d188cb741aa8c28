/*
 * Hands the transport's settings and the restart report from thread to thread as copies, under one
 * mutex.
 */
#include "hub/HubView.h"

HubView::HubView() : startTime(os::systemTime()) {}

void HubView::publishSettings(const TransportSettings& settings) {
    {
        const std::lock_guard lock(settingsGuard);
        transportSettings = settings;
    }
    // Comes after the settings are stored, so a thread woken by it finds them.
    ready.set();
}

std::optional<TransportSettings> HubView::settings() const {
    const std::lock_guard lock(settingsGuard);
    return transportSettings;
}

void HubView::publishRestart(const RestartReport& report) {
    const std::lock_guard lock(settingsGuard);
    restartReport = report;
}

RestartReport HubView::restart() const {
    const std::lock_guard lock(settingsGuard);
    return restartReport;
}
