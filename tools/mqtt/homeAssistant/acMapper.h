#pragma once
// ac.basic: HomeEasy and compatible switches and dimmers behind a radio gateway, as Home
// Assistant lights (with brightness) or switches. A unit is an address and a unit 0-15; a dimmer
// takes a preset level 0-15, which is Home Assistant's brightness 0-255 in sixteen steps. A command
// to a unit group reaches every unit of the address.

#include <string>
#include <vector>

#include "tools/mqtt/homeAssistant/gatewayUnits.h"

class AcMapper {
public:
    explicit AcMapper(const SiteTopics& topics) : units(topics, 15) {}

    std::vector<Publication> take(const xpl::xplMsg& message, const AdmitEntity& admit);
    bool command(const Entity& entity, const LightCommand& command, std::vector<xpl::MessageParts>& messages,
                 std::vector<Publication>& states, std::string& fault);

private:
    GatewayUnits units;
};
