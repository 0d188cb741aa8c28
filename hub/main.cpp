// The program: the hub in a console, or as a service, or installing and removing that service.

#include "host/Logger.h"
#include "host/Service.h"
#include "hub/Kelbrin.h"
#include "hub/runHub.h"

int main(int argumentCount, char* arguments[]) {
    createLogger("Kelbrin", true);
    int result = 0;
    {
        Kelbrin hub;
        createServiceObject("Kelbrin", "Provides communications between xPL applications", runHub, &hub);
        result = getServiceObject()->dispatch(argumentCount, arguments);
        destroyServiceObject();
    }
    destroyLogger();
    return result;
}
