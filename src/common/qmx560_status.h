// qmx560_status.h - the one result of the library's internal calls: success, or a
// failure with what the error state is to say of it: the library error, and the
// codes that go with it, the host's system code (QMX560_GetWindowsError) and the
// device's internal code (QMX560_GetInternalError). A failure may also record
// nothing at all, for the calls that fail without an error. Internal calls only
// return a status; each exported call records the one its work ended with, once,
// at its boundary (qmx560_boundary.h).
#pragma once

#include <cstdint>

#include "qmx560usb.h"

namespace qmx560 {

class [[nodiscard]] Status {
public:
    // Success.
    constexpr Status() = default;
    static constexpr Status Success() { return Status(); }
    // A failure with library error nError and no code with it.
    static constexpr Status Error(int nError) {
        Status status;
        status.m_bFailed = true;
        status.m_nError = nError;
        return status;
    }
    // Error 6 with the host's system code; 0 stands for the platform's last code
    // when the status is recorded.
    static constexpr Status System(uint32_t dwCode) { return Error(QMX560USB_ERR_WINDOWS).WithSystemCode(dwCode); }
    // Error 5 with the device's internal code.
    static constexpr Status Device(int nCode) {
        Status status = Error(QMX560USB_ERR_INTERNAL);
        status.m_bDevice = true;
        status.m_nDevice = nCode;
        return status;
    }
    // A failure that leaves the error state as it was.
    static constexpr Status Unrecorded() {
        Status status;
        status.m_bFailed = true;
        return status;
    }

    // The same failure under another library error: its codes stay.
    constexpr Status WithError(int nError) const {
        Status status = *this;
        status.m_bFailed = true;
        status.m_nError = nError;
        return status;
    }
    // The same failure with the host's system code kept too (0: the last one).
    constexpr Status WithSystemCode(uint32_t dwCode) const {
        Status status = *this;
        status.m_bSystem = true;
        status.m_dwSystem = dwCode;
        return status;
    }
    // This failure with the codes an earlier exchange left, where it has none of its own.
    constexpr Status WithCodesOf(const Status &earlier) const {
        Status status = *this;
        if (!status.m_bSystem && earlier.m_bSystem) status = status.WithSystemCode(earlier.m_dwSystem);
        if (!status.m_bDevice && earlier.m_bDevice) {
            status.m_bDevice = true;
            status.m_nDevice = earlier.m_nDevice;
        }
        return status;
    }

    constexpr bool Ok() const { return !m_bFailed; }
    // Whether recording it writes the error state.
    constexpr bool Recorded() const { return m_bFailed && (m_nError != 0 || m_bSystem || m_bDevice); }
    constexpr int LibraryError() const { return m_nError; }
    constexpr bool HasSystemCode() const { return m_bSystem; }
    constexpr uint32_t SystemCode() const { return m_dwSystem; }
    constexpr bool HasDeviceCode() const { return m_bDevice; }
    constexpr int DeviceCode() const { return m_nDevice; }

private:
    bool m_bFailed = false;
    int m_nError = 0;
    bool m_bSystem = false;
    uint32_t m_dwSystem = 0;
    bool m_bDevice = false;
    int m_nDevice = 0;
};

}  // namespace qmx560
