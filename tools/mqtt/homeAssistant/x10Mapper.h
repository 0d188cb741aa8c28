#pragma once
// x10.basic: X10 lamp and appliance modules behind a gateway, as Home Assistant lights (with
// brightness) or switches. The gateway reports what it hears with xpl-trig and is commanded with
// xpl-cmnd; a command addressed to a gateway counts as what the unit now does. X10 dims and
// brightens by relative steps of 0 to 100 %: Home Assistant's brightness becomes the step from the
// level last known.

#include <string>
#include <vector>

#include "tools/mqtt/homeAssistant/gatewayUnits.h"

class X10Mapper {
public:
    explicit X10Mapper(const SiteTopics& topics) : units(topics, 100) {}

    // The states of the units that the message names; nothing when it concerns no gateway.
    std::vector<Publication> take(const xpl::xplMsg& message, const AdmitEntity& admit);
    // What Home Assistant's command asks of the entity's unit: the xpl-cmnd messages for its
    // gateway, in order, and the state as commanded.
    bool command(const Entity& entity, const LightCommand& command, std::vector<xpl::MessageParts>& messages,
                 std::vector<Publication>& states, std::string& fault);

private:
    void changeUnit(const std::string& command, int step, LightUnit& unit) const;

    GatewayUnits units;
};

// Whether the text is an X10 unit as the bridge names it: a house code a-p and a unit 1-16, lowered.
bool isX10Unit(const std::string& device);
