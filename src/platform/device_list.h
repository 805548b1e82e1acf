// device_list.h - the present-device list seam: the operating system's list of
// present devices, each with a setup class and an instance id text, read the way
// the Windows device-setup interface hands them out.
#pragma once

#include <cstdint>

namespace qmx560::platform {

inline constexpr uint32_t kErrorInsufficientBuffer = 122;

// The setup class GUIDs in the byte order of the system's GUID record.
inline constexpr uint8_t kHidClassGuid[16] = {0xA0, 0x17, 0x5A, 0x74, 0xD3, 0x74, 0xD0, 0x11,
                                              0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA};
inline constexpr uint8_t kUsbClassGuid[16] = {0x60, 0x9E, 0xFC, 0x36, 0x65, 0xC4, 0xCF, 0x11,
                                              0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};
// {4D36E97D-E325-11CE-BFC1-08002BE10318}, the system class: what every other class name gets.
inline constexpr uint8_t kOtherClassGuid[16] = {0x7D, 0xE9, 0x36, 0x4D, 0x25, 0xE3, 0xCE, 0x11,
                                                0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18};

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
