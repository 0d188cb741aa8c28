#pragma once
// Reference-counted base: made with one reference, given up with release().

#include <cstdint>

namespace xpl {

class xplRef {
public:
    xplRef(const xplRef&) = delete;
    xplRef& operator=(const xplRef&) = delete;

    // Drops one reference; the object deletes itself when none is left.
    void release();

protected:
    xplRef() = default;
    virtual ~xplRef() = default;

private:
    std::uint32_t refCount = 1;
};

}  // namespace xpl
