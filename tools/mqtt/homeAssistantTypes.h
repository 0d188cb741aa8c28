#pragma once
// What a sensor.basic type becomes in Home Assistant: only the types whose meaning is plain get a
// device class; every other one is a sensor with the unit that its message gives.

#include <string>
#include <string_view>

struct EntityKind {
    std::string component;    // sensor, binary_sensor or switch
    std::string deviceClass;  // empty: none
    std::string unit;         // empty: none
    // A number that Home Assistant may keep statistics of.
    bool measurement = false;
};

// The kind of an entity of the type, from the units and the value of its first message.
EntityKind entityKindOf(std::string_view type, std::string_view units, std::string_view value);

// Whether the text is a decimal number as sensors write them: 21, -3.5, +0.25.
bool isDecimalNumber(std::string_view text);
