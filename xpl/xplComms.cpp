/*
 * Keeps the connected flag and allocates one uninitialised receive block of 16 * 2048 = 32768
 * bytes.
 */
#include "xpl/xplComms.h"

namespace xpl {

xplComms::xplComms() : receiveBuffer(std::make_unique_for_overwrite<char[]>(receiveBatchSize * receiveBufferSize)) {}

bool xplComms::connect() {
    connected = true;
    return true;
}

void xplComms::disconnect() { connected = false; }

void destroyComms(xplComms* comms) {
    if (!comms) return;
    // Called before delete, as a base destructor no longer reaches a derived disconnect.
    comms->disconnect();
    delete comms;
}

}  // namespace xpl
