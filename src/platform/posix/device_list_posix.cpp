// device_list_posix.cpp - the present-device list on platforms without the Windows
// device-setup interface. Until a USB bus is attached, no device is present.
#include "platform/device_list.h"
#include "platform/seam.h"

namespace qmx560::platform {
namespace {

class EmptyDeviceList final : public DeviceList {
public:
    Set Open() override { return this; }
    bool Enum(Set, uint32_t, uint8_t[16]) override { return false; }
    bool InstanceId(Set, uint32_t, char *, uint32_t, uint32_t *, uint32_t *lpdwError) override {
        *lpdwError = 13;
        return false;
    }
    void Close(Set) override {}
};

EmptyDeviceList g_emptyDevices;
Seam<DeviceList> g_devices(g_emptyDevices);

}  // namespace

DeviceList &Devices() { return g_devices.Current(); }
DeviceList *ReplaceDevices(DeviceList *lpList) { return g_devices.Replace(lpList); }

}  // namespace qmx560::platform
