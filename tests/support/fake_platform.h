// fake_platform.h - small test stand-ins for seams the core tests replace: a
// message-box recorder, a driver port that answers only the version request,
// and host files whose last error a test can set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/driver_port.h"
#include "platform/host_files.h"
#include "platform/window_layer.h"

namespace qmx560::test {

struct MessageBoxSeen {
    QMX560_HWND hOwner;
    std::string text;
    std::string caption;  // "(default)" when none was given
    uint32_t dwFlags;
};

// Records message boxes; every other window operation does nothing.
class MessageBoxRecorder final : public platform::WindowLayer {
public:
    MessageBoxRecorder() { m_lpOld = platform::ReplaceWindows(this); }
    ~MessageBoxRecorder() override { platform::ReplaceWindows(m_lpOld); }
    std::vector<MessageBoxSeen> boxes;

    QMX560_HWND CreateDialog(int, QMX560_HWND, platform::DialogProc, intptr_t) override { return nullptr; }
    void SetTitle(QMX560_HWND, const char *) override {}
    void SetItemText(QMX560_HWND, int, const char *) override {}
    void AddItemStyle(QMX560_HWND, int, uint32_t) override {}
    void SetBarRange(QMX560_HWND, int, uint32_t, uint32_t) override {}
    void SetBarPos(QMX560_HWND, int, uint32_t) override {}
    void Show(QMX560_HWND) override {}
    void Destroy(QMX560_HWND) override {}
    void Pump(QMX560_HWND) override {}
    int MessageBox(QMX560_HWND hOwner, const char *lpszText, const char *lpszCaption, uint32_t dwFlags) override {
        boxes.push_back({hOwner, lpszText, lpszCaption ? lpszCaption : "(default)", dwFlags});
        return 1;
    }

private:
    platform::WindowLayer *m_lpOld;
};

// A current-driver device file that answers the version request with a number,
// or no device file at all (bPresent false), or a failing status.
class VersionOnlyDriver final : public platform::DriverPort {
public:
    explicit VersionOnlyDriver(uint32_t dwVersion, bool bPresent = true, uint32_t dwStatus = 0)
        : m_dwVersion(dwVersion), m_bPresent(bPresent), m_dwStatus(dwStatus) {
        m_lpOld = platform::ReplaceDriver(this);
    }
    ~VersionOnlyDriver() override { platform::ReplaceDriver(m_lpOld); }
    std::vector<std::string> opened;
    int nOpenHandles = 0;

    platform::DriverHandle Open(const char *lpszFile) override;
    bool Control(platform::DriverHandle, uint32_t dwCode, void *lpIn, uint32_t dwInSize, void *lpOut,
                 uint32_t dwOutSize) override;
    void Close(platform::DriverHandle) override { --nOpenHandles; }

private:
    uint32_t m_dwVersion;
    bool m_bPresent;
    uint32_t m_dwStatus;
    platform::DriverPort *m_lpOld;
};

// Host files whose last error and system texts are set by the test.
class ErrorFiles final : public platform::HostFiles {
public:
    ErrorFiles() { m_lpOld = platform::ReplaceFiles(this); }
    ~ErrorFiles() override { platform::ReplaceFiles(m_lpOld); }
    uint32_t dwLastError = 0;

    platform::FileHandle OpenRead(const char *) override { return platform::kInvalidFile; }
    platform::FileHandle Create(const char *) override { return platform::kInvalidFile; }
    bool Size(platform::FileHandle, uint64_t *) override { return false; }
    bool Read(platform::FileHandle, void *, uint32_t, uint32_t *) override { return false; }
    bool Write(platform::FileHandle, const void *, uint32_t, uint32_t *) override { return false; }
    void Close(platform::FileHandle) override {}
    bool Delete(const char *) override { return false; }
    bool Move(const char *, const char *) override { return false; }
    bool CreateTempFile(const char *, char *, size_t) override { return false; }
    uint32_t LastError() override { return dwLastError; }
    bool ErrorText(uint32_t dwCode, char *lpszText, size_t dwSize) override;

private:
    platform::HostFiles *m_lpOld;
};

// The platform's own host files, with the Nth read or write (counted from 0) made
// to fail with a chosen platform code, or to come back short.
class FaultyFiles final : public platform::HostFiles {
public:
    FaultyFiles() { m_lpInner = platform::ReplaceFiles(this); }
    ~FaultyFiles() override { platform::ReplaceFiles(m_lpInner); }
    int nFailReadAt = -1, nFailWriteAt = -1;
    bool bShort = false;     // the failing call succeeds with a short count instead
    uint32_t dwCode = 5;     // the platform code of a failing call
    int nReads = 0, nWrites = 0;

    platform::FileHandle OpenRead(const char *p) override { return m_lpInner->OpenRead(p); }
    platform::FileHandle Create(const char *p) override { return m_lpInner->Create(p); }
    bool Size(platform::FileHandle h, uint64_t *s) override { return m_lpInner->Size(h, s); }
    bool Read(platform::FileHandle h, void *b, uint32_t n, uint32_t *d) override;
    bool Write(platform::FileHandle h, const void *b, uint32_t n, uint32_t *d) override;
    void Close(platform::FileHandle h) override { m_lpInner->Close(h); }
    bool Delete(const char *p) override { return m_lpInner->Delete(p); }
    bool Move(const char *a, const char *b) override { return m_lpInner->Move(a, b); }
    bool CreateTempFile(const char *p, char *o, size_t n) override { return m_lpInner->CreateTempFile(p, o, n); }
    uint32_t LastError() override { return m_bFailed ? dwCode : m_lpInner->LastError(); }
    bool ErrorText(uint32_t c, char *t, size_t n) override { return m_lpInner->ErrorText(c, t, n); }

private:
    platform::HostFiles *m_lpInner;
    bool m_bFailed = false;
};

}  // namespace qmx560::test
