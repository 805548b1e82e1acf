// device_list_posix.cpp - the present-device list on platforms without the Windows
// device-setup interface: the devices of the libusb bus, each with the setup class
// USB (HID for a device with a human-interface interface) and the instance id
// "USB\VID_vvvv&PID_pppp\" followed by its serial number or its port path. libusb
// is started on first use. Built without libusb, no device is present.
#include "platform/device_list.h"
#include "platform/seam.h"

#if defined(QMX560_HAVE_LIBUSB)
#include "platform/libusb/libusb_bus.h"
#include "platform/standin/driver_standin.h"
#endif

namespace qmx560::platform {
namespace {

#if defined(QMX560_HAVE_LIBUSB)

class LibusbDeviceList final : public DeviceList {
public:
    Set Open() override { return Bus().Open(); }
    bool Enum(Set hSet, uint32_t dwIndex, uint8_t abClassGuid[16]) override {
        return Bus().Enum(hSet, dwIndex, abClassGuid);
    }
    bool InstanceId(Set hSet, uint32_t dwIndex, char *lpBuffer, uint32_t dwSize, uint32_t *lpdwRequired,
                    uint32_t *lpdwError) override {
        return Bus().InstanceId(hSet, dwIndex, lpBuffer, dwSize, lpdwRequired, lpdwError);
    }
    void Close(Set hSet) override { Bus().Close(hSet); }

private:
    static BusDeviceList &Bus() {
        static BusDeviceList *lpList = new BusDeviceList(SystemUsbBus());
        return *lpList;
    }
};

LibusbDeviceList g_platformDevices;

#else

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

EmptyDeviceList g_platformDevices;

#endif

Seam<DeviceList> g_devices(g_platformDevices);

}  // namespace

DeviceList &Devices() { return g_devices.Current(); }
DeviceList *ReplaceDevices(DeviceList *lpList) { return g_devices.Replace(lpList); }

}  // namespace qmx560::platform
