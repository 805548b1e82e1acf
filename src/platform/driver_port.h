// driver_port.h - the driver port seam: the three calls by which the two driver
// backends speak to the USB driver. Open one of its device files ("\\.\WINDRVR6",
// "\\.\WINDRVR"), make one device-control request with an input record and an
// output buffer, close the handle. On Windows this is the kernel driver; everywhere
// else the driver stand-in answers the same records (src/platform/standin/). The
// guard owns one open handle.
#pragma once

#include <cstdint>

namespace qmx560::platform {

using DriverHandle = intptr_t;
inline constexpr DriverHandle kInvalidDriverHandle = -1;

inline constexpr const char kWd6DeviceFile[] = "\\\\.\\WINDRVR6";
inline constexpr const char kLegacyDeviceFile[] = "\\\\.\\WINDRVR";

class DriverPort {
public:
    virtual ~DriverPort() = default;
    // Opens a device file for reading, shared for reading and writing, existing only,
    // overlapped; kInvalidDriverHandle when the driver is not there.
    virtual DriverHandle Open(const char *lpszDeviceFile) = 0;
    // One device-control request. The driver answers in the input record and in the
    // output buffer; the call's own result is what the system returned.
    virtual bool Control(DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize,
                         void *lpOutput, uint32_t dwOutputSize) = 0;
    virtual void Close(DriverHandle hDriver) = 0;
};

DriverPort &Driver();
// Installs a driver port (null gives back the platform's own); returns the one replaced.
DriverPort *ReplaceDriver(DriverPort *lpPort);

// One open driver handle, closed through the current port when the guard goes,
// on every path, unless it was handed on with Release.
class DriverHandleGuard {
public:
    explicit DriverHandleGuard(DriverHandle hDriver) : m_hDriver(hDriver) {}
    // Opens a device file of the driver.
    static DriverHandleGuard Open(const char *lpszDeviceFile) { return DriverHandleGuard(Driver().Open(lpszDeviceFile)); }
    ~DriverHandleGuard() {
        if (m_hDriver != kInvalidDriverHandle) Driver().Close(m_hDriver);
    }
    DriverHandleGuard(DriverHandleGuard &&other) noexcept : m_hDriver(other.Release()) {}
    DriverHandleGuard(const DriverHandleGuard &) = delete;
    DriverHandleGuard &operator=(const DriverHandleGuard &) = delete;
    DriverHandleGuard &operator=(DriverHandleGuard &&) = delete;

    bool Valid() const { return m_hDriver != kInvalidDriverHandle; }
    DriverHandle Get() const { return m_hDriver; }
    // The handle, now the caller's to close.
    DriverHandle Release() {
        DriverHandle hDriver = m_hDriver;
        m_hDriver = kInvalidDriverHandle;
        return hDriver;
    }

private:
    DriverHandle m_hDriver;
};

}  // namespace qmx560::platform
