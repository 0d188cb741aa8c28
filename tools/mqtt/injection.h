#pragma once
// What a payload taken from the broker becomes on this site's network. Anyone who may publish on
// the broker can send anything: only a message that keeps every rule of a composed message goes
// out, and it is built anew rather than passed on as it came.

#include <string>
#include <string_view>

#include "xpl/xplMsg.h"

// The hop count past which a message goes no further.
inline constexpr std::uint32_t maxHop = xpl::xplMsg::maxHop;

// The message of another site's raw text, one hop further; null with a one-line fault when the
// text is no message that keeps the rules, and with pastHopLimit set too when its hop count
// would pass maxHop.
xpl::xplMsg* relayedMessage(std::string_view payload, std::string& fault, bool& pastHopLimit);

// The message of a JSON object sent to this site; the source defaults to ownSource. Null with a
// one-line fault when the payload is no such object or the message would break a rule.
xpl::xplMsg* sentMessage(std::string_view payload, const std::string& ownSource, std::string& fault);
