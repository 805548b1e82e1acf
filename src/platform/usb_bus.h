// usb_bus.h - the USB bus seam beneath the driver stand-in: the attached devices
// with their ids, and the requests the stand-in routes to one of them (interface
// selection or registration, bulk and control transfers, pipe halts). The libusb
// bus serves real players; the simulated bus (sim/) serves emulated ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmx560::platform {

struct UsbDeviceInfo {
    uint32_t dwVendorId = 0;
    uint32_t dwProductId = 0;
    uint32_t dwUniqueId = 0;     // stable while the device stays attached; never 0
    std::string setupClass;      // "USB", "HID" or another class name
    std::string instanceId;      // e.g. "USB\VID_11BB&PID_9003\0001"
};

class UsbBus {
public:
    virtual ~UsbBus() = default;
    // The attached devices, in the bus's order.
    virtual std::vector<UsbDeviceInfo> List() = 0;
    // Claims the device for use (interface selection, registration); false when it
    // is not attached or cannot be claimed.
    virtual bool Select(uint32_t dwUniqueId) = 0;
    // Gives up what Select claimed (the driver handle it was made on was closed, or
    // the device was unregistered), so that other programs may use the device.
    virtual void Release(uint32_t /*dwUniqueId*/) {}
    // A bulk transfer on an endpoint address (bit 7 set: from the device); the bytes
    // moved, or -1 on failure or time-out.
    virtual int Bulk(uint32_t dwUniqueId, uint32_t dwEndpointAddress, void *lpBuffer, uint32_t dwLength,
                     uint32_t dwTimeout) = 0;
    // A control transfer on pipe 0 with an 8-byte setup packet; bytes moved or -1.
    virtual int Control(uint32_t dwUniqueId, const uint8_t abSetup[8], void *lpBuffer, uint32_t dwLength,
                        uint32_t dwTimeout) = 0;
    // Halts (clears) a pipe; true when the device took the request.
    virtual bool Halt(uint32_t dwUniqueId, uint32_t dwEndpointAddress, uint32_t dwTimeout) = 0;
};

}  // namespace qmx560::platform
