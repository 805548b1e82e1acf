// libusb_bus.h - the USB bus over libusb-1.0, which serves real players on Linux
// beneath the driver stand-in: the attached devices with a unique id from bus
// number and address, interface 0 claimed on selection, bulk and control transfers
// with the caller's time-out, pipe halts as clear-halt requests. libusb itself is
// loaded and started on first use, so a host without USB pays nothing until it asks.
// Only built into the library where libusb-1.0 was found (QMX560_HAVE_LIBUSB).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/usb_bus.h"

namespace qmx560::platform {

class LibusbBus final : public UsbBus {
public:
    LibusbBus();
    ~LibusbBus() override;
    LibusbBus(const LibusbBus &) = delete;
    LibusbBus &operator=(const LibusbBus &) = delete;

    // True when libusb could be started and at least one attached device can be
    // opened by this process (or is already claimed). Without it the bus is as
    // good as absent: no USB on this host, or no permission to use it.
    bool Accessible();

    std::vector<UsbDeviceInfo> List() override;
    bool Select(uint32_t dwUniqueId) override;
    void Release(uint32_t dwUniqueId) override;
    int Bulk(uint32_t dwUniqueId, uint32_t dwEndpointAddress, void *lpBuffer, uint32_t dwLength,
             uint32_t dwTimeout) override;
    int Control(uint32_t dwUniqueId, const uint8_t abSetup[8], void *lpBuffer, uint32_t dwLength,
                uint32_t dwTimeout) override;
    bool Halt(uint32_t dwUniqueId, uint32_t dwEndpointAddress, uint32_t dwTimeout) override;

    // The unique id of the device at a bus number and address; never 0.
    static uint32_t UniqueId(uint8_t bBus, uint8_t bAddress);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The process-wide bus of the POSIX platform. It lives until the process ends.
LibusbBus &SystemUsbBus();

}  // namespace qmx560::platform
