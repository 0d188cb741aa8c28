/*
 * Counts references down without atomics; the object must come from new.
 */
#include "xpl/xplRef.h"

namespace xpl {

void xplRef::release() {
    if (--refCount == 0) delete this;
}

}  // namespace xpl
