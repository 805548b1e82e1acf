// libusb_bus.cpp - the USB bus over libusb-1.0 (see libusb_bus.h). It owns the one
// libusb context of the process, the handles of the devices it claimed, and the
// description of each attached device (class and instance id text), read once
// while the device stays attached. libusb (and the udev library beneath it) is
// loaded when the bus is first started, not with the library: a host that never
// scans for a real player never maps it, and a host without it finds the bus as
// it finds one that libusb cannot start.
#include "platform/libusb/libusb_bus.h"

#if defined(QMX560_HAVE_LIBUSB)

#include <dlfcn.h>
#include <libusb.h>

#include <climits>
#include <cstdio>
#include <map>
#include <type_traits>

#include "common/bytes.h"

namespace qmx560::platform {

namespace {

// The calls of libusb this bus makes, looked up in libusb-1.0.so.0 once; null
// when the library or any call is missing.
struct LibusbCalls {
    decltype(&libusb_bulk_transfer) bulk_transfer;
    decltype(&libusb_claim_interface) claim_interface;
    decltype(&libusb_clear_halt) clear_halt;
    decltype(&libusb_close) close;
    decltype(&libusb_control_transfer) control_transfer;
    decltype(&libusb_detach_kernel_driver) detach_kernel_driver;
    decltype(&libusb_exit) exit;
    decltype(&libusb_free_config_descriptor) free_config_descriptor;
    decltype(&libusb_free_device_list) free_device_list;
    decltype(&libusb_get_active_config_descriptor) get_active_config_descriptor;
    decltype(&libusb_get_bus_number) get_bus_number;
    decltype(&libusb_get_config_descriptor) get_config_descriptor;
    decltype(&libusb_get_device) get_device;
    decltype(&libusb_get_device_address) get_device_address;
    decltype(&libusb_get_device_descriptor) get_device_descriptor;
    decltype(&libusb_get_device_list) get_device_list;
    decltype(&libusb_get_port_numbers) get_port_numbers;
    decltype(&libusb_get_string_descriptor_ascii) get_string_descriptor_ascii;
    decltype(&libusb_init) init;
    decltype(&libusb_kernel_driver_active) kernel_driver_active;
    decltype(&libusb_open) open;
    decltype(&libusb_ref_device) ref_device;
    decltype(&libusb_release_interface) release_interface;
    decltype(&libusb_unref_device) unref_device;
};

const LibusbCalls *LoadLibusb() {
    void *hLibrary = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (hLibrary == nullptr) return nullptr;
    static LibusbCalls calls;
    bool bAll = true;
    auto find = [&](auto &fn, const char *lpszName) {
        void *lpSymbol = dlsym(hLibrary, lpszName);
        bAll = bAll && lpSymbol != nullptr;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lpSymbol);
    };
    find(calls.bulk_transfer, "libusb_bulk_transfer");
    find(calls.claim_interface, "libusb_claim_interface");
    find(calls.clear_halt, "libusb_clear_halt");
    find(calls.close, "libusb_close");
    find(calls.control_transfer, "libusb_control_transfer");
    find(calls.detach_kernel_driver, "libusb_detach_kernel_driver");
    find(calls.exit, "libusb_exit");
    find(calls.free_config_descriptor, "libusb_free_config_descriptor");
    find(calls.free_device_list, "libusb_free_device_list");
    find(calls.get_active_config_descriptor, "libusb_get_active_config_descriptor");
    find(calls.get_bus_number, "libusb_get_bus_number");
    find(calls.get_config_descriptor, "libusb_get_config_descriptor");
    find(calls.get_device, "libusb_get_device");
    find(calls.get_device_address, "libusb_get_device_address");
    find(calls.get_device_descriptor, "libusb_get_device_descriptor");
    find(calls.get_device_list, "libusb_get_device_list");
    find(calls.get_port_numbers, "libusb_get_port_numbers");
    find(calls.get_string_descriptor_ascii, "libusb_get_string_descriptor_ascii");
    find(calls.init, "libusb_init");
    find(calls.kernel_driver_active, "libusb_kernel_driver_active");
    find(calls.open, "libusb_open");
    find(calls.ref_device, "libusb_ref_device");
    find(calls.release_interface, "libusb_release_interface");
    find(calls.unref_device, "libusb_unref_device");
    if (bAll) return &calls;
    dlclose(hLibrary);
    return nullptr;
}

// The loaded calls; set before the first call, by the bus's start.
const LibusbCalls *g_lpLibusb = nullptr;
const LibusbCalls &Usb() { return *g_lpLibusb; }

constexpr int kInterface = 0;
constexpr uint8_t kHidClass = 3;
constexpr uint32_t kZeroIdStandIn = 0x10000;  // outside every bus number and address pair

bool HasHidInterface(libusb_device *lpDevice) {
    libusb_config_descriptor *lpConfig = nullptr;
    if (Usb().get_active_config_descriptor(lpDevice, &lpConfig) != 0 &&
        Usb().get_config_descriptor(lpDevice, 0, &lpConfig) != 0)
        return false;
    bool bHid = false;
    for (int i = 0; i < lpConfig->bNumInterfaces && !bHid; ++i) {
        const libusb_interface &iface = lpConfig->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a)
            if (iface.altsetting[a].bInterfaceClass == kHidClass) bHid = true;
    }
    Usb().free_config_descriptor(lpConfig);
    return bHid;
}

