#pragma once
// What a sensor.basic type becomes in Home Assistant, following its sensor device classes, the
// units each accepts and the state classes it allows. A type that is a number by its meaning gets
// a unit and a state class, and a device class where Home Assistant's accepts the unit given;
// generic and unknown types may send any text and are plain text sensors.

#include <span>
#include <string>
#include <string_view>

struct EntityKind {
    std::string component;    // sensor, binary_sensor or switch
    std::string deviceClass;  // empty: none
    std::string unit;         // empty: none
    std::string stateClass;   // empty: none, a text sensor when there is no unit either
};

// A device class of Home Assistant's sensors and every unit it accepts, exactly as Home Assistant
// writes them: they are case-sensitive (mW is not MW).
struct DeviceClass {
    std::string_view name;
    std::span<const std::string_view> units;
};

// A numeric sensor.basic type: its unit when a message gives none, its state class, and the
// device classes that may take its unit, the type's own first.
struct NumericType {
    std::string_view type;
    std::string_view defaultUnit;
    std::string_view stateClass;
    std::span<const DeviceClass* const> classes;
};

// Every numeric type, as the bridge announces them.
std::span<const NumericType> numericTypes();

// The kind of an entity of the type, with the units of its first message (empty: none given).
EntityKind entityKindOf(std::string_view type, std::string_view units);

// Whether the text is a decimal number as sensors write them: 21, -3.5, +0.25.
bool isDecimalNumber(std::string_view text);
