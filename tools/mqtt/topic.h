#pragma once
// The topics that kelbrin-mqtt publishes xPL messages on and takes them from:
//   <prefix>/<site>/raw/<type>/<source>/<class>.<type>   the exact text, for other sites
//   <prefix>/<site>/json/<type>/<source>/<class>.<type>  the JSON form, for MQTT software
//   <prefix>/<site>/send                                 JSON messages to send at that site
// and, for Home Assistant:
//   <prefix>/<site>/status                               the bridge: online or offline
//   <prefix>/<site>/availability/<source>                an xPL application: online or offline
//   <prefix>/<site>/availability/<source>/interval       its heartbeat interval in minutes
//   <prefix>/<site>/state/<source>/<device>/<type>       a sensor's value, and its /attributes
//   <prefix>/<site>/command/<source>/<device>/output     high or low, for an output
//   <prefix>/<site>/command/<source>/<device>/<type>     ON or OFF, for a light or switch of a gateway
//   <prefix>/<site>/command/<source>/<device>/<type>/brightness   0 to 255, for a dimmer

#include <string>
#include <string_view>

#include "xpl/xplMsg.h"

// One topic level that stands for text as it is wherever it can: the bytes A-Z a-z 0-9 - . _ ~
// are kept and every other byte is written %XX (hexadecimal, capitals), so that no level holds a
// wildcard, a level separator, a NUL, a leading "$" or a "%" of its own; the empty text is "%".
std::string topicLevel(std::string_view text);

// The text that a level made by topicLevel stands for; false when the level is not one it makes.
bool textOfTopicLevel(std::string_view level, std::string& text);

// The topic of a message of the site, in the form "raw" or "json".
std::string messageTopic(const std::string& prefix, const std::string& site, const char* form,
                         const xpl::xplMsg& message);

// The site's topic for messages to send there.
std::string sendTopic(const std::string& prefix, const std::string& site);

// What the bridge subscribes to for the raw messages of every site.
std::string rawTopicFilter(const std::string& prefix);

// The site level of a topic under <prefix>/<site>/raw/, or nothing when the topic is not one.
std::string_view rawTopicSite(std::string_view topic, const std::string& prefix);

// The topics of a site for Home Assistant.
struct SiteTopics {
    SiteTopics(const std::string& prefix, const std::string& site);

    std::string status() const;
    std::string availability(std::string_view source) const;
    std::string availabilityFilter() const;
    std::string interval(std::string_view source) const;
    std::string intervalFilter() const;
    // Whether the topic lies under the site's availability topics.
    bool isUnderAvailability(std::string_view topic) const;
    // The source of an availability topic, or of an interval topic; false when the topic is none.
    bool readAvailability(std::string_view topic, std::string& source) const;
    bool readInterval(std::string_view topic, std::string& source) const;
    std::string state(std::string_view source, std::string_view device, std::string_view type) const;
    std::string command(std::string_view source, std::string_view device, std::string_view type = "output") const;
    std::string commandFilter() const;
    // The source and device of a command topic; false when the topic is no command topic.
    bool readCommand(std::string_view topic, std::string& source, std::string& device) const;
    // The parts of any command topic: brightness when it is a dimmer's brightness topic.
    bool readCommand(std::string_view topic, std::string& source, std::string& device, std::string& type,
                     bool& brightness) const;

private:
    const std::string root;  // <prefix>/<site>/
};
