// driver_log.h - the driver port's requests as the tests see them: a decorator
// over a driver port (the stand-in the simulation installed, or any other) that
// hands every call on and logs each device file opened or closed and each
// device-control request with the fields of its record decoded, before and after
// the driver answered. It can also answer the requests of a code as failed.
// Installed over the current port for its lifetime; the stand-in itself keeps no
// record of what a host moves.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/driver_port.h"

namespace qmx560::test {

// One entry of the log: a device file opened or closed, or a request.
struct DriverRequest {
    enum Kind { Open, Close, Request };
    Kind kind = Request;
    platform::DriverHandle hDriver = platform::kInvalidDriverHandle;  // the handle it came on (Open: the new one, or -1)
    bool bLegacy = false;      // made on "\\.\WINDRVR"
    std::string file;          // Open: the device file asked for
    uint32_t dwCode = 0;       // Request: the device-control code
    // The decoded fields (those the request has; the others stay 0).
    uint32_t dwVendorId = 0, dwProductId = 0;  // scans
    uint32_t dwUniqueId = 0;   // selection, registration, configuration; transfers
    uint32_t hDevice = 0;      // legacy transfers and unregistration; registration: the handle given
    uint32_t dwPipe = 0, dwRead = 0, dwOptions = 0, dwLength = 0, dwTimeout = 0;
    bool bBuffer = false;      // transfers: a buffer was given
    uint8_t abSetup[8] = {};
    uint32_t dwOutputSize = 0;  // the output buffer's size (4 for the current driver, 0 for the legacy one)
    // The answer: the status word written (current driver; the legacy driver's
    // transfers: their success flag), the bytes transferred or -1 (transfers), the
    // device count (scans), the version (version requests), 1 or 0 (selection,
    // registration, unregistration).
    uint32_t dwStatus = 0;
    int nResult = 0;
};

class DriverLog final : public platform::DriverPort {
public:
    // Logs the calls made to lpInner, or to the current driver port; installs itself
    // in its place until it goes.
    explicit DriverLog(platform::DriverPort *lpInner = nullptr);
    ~DriverLog() override;
    DriverLog(const DriverLog &) = delete;
    DriverLog &operator=(const DriverLog &) = delete;

    platform::DriverHandle Open(const char *lpszDeviceFile) override;
    bool Control(platform::DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize,
                 void *lpOutput, uint32_t dwOutputSize) override;
    void Close(platform::DriverHandle hDriver) override;

    const std::vector<DriverRequest> &Log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    // The requests of the log with this code, in order.
    std::vector<DriverRequest> Requests(uint32_t dwCode) const;
    // Requests of this code are still carried out and their records filled in, but
    // answered as failed: the status word gets dwStatus (current driver), the
    // success flag 0 (legacy transfers). dwStatus 0 answers them normally again.
    void FailCode(uint32_t dwCode, uint32_t dwStatus) { m_failures[dwCode] = dwStatus; }

private:
    platform::DriverPort *m_lpInner;
    platform::DriverPort *m_lpReplaced;
    std::map<platform::DriverHandle, bool> m_handles;  // handle opened through the log -> legacy
    std::map<uint32_t, uint32_t> m_devices;            // legacy device handle -> unique id
    std::map<uint32_t, uint32_t> m_failures;           // request code -> status word
    std::vector<DriverRequest> m_log;
};

}  // namespace qmx560::test
