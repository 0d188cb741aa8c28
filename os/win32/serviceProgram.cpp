/*
 * Builds the answer from the service name alone, ignoring the first argument.
 */
#include "os/serviceProgram.h"

namespace os {

ServiceProgram serviceProgram(const std::string&, const std::string& serviceName) {
    return {serviceName, true, true};
}

}  // namespace os
