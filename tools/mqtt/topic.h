#pragma once
// The topics that kelbrin-mqtt publishes xPL messages on and takes them from:
//   <prefix>/<site>/raw/<type>/<source>/<class>.<type>   the exact text, for other sites
//   <prefix>/<site>/json/<type>/<source>/<class>.<type>  the JSON form, for MQTT software
//   <prefix>/<site>/send                                 JSON messages to send at that site

#include <string>
#include <string_view>

#include "xpl/xplMsg.h"

// One topic level that stands for text as it is wherever it can: the bytes A-Z a-z 0-9 - . _ ~
// are kept and every other byte is written %XX (hexadecimal, capitals), so that no level holds a
// wildcard, a level separator, a NUL, a leading "$" or a "%" of its own; the empty text is "%".
std::string topicLevel(std::string_view text);

// The topic of a message of the site, in the form "raw" or "json".
std::string messageTopic(const std::string& prefix, const std::string& site, const char* form,
                         const xpl::xplMsg& message);

// The site's topic for messages to send there.
std::string sendTopic(const std::string& prefix, const std::string& site);

// What the bridge subscribes to for the raw messages of every site.
std::string rawTopicFilter(const std::string& prefix);

// The site level of a topic under <prefix>/<site>/raw/, or nothing when the topic is not one.
std::string_view rawTopicSite(std::string_view topic, const std::string& prefix);