// The port path in the form the kernel names the device: bus, then the ports from
// the root hub, "1-2.4"; a root hub is port 0 of its bus.
std::string PortPath(libusb_device *lpDevice) {
    uint8_t abPorts[8];
    int nPorts = Usb().get_port_numbers(lpDevice, abPorts, sizeof abPorts);
    std::string szPath = std::to_string(Usb().get_bus_number(lpDevice)) + "-";
    if (nPorts <= 0) return szPath + "0";
    for (int i = 0; i < nPorts; ++i) {
        if (i) szPath += '.';
        szPath += std::to_string(abPorts[i]);
    }
    return szPath;
}

// The serial number text, read from the device; empty when it has none or cannot
// be asked. The device's text is kept to printable characters without the
// separator of the instance id.
std::string SerialNumber(libusb_device_handle *hHandle, uint8_t bIndex) {
    if (hHandle == nullptr || bIndex == 0) return {};
    unsigned char abText[128];
    int nLen = Usb().get_string_descriptor_ascii(hHandle, bIndex, abText, sizeof abText - 1);
    if (nLen <= 0) return {};
    std::string szSerial;
    for (int i = 0; i < nLen && i < static_cast<int>(sizeof abText) - 1; ++i) {
        unsigned char c = abText[i];
        szSerial += (c < 0x20 || c >= 0x7F || c == '\\') ? '_' : static_cast<char>(c);
    }
    return szSerial;
}

}  // namespace

struct LibusbBus::State {
    bool bStartTried = false;
    libusb_context *lpContext = nullptr;

    struct Claim {
        libusb_device *lpDevice = nullptr;  // referenced while claimed
        libusb_device_handle *hHandle = nullptr;
    };
    std::map<uint32_t, Claim> claims;
    // Device descriptions by device; each device referenced while it is listed.
    std::map<libusb_device *, UsbDeviceInfo> known;

    bool Started() {
        if (!bStartTried) {
            bStartTried = true;
            static const LibusbCalls *lpLoaded = LoadLibusb();
            g_lpLibusb = lpLoaded;
            if (g_lpLibusb == nullptr || Usb().init(&lpContext) != 0) lpContext = nullptr;
        }
        return lpContext != nullptr;
    }

    void Release(uint32_t dwUniqueId) {
        auto it = claims.find(dwUniqueId);
        if (it == claims.end()) return;
        Usb().release_interface(it->second.hHandle, kInterface);
        Usb().close(it->second.hHandle);
        Usb().unref_device(it->second.lpDevice);
        claims.erase(it);
    }

    libusb_device_handle *Claimed(uint32_t dwUniqueId) {
        auto it = claims.find(dwUniqueId);
        return it == claims.end() ? nullptr : it->second.hHandle;
    }

