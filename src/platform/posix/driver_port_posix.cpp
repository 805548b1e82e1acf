// driver_port_posix.cpp - the driver port on platforms without the kernel driver.
// Until a USB bus is attached behind the driver stand-in, no device file exists,
// exactly as on a machine without the driver installed.
#include "platform/driver_port.h"
#include "platform/seam.h"

namespace qmx560::platform {
namespace {

class AbsentDriver final : public DriverPort {
public:
    DriverHandle Open(const char *) override { return kInvalidDriverHandle; }
    bool Control(DriverHandle, uint32_t, void *, uint32_t, void *, uint32_t) override { return false; }
    void Close(DriverHandle) override {}
};

AbsentDriver g_absentDriver;
Seam<DriverPort> g_driver(g_absentDriver);

}  // namespace

DriverPort &Driver() { return g_driver.Current(); }
DriverPort *ReplaceDriver(DriverPort *lpPort) { return g_driver.Replace(lpPort); }

}  // namespace qmx560::platform
