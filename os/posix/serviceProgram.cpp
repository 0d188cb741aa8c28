/*
 * Returns the program name unchanged with both flags false.
 */
#include "os/serviceProgram.h"

namespace os {

ServiceProgram serviceProgram(const std::string& programName, const std::string&) {
    return {programName, false, false};
}

}  // namespace os