    // Runs f(device, unique id) over the attached devices, in libusb's order.
    template <class F>
    void ForEachAttached(F f) {
        if (!Started()) return;
        libusb_device **lpList = nullptr;
        ssize_t nCount = Usb().get_device_list(lpContext, &lpList);
        for (ssize_t i = 0; i < nCount; ++i)
            if (!f(lpList[i], UniqueId(Usb().get_bus_number(lpList[i]), Usb().get_device_address(lpList[i]))))
                break;
        if (nCount >= 0) Usb().free_device_list(lpList, 1);
    }

    UsbDeviceInfo Describe(libusb_device *lpDevice, uint32_t dwUniqueId) {
        auto it = known.find(lpDevice);
        if (it != known.end()) return it->second;
        UsbDeviceInfo info;
        info.dwUniqueId = dwUniqueId;
        libusb_device_descriptor desc{};
        if (Usb().get_device_descriptor(lpDevice, &desc) == 0) {
            info.dwVendorId = desc.idVendor;
            info.dwProductId = desc.idProduct;
        }
        info.setupClass = HasHidInterface(lpDevice) ? "HID" : "USB";
        std::string szSerial;
        if (desc.iSerialNumber != 0) {
            libusb_device_handle *hHandle = Claimed(dwUniqueId);
            if (hHandle != nullptr && Usb().get_device(hHandle) == lpDevice) {
                szSerial = SerialNumber(hHandle, desc.iSerialNumber);
            } else if (Usb().open(lpDevice, &hHandle) == 0) {
                szSerial = SerialNumber(hHandle, desc.iSerialNumber);
                Usb().close(hHandle);
            }
        }
        char szPrefix[32];
        std::snprintf(szPrefix, sizeof szPrefix, "USB\\VID_%04X&PID_%04X\\", static_cast<unsigned>(info.dwVendorId),
                      static_cast<unsigned>(info.dwProductId));
        info.instanceId = szPrefix + (szSerial.empty() ? PortPath(lpDevice) : szSerial);
        known.emplace(Usb().ref_device(lpDevice), info);
        return info;
    }

    ~State() {
        while (!claims.empty()) Release(claims.begin()->first);
        for (auto &entry : known) Usb().unref_device(entry.first);
        known.clear();
        if (lpContext != nullptr) Usb().exit(lpContext);
    }
};

LibusbBus::LibusbBus() : m_state(std::make_unique<State>()) {}
LibusbBus::~LibusbBus() = default;

uint32_t LibusbBus::UniqueId(uint8_t bBus, uint8_t bAddress) {
    uint32_t dwId = (uint32_t{bBus} << 8) | bAddress;
    return dwId != 0 ? dwId : kZeroIdStandIn;
}

bool LibusbBus::Accessible() {
    if (!m_state->Started()) return false;
    if (!m_state->claims.empty()) return true;
    bool bOpened = false;
    m_state->ForEachAttached([&](libusb_device *lpDevice, uint32_t) {
        libusb_device_handle *hHandle = nullptr;
        if (Usb().open(lpDevice, &hHandle) == 0) {
            Usb().close(hHandle);
            bOpened = true;
        }
        return !bOpened;
    });
    return bOpened;
}

std::vector<UsbDeviceInfo> LibusbBus::List() {
    std::vector<UsbDeviceInfo> devices;
    std::map<libusb_device *, UsbDeviceInfo> attached;
    m_state->ForEachAttached([&](libusb_device *lpDevice, uint32_t dwUniqueId) {
        UsbDeviceInfo info = m_state->Describe(lpDevice, dwUniqueId);
        devices.push_back(info);
        attached.emplace(lpDevice, info);
        return true;
    });
    // Forget the devices that went away, and give up their claims.
    for (auto it = m_state->known.begin(); it != m_state->known.end();) {
        if (attached.count(it->first) != 0) {
            ++it;
            continue;
        }
        auto claim = m_state->claims.find(it->second.dwUniqueId);
        if (claim != m_state->claims.end() && claim->second.lpDevice == it->first) m_state->Release(claim->first);
        Usb().unref_device(it->first);
        it = m_state->known.erase(it);
    }
    return devices;
}

void LibusbBus::Release(uint32_t dwUniqueId) { m_state->Release(dwUniqueId); }

