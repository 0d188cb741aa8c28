#pragma once
// What a sensor.basic type becomes in Home Assistant, following its sensor device classes, the
// units each accepts and the state classes it allows. A type that is a number by its meaning gets
// a unit and a state class, and a device class where Home Assistant's accepts the unit given;
// generic and unknown types may send any text and are plain text sensors.

#include <string>
#include <string_view>

struct EntityKind {
    std::string component;    // sensor, binary_sensor or switch
    std::string deviceClass;  // empty: none
    std::string unit;         // empty: none
    std::string stateClass;   // empty: none, a text sensor when there is no unit either
};

// The kind of an entity of the type, with the units of its first message (empty: none given).
EntityKind entityKindOf(std::string_view type, std::string_view units);

// Whether the text is a decimal number as sensors write them: 21, -3.5, +0.25.
bool isDecimalNumber(std::string_view text);
