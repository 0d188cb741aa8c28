/*
 * Hands out the platform's restart state unless a replacement, which stays its setter's, is set.
 */
#include "os/restartState.h"

namespace os {

namespace {

RestartState* replacement = nullptr;

}  // namespace

RestartState& restartState() { return replacement ? *replacement : native::restartState(); }

void replaceRestartState(RestartState* state) { replacement = state; }

}  // namespace os