bool LibusbBus::Select(uint32_t dwUniqueId) {
    libusb_device *lpFound = nullptr;
    m_state->ForEachAttached([&](libusb_device *lpDevice, uint32_t dwId) {
        if (dwId == dwUniqueId) lpFound = Usb().ref_device(lpDevice);
        return lpFound == nullptr;
    });
    auto it = m_state->claims.find(dwUniqueId);
    if (it != m_state->claims.end() && it->second.lpDevice == lpFound) {
        Usb().unref_device(lpFound);
        return true;  // claimed before and still the same device
    }
    m_state->Release(dwUniqueId);
    if (lpFound == nullptr) return false;

    libusb_device_handle *hHandle = nullptr;
    if (Usb().open(lpFound, &hHandle) != 0) {
        Usb().unref_device(lpFound);
        return false;
    }
    if (Usb().kernel_driver_active(hHandle, kInterface) == 1) Usb().detach_kernel_driver(hHandle, kInterface);
    if (Usb().claim_interface(hHandle, kInterface) != 0) {
        Usb().close(hHandle);
        Usb().unref_device(lpFound);
        return false;
    }
    m_state->claims[dwUniqueId] = State::Claim{lpFound, hHandle};
    return true;
}

int LibusbBus::Bulk(uint32_t dwUniqueId, uint32_t dwEndpointAddress, void *lpBuffer, uint32_t dwLength,
                    uint32_t dwTimeout) {
    libusb_device_handle *hHandle = m_state->Claimed(dwUniqueId);
    if (hHandle == nullptr || dwEndpointAddress > 0xFF || dwLength > INT_MAX || (lpBuffer == nullptr && dwLength != 0))
        return -1;
    int nTransferred = 0;
    int nResult = Usb().bulk_transfer(hHandle, static_cast<unsigned char>(dwEndpointAddress),
                                       static_cast<unsigned char *>(lpBuffer), static_cast<int>(dwLength),
                                       &nTransferred, dwTimeout);
    if (nResult == LIBUSB_ERROR_NO_DEVICE) m_state->Release(dwUniqueId);
    return nResult == 0 ? nTransferred : -1;
}

int LibusbBus::Control(uint32_t dwUniqueId, const uint8_t abSetup[8], void *lpBuffer, uint32_t dwLength,
                       uint32_t dwTimeout) {
    libusb_device_handle *hHandle = m_state->Claimed(dwUniqueId);
    if (hHandle == nullptr || abSetup == nullptr) return -1;
    // The setup packet's own length decides the data stage; it must fit the buffer.
    uint16_t wLength = GetLE16(abSetup + 6);
    if (wLength > dwLength || (lpBuffer == nullptr && wLength != 0)) return -1;
    int nResult = Usb().control_transfer(hHandle, abSetup[0], abSetup[1], GetLE16(abSetup + 2), GetLE16(abSetup + 4),
                                          static_cast<unsigned char *>(lpBuffer), wLength, dwTimeout);
    if (nResult == LIBUSB_ERROR_NO_DEVICE) m_state->Release(dwUniqueId);
    return nResult >= 0 ? nResult : -1;
}

bool LibusbBus::Halt(uint32_t dwUniqueId, uint32_t dwEndpointAddress, uint32_t) {
    // libusb gives a clear-halt request no time-out of its own; the kernel's applies.
    libusb_device_handle *hHandle = m_state->Claimed(dwUniqueId);
    if (hHandle == nullptr || dwEndpointAddress > 0xFF) return false;
    int nResult = Usb().clear_halt(hHandle, static_cast<unsigned char>(dwEndpointAddress));
    if (nResult == LIBUSB_ERROR_NO_DEVICE) m_state->Release(dwUniqueId);
    return nResult == 0;
}

LibusbBus &SystemUsbBus() {
    // Never destroyed: the system releases the claims and the context at exit, and
    // nothing at exit time depends on the order of static destruction.
    static LibusbBus *lpBus = new LibusbBus;
    return *lpBus;
}

}  // namespace qmx560::platform

#endif  // QMX560_HAVE_LIBUSB
