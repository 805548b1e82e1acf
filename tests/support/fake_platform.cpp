// fake_platform.cpp - the small seam stand-ins of fake_platform.h.
#include "support/fake_platform.h"

#include <cstdio>
#include <cstring>

#include "platform/driver_records.h"

namespace qmx560::test {

// Scripted answers for the driver and host-file seams: an open succeeds for one device name and
// returns a fixed handle, a control call serves one request code, and reads and writes pass
// through to the wrapped files until a running count meets the chosen index. A faulted call also
// sets the flag that decides whose code LastError reports.
platform::DriverHandle VersionOnlyDriver::Open(const char *lpszFile) {
    opened.emplace_back(lpszFile);
    if (!m_bPresent || std::strcmp(lpszFile, platform::kWd6DeviceFile) != 0) return platform::kInvalidDriverHandle;
    ++nOpenHandles;
    return 42;
}

bool VersionOnlyDriver::Control(platform::DriverHandle, uint32_t dwCode, void *lpIn, uint32_t dwInSize, void *lpOut,
                                uint32_t dwOutSize) {
    if (dwCode != platform::kWd6Version || dwInSize != sizeof(platform::Wd6VersionRecord) || dwOutSize != 4)
        return false;
    // The version goes back through the input record and the status through the output; a nonzero
    // status still returns true.
    static_cast<platform::Wd6VersionRecord *>(lpIn)->dwVersion = m_dwVersion;
    std::memcpy(lpOut, &m_dwStatus, 4);
    return true;
}

bool ErrorFiles::ErrorText(uint32_t dwCode, char *lpszText, size_t dwSize) {
    if (dwCode == 2) {
        std::snprintf(lpszText, dwSize, "The system cannot find the file specified.\r\n");
        return true;
    }
    return false;
}

bool FaultyFiles::Read(platform::FileHandle h, void *b, uint32_t n, uint32_t *d) {
    // The count advances on each call, so index 0 picks the first read and the default -1 picks
    // none.
    if (nReads++ == nFailReadAt) {
        if (bShort) return m_lpInner->Read(h, b, n / 2, d);
        m_bFailed = true;
        *d = 0;
        return false;
    }
    m_bFailed = false;
    return m_lpInner->Read(h, b, n, d);
}

bool FaultyFiles::Write(platform::FileHandle h, const void *b, uint32_t n, uint32_t *d) {
    if (nWrites++ == nFailWriteAt) {
        if (bShort) return m_lpInner->Write(h, b, n / 2, d);
        m_bFailed = true;
        *d = 0;
        return false;
    }
    m_bFailed = false;
    return m_lpInner->Write(h, b, n, d);
}

}  // namespace qmx560::test
