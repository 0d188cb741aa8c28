#pragma once
// One payload for the broker on one topic.

#include <string>

struct Publication {
    std::string topic;
    std::string payload;
    // Kept by the broker for whoever subscribes later: the last state, a config.
    bool retained = false;
};
