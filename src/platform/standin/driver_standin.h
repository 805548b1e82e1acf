// driver_standin.h - the driver stand-in: a driver port that answers the USB
// driver's device-control requests (the records of driver_records.h) from a USB
// bus, for every platform without the kernel driver; and the present-device
// list read from the same bus.
//
// Owns: which device files exist ("\\.\WINDRVR6" while a version above 0 is
// configured, "\\.\WINDRVR" while the legacy driver is), the decoding of both
// drivers' request records and their answer conventions (the current driver's
// 4-byte status word, the legacy driver's answers inside the record), the legacy
// device handles handed out at registration, the log of every request, and the
// setup class GUIDs of the present-device list.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/device_list.h"
#include "platform/device_list.h"
#include "platform/driver_port.h"
#include "platform/usb_bus.h"

namespace qmx560::platform {

// One entry of the stand-in's log: a device file opened or closed, or a request.
struct DriverRequest {
    enum Kind { Open, Close, Request };
    Kind kind = Request;
    DriverHandle hDriver = kInvalidDriverHandle;  // the handle it came on (Open: the new one, or -1)
    bool bLegacy = false;      // made on "\\.\WINDRVR"
    std::string file;          // Open: the device file asked for
    uint32_t dwCode = 0;       // Request: the device-control code
    // The decoded fields (those the request has; the others stay 0).
    uint32_t dwVendorId = 0, dwProductId = 0;  // scans
    uint32_t dwUniqueId = 0;   // scans: unused; selection, registration, configuration; current transfers
    uint32_t hDevice = 0;      // legacy transfers and unregistration; registration: the handle given
    uint32_t dwPipe = 0, dwRead = 0, dwOptions = 0, dwLength = 0, dwTimeout = 0;
    bool bBuffer = false;      // transfers: a buffer was given
    uint8_t abSetup[8] = {};
    uint32_t dwOutputSize = 0;  // the output buffer's size (4 for the current driver, 0 for the legacy one)
    // The answer: the status word written (current driver), the bytes transferred
    // or -1 (transfers), the device count (scans).
    uint32_t dwStatus = 0;
    int nResult = 0;
};

class DriverStandIn final : public DriverPort {
public:
    // dwWd6Version 0: "\\.\WINDRVR6" does not exist; bLegacyDriver: "\\.\WINDRVR" exists.
    DriverStandIn(UsbBus &bus, uint32_t dwWd6Version, bool bLegacyDriver);
    ~DriverStandIn() override;

    DriverHandle Open(const char *lpszDeviceFile) override;
    bool Control(DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize, void *lpOutput,
                 uint32_t dwOutputSize) override;
    void Close(DriverHandle hDriver) override;

    // --- for tests ---
    // The requests in order while the log is on (it is off until a test turns it
    // on: a host moving any amount of data keeps no record of it); past kLogLimit
    // entries the older half is dropped.
    static constexpr size_t kLogLimit = 1 << 16;
    void EnableLog(bool bOn = true) {
        m_bLogging = bOn;
        if (!bOn) m_log.clear();
    }
    const std::vector<DriverRequest> &Log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    // The requests of the log with this code, in order.
    std::vector<DriverRequest> Requests(uint32_t dwCode) const;
    int OpenHandles() const { return static_cast<int>(m_handles.size()); }
    // Requests of this code are still carried out and their records filled in, but
    // answered as failed: the status word gets dwStatus (current driver), the
    // success flag 0 (legacy transfers). dwStatus 0 answers them normally again.
    void FailCode(uint32_t dwCode, uint32_t dwStatus) { m_failures[dwCode] = dwStatus; }

private:
    void Record(const DriverRequest &entry);
    void AnswerWd6(DriverRequest &entry, void *lpInput, uint32_t dwInputSize);
    void AnswerLegacy(DriverRequest &entry, void *lpInput, uint32_t dwInputSize);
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
    std::map<uint32_t, uint32_t> m_failures;       // request code -> status word
    std::vector<DriverRequest> m_log;
    bool m_bLogging = false;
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
