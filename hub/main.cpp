// The program: the hub in a console, or as a service, or installing and removing that service.

#include "host/Logger.h"
#include "host/Service.h"
#include "host/registry.h"
#include "hub/Kelbrin.h"
#include "hub/runHub.h"

int main(int argumentCount, char* arguments[]) {
    createLogger("Kelbrin", true);
    // What is wrong with the settings file reaches the hub's log beside the event, under its name.
    fileRegistryFaults(true);
    int result = 0;
    {
        Kelbrin hub;
        createServiceObject("Kelbrin", "Provides communications between xPL applications", runHub, &hub);
        result = getServiceObject()->dispatch(argumentCount, arguments);
        destroyServiceObject();
    }
    fileRegistryFaults(false);
    destroyLogger();
    return result;
}
