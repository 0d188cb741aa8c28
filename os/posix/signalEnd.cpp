#include "os/posix/signalEnd.h"

#include <signal.h>

namespace os::posix {

void endBySignal(int number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    raise(number);
}

}  // namespace os::posix
