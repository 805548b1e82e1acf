// device_list.h - the present-device list seam: the operating system's list of
// present devices, each with a setup class and an instance id text, read the way
// the Windows device-setup interface hands them out.
#pragma once

#include <cstdint>

namespace qmx560::platform {

inline constexpr uint32_t kErrorInsufficientBuffer = 122;

class DeviceList {
public:
    using Set = void *;
    virtual ~DeviceList() = default;
    // The set of all present devices of all classes; null when the system gives none.
    virtual Set Open() = 0;
    // The setup class GUID (16 bytes) of the device at an index; false past the end.
    virtual bool Enum(Set hSet, uint32_t dwIndex, uint8_t abClassGuid[16]) = 0;
    // Copies the instance id, NUL-terminated, into a buffer of dwSize bytes. When the
    // buffer is too small: false, *lpdwRequired the size needed, *lpdwError 122.
    // Other failures: false with another error code.
    virtual bool InstanceId(Set hSet, uint32_t dwIndex, char *lpBuffer, uint32_t dwSize,
                            uint32_t *lpdwRequired, uint32_t *lpdwError) = 0;
    virtual void Close(Set hSet) = 0;
};

DeviceList &Devices();
DeviceList *ReplaceDevices(DeviceList *lpList);

}  // namespace qmx560::platform
