// driver_port_posix.cpp - the driver port on platforms without the kernel driver:
// the driver stand-in over the libusb bus, answering as the current driver at
// version 6.02 with no legacy driver beside it. While libusb cannot be started or
// no USB device is accessible to this process (no USB on the host, no permission),
// the device files do not open, exactly as on a machine without the driver. The
// stand-in and libusb are started on first use. Built without libusb, no device
// file ever opens.
#include "platform/driver_port.h"
#include "platform/seam.h"

#if defined(QMX560_HAVE_LIBUSB)
#include "platform/libusb/libusb_bus.h"
#include "platform/standin/driver_standin.h"
#endif

namespace qmx560::platform {
namespace {

#if defined(QMX560_HAVE_LIBUSB)

inline constexpr uint32_t kLibusbDriverVersion = 602;

class LibusbDriver final : public DriverPort {
public:
    DriverHandle Open(const char *lpszDeviceFile) override {
        if (!SystemUsbBus().Accessible()) return kInvalidDriverHandle;
        return StandIn().Open(lpszDeviceFile);
    }
    bool Control(DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize, void *lpOutput,
                 uint32_t dwOutputSize) override {
        return StandIn().Control(hDriver, dwCode, lpInput, dwInputSize, lpOutput, dwOutputSize);
    }
    void Close(DriverHandle hDriver) override { StandIn().Close(hDriver); }

private:
    static DriverStandIn &StandIn() {
        static DriverStandIn *lpStandIn = new DriverStandIn(SystemUsbBus(), kLibusbDriverVersion, false);
        return *lpStandIn;
    }
};

LibusbDriver g_platformDriver;

#else

class AbsentDriver final : public DriverPort {
public:
    DriverHandle Open(const char *) override { return kInvalidDriverHandle; }
    bool Control(DriverHandle, uint32_t, void *, uint32_t, void *, uint32_t) override { return false; }
    void Close(DriverHandle) override {}
};

AbsentDriver g_platformDriver;

#endif

Seam<DriverPort> g_driver(g_platformDriver);

}  // namespace

DriverPort &Driver() { return g_driver.Current(); }
DriverPort *ReplaceDriver(DriverPort *lpPort) { return g_driver.Replace(lpPort); }

}  // namespace qmx560::platform
