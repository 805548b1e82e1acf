// driver_standin.h - the driver stand-in: a driver port that answers the USB
// driver's device-control requests (the records of driver_records.h) from a USB
// bus, for every platform without the kernel driver; and the present-device
// list read from the same bus.
//
// Owns: which device files exist ("\\.\WINDRVR6" while a version above 0 is
// configured, "\\.\WINDRVR" while the legacy driver is), the decoding of both
// drivers' request records and their answer conventions (the current driver's
// 4-byte status word, the legacy driver's answers inside the record), the legacy
// device handles handed out at registration, and the setup class GUIDs of the
// present-device list. What the tests log of its requests, and the failures they
// have it answer, are a decorator of theirs (tests/support/driver_log.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/device_list.h"
#include "platform/driver_port.h"
#include "platform/usb_bus.h"

namespace qmx560::platform {

class DriverStandIn final : public DriverPort {
public:
    // dwWd6Version 0: "\\.\WINDRVR6" does not exist; bLegacyDriver: "\\.\WINDRVR" exists.
    DriverStandIn(UsbBus &bus, uint32_t dwWd6Version, bool bLegacyDriver);
    ~DriverStandIn() override;

    DriverHandle Open(const char *lpszDeviceFile) override;
    bool Control(DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize, void *lpOutput,
                 uint32_t dwOutputSize) override;
    void Close(DriverHandle hDriver) override;

    // The device files open now.
    int OpenHandles() const { return static_cast<int>(m_handles.size()); }

private:
    // Uses the caller's handle; returns the status word (current driver).
    uint32_t AnswerWd6(DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize);
    void AnswerLegacy(uint32_t dwCode, void *lpInput, uint32_t dwInputSize);
    int Transfer(uint32_t dwUniqueId, uint32_t dwPipe, uint32_t dwRead, uint32_t dwOptions, void *lpBuffer,
                 uint32_t dwLength, const uint8_t abSetup[8], uint32_t dwTimeout);
    uint32_t Scan(uint32_t dwVendorId, uint32_t dwProductId, uint32_t *lpdwIds, uint32_t dwCapacity);

    UsbBus &m_bus;
    uint32_t m_dwWd6Version;
    bool m_bLegacyDriver;
    DriverHandle m_hNext = 0x100;
    std::map<DriverHandle, bool> m_handles;        // open handle -> legacy
    uint32_t m_hNextDevice = 0x5000;
    std::map<uint32_t, uint32_t> m_devices;        // legacy device handle -> unique id
    std::map<DriverHandle, uint32_t> m_selections; // handle an interface was selected on -> unique id
};

// The present-device list of a bus: each attached device with the GUID of its
// setup class and its instance id, a snapshot taken when the set is opened.
class BusDeviceList final : public DeviceList {
public:
    explicit BusDeviceList(UsbBus &bus) : m_bus(bus) {}
    Set Open() override;
    bool Enum(Set hSet, uint32_t dwIndex, uint8_t abClassGuid[16]) override;
    bool InstanceId(Set hSet, uint32_t dwIndex, char *lpBuffer, uint32_t dwSize, uint32_t *lpdwRequired,
                    uint32_t *lpdwError) override;
    void Close(Set hSet) override;

    // The GUID of a class name: "HID", "USB", any other name the system class.
    static const uint8_t *ClassGuid(const std::string &className);

private:
    UsbBus &m_bus;
};

}  // namespace qmx560::platform
