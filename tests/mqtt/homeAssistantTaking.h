#pragma once
// What the tests of Home Assistant's mappers give HomeAssistant and read from it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mqtt/homeAssistant/HomeAssistant.h"

inline MqttSettings homeSite() {
    MqttSettings settings;
    settings.site = "home";
    settings.homeAssistant = true;
    return settings;
}

// The publications of one message from source to target.
inline std::vector<Publication> takeMessage(HomeAssistant& homeAssistant, const std::string& type, const std::string& source,
                                            const std::string& target, const std::string& schema, const std::string& body,
                                            HomeAssistant::Clock::time_point now = {}) {
    const std::string text =
        type + "\n{\nhop=1\nsource=" + source + "\ntarget=" + target + "\n}\n" + schema + "\n{\n" + body + "}\n";
    xpl::xplMsg* message = xpl::xplMsg::parse(text.c_str());
    EXPECT_NE(message, nullptr) << text;
    if (!message) return {};
    auto publications = homeAssistant.take(*message, now);
    message->release();
    return publications;
}

// The publications under the topic prefix, as "topic=payload" with the prefix cut off.
inline std::vector<std::string> under(const std::vector<Publication>& publications, const std::string& prefix) {
    std::vector<std::string> found;
    for (const Publication& publication : publications) {
        if (publication.topic.starts_with(prefix)) found.push_back(publication.topic.substr(prefix.size()) + "=" + publication.payload);
    }
    return found;
}

// A command's messages as "target schema name=value ...".
inline std::vector<std::string> textsOf(const std::vector<xpl::MessageParts>& messages) {
    std::vector<std::string> texts;
    for (const xpl::MessageParts& parts : messages) {
        std::string text = parts.type + " " + parts.target + " " + parts.schema;
        for (const auto& [name, value] : parts.body) text += " " + name + "=" + value;
        texts.push_back(text);
    }
    return texts;
}
