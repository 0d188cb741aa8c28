#pragma once
// Whether this process serves as a Windows service: true while the service main function that the
// service control manager started runs. What the platform keeps across a restart depends on it.

namespace os::win32 {

bool servingAsService();
// The service main sets it as it starts and clears it as it returns; tests set it themselves.
void setServingAsService(bool serving);

}  // namespace os::win32
