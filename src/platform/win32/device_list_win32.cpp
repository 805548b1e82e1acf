// device_list_win32.cpp - the present-device list on Windows, from the device-setup
// interface: all present devices of all setup classes, each with its class GUID
// and its device instance id.
#include <cstring>

#include "platform/device_list.h"
#include "platform/seam.h"
#include "platform/win32/win32_api.h"

#include <setupapi.h>

namespace qmx560::platform {
namespace {

class SetupDevices final : public DeviceList {
public:
    Set Open() override {
        HDEVINFO hSet = ::SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
        return hSet == INVALID_HANDLE_VALUE ? nullptr : static_cast<Set>(hSet);
    }

    bool Enum(Set hSet, uint32_t dwIndex, uint8_t abClassGuid[16]) override {
        SP_DEVINFO_DATA info;
        if (!Fetch(hSet, dwIndex, &info)) return false;
        static_assert(sizeof info.ClassGuid == 16);
        std::memcpy(abClassGuid, &info.ClassGuid, 16);
        return true;
    }

    bool InstanceId(Set hSet, uint32_t dwIndex, char *lpBuffer, uint32_t dwSize, uint32_t *lpdwRequired,
                    uint32_t *lpdwError) override {
        SP_DEVINFO_DATA info;
        if (!Fetch(hSet, dwIndex, &info)) {
            *lpdwError = static_cast<uint32_t>(::GetLastError());
            return false;
        }
        DWORD dwRequired = 0;
        if (::SetupDiGetDeviceInstanceIdA(static_cast<HDEVINFO>(hSet), &info, lpBuffer, dwSize, &dwRequired)) return true;
        *lpdwError = static_cast<uint32_t>(::GetLastError());
        if (lpdwRequired != nullptr) *lpdwRequired = dwRequired;
        return false;
    }

    void Close(Set hSet) override {
        if (hSet != nullptr) ::SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(hSet));
    }

private:
    // The information record of a device; its size field is that of the 32-bit
    // record (28 bytes) in the DLL.
    static bool Fetch(Set hSet, uint32_t dwIndex, SP_DEVINFO_DATA *lpInfo) {
        std::memset(lpInfo, 0, sizeof *lpInfo);
        lpInfo->cbSize = sizeof *lpInfo;
        return ::SetupDiEnumDeviceInfo(static_cast<HDEVINFO>(hSet), dwIndex, lpInfo) != FALSE;
    }
};

#if !defined(_WIN64)
static_assert(sizeof(SP_DEVINFO_DATA) == 28);
#endif

SetupDevices g_setupDevices;
Seam<DeviceList> g_devices(g_setupDevices);

}  // namespace

DeviceList &Devices() { return g_devices.Current(); }
DeviceList *ReplaceDevices(DeviceList *lpList) { return g_devices.Replace(lpList); }

}  // namespace qmx560::platform
