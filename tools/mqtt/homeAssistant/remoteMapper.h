#pragma once
// remote.basic, and x10.basic commands sent to everyone by a controller rather than to a gateway:
// a Home Assistant event entity for each remote and zone whose event types are its keys (an X10
// controller's are the unit and command, a1-on), each press published once and never retained.

#include <string>
#include <vector>

#include "tools/mqtt/homeAssistant/gatewayUnits.h"

class RemoteMapper {
public:
    // A remote's keys that are event types at most: anyone on the network can make up more.
    static constexpr std::size_t mostKeys = 64;

    explicit RemoteMapper(const SiteTopics& siteTopics) : topics(siteTopics) {}

    std::vector<Publication> takeKeys(const xpl::xplMsg& message, const AdmitEntity& admit) const;
    std::vector<Publication> takeX10(const xpl::xplMsg& message, const AdmitEntity& admit) const;

private:
    void press(const std::string& source, const std::string& device, const std::string& key, const AdmitEntity& admit,
               std::vector<Publication>& publications) const;

    const SiteTopics& topics;
};
