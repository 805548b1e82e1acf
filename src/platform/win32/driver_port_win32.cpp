// driver_port_win32.cpp - the driver port on Windows: the kernel driver's device
// files opened with CreateFileA, its requests made with DeviceIoControl, the
// handles closed with CloseHandle. The driver stand-in takes this seam's place
// only when the simulation installs it.
#include "platform/driver_port.h"
#include "platform/seam.h"
#include "platform/win32/win32_api.h"

namespace qmx560::platform {
namespace {

HANDLE ToHandle(DriverHandle hDriver) { return reinterpret_cast<HANDLE>(hDriver); }

class KernelDriver final : public DriverPort {
public:
    DriverHandle Open(const char *lpszDeviceFile) override {
        if (lpszDeviceFile == nullptr) return kInvalidDriverHandle;
        HANDLE hFile = ::CreateFileA(lpszDeviceFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (hFile == INVALID_HANDLE_VALUE) return kInvalidDriverHandle;
        return reinterpret_cast<DriverHandle>(hFile);
    }

    // The driver completes its requests at once; no overlapped structure is given,
    // and the count of returned bytes is not used.
    bool Control(DriverHandle hDriver, uint32_t dwCode, void *lpInput, uint32_t dwInputSize, void *lpOutput,
                 uint32_t dwOutputSize) override {
        if (hDriver == kInvalidDriverHandle) return false;
        DWORD dwReturned = 0;
        return ::DeviceIoControl(ToHandle(hDriver), dwCode, lpInput, dwInputSize, lpOutput, dwOutputSize,
                                 &dwReturned, nullptr) != FALSE;
    }

    void Close(DriverHandle hDriver) override {
        if (hDriver != kInvalidDriverHandle) ::CloseHandle(ToHandle(hDriver));
    }
};

KernelDriver g_kernelDriver;
Seam<DriverPort> g_driver(g_kernelDriver);

}  // namespace

DriverPort &Driver() { return g_driver.Current(); }
DriverPort *ReplaceDriver(DriverPort *lpPort) { return g_driver.Replace(lpPort); }

}  // namespace qmx560::platform
