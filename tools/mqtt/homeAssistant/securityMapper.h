#pragma once
// x10.security: a gateway's security sensors and remotes. A motion sensor is a binary sensor of
// class motion that turns off by itself, as many never send normal; a door or window contact one
// of class door, window or opening; a light sensor one of class light; tamper and low battery are
// diagnostic binary sensors of the same device. Key fobs and security remotes are events whose
// types are their commands.

#include <string>
#include <vector>

#include "tools/mqtt/homeAssistant/gatewayUnits.h"

class SecurityMapper {
public:
    // How long a motion sensor shows motion when no normal follows, unless its settings say.
    static constexpr std::uint32_t motionSeconds = 60;

    explicit SecurityMapper(const SiteTopics& siteTopics) : topics(siteTopics) {}

    std::vector<Publication> take(const xpl::xplMsg& message, const AdmitEntity& admit);

private:
    static const char* classOf(const std::string& command, const std::string& model);
    void flag(const xpl::xplMsg& message, const char* item, const char* deviceClass, const std::string& gateway,
              const std::string& device, const AdmitEntity& admit, std::vector<Publication>& publications) const;

    const SiteTopics& topics;};

// The event types of a security remote.
const std::vector<std::string>& securityRemoteCommands();
