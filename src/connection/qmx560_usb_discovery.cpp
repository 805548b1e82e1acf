// qmx560_usb_discovery.cpp - the connection test: a player counts as connected
// when the system lists a present device of the HID or USB setup class whose
// instance id names one of the candidate id pairs, and the driver's scan reports
// a unique id for that pair.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/qmx560_assert.h"
#include "connection/qmx560_usb_libs_wd_common.h"
#include "common/qmx560_boundary.h"
#include "platform/device_list.h"
#include "qmx560usb.h"

namespace qmx560 {
namespace {

constexpr uint32_t kInstanceIdSize = 100;
constexpr uint32_t kUniqueIdCapacity = 256;

bool IsLookedAtClass(const uint8_t abGuid[16]) {
    return std::memcmp(abGuid, platform::kHidClassGuid, 16) == 0 ||
           std::memcmp(abGuid, platform::kUsbClassGuid, 16) == 0;
}

// Reads the instance id of a device into *lplpszBuffer, enlarging the buffer while
// the system says it is too small. false: skip this device. *lpbNoMemory: no
// buffer could be had, so this device and all later ones are skipped.
bool ReadInstanceId(platform::DeviceList &devices, platform::DeviceList::Set hSet, uint32_t dwIndex,
                    char **lplpszBuffer, uint32_t *lpdwSize, bool *lpbNoMemory) {
    for (;;) {
        uint32_t dwRequired = 0, dwError = 0;
        if (devices.InstanceId(hSet, dwIndex, *lplpszBuffer, *lpdwSize, &dwRequired, &dwError)) {
            (*lplpszBuffer)[*lpdwSize - 1] = '\0';
            return true;
        }
        if (dwError != platform::kErrorInsufficientBuffer) return false;
        // A list that asks for no more room than it has would ask for ever.
        if (dwRequired <= *lpdwSize) return false;
        std::free(*lplpszBuffer);
        *lplpszBuffer = static_cast<char *>(std::malloc(dwRequired));
        *lpdwSize = *lplpszBuffer != nullptr ? dwRequired : 0;
        if (*lplpszBuffer == nullptr) {
            *lpbNoMemory = true;
            return false;
        }
    }
}

}  // namespace
}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_TestConnectionEx(HQMX560 hQMX560, unsigned int *lpdwVendorId, unsigned int *lpdwProductId,
                                          unsigned int *lpdwUniqueId) try {
    QMX560_EXPORT_ENTRY;
    platform::DeviceList &devices = platform::Devices();
    platform::DeviceList::Set hSet = devices.Open();
    if (hSet == nullptr) return 0;
    // The list and the id buffer go on every path.
    struct Owned {
        platform::DeviceList &devices;
        platform::DeviceList::Set hSet;
        char *lpszInstanceId = nullptr;
        ~Owned() {
            std::free(lpszInstanceId);
            devices.Close(hSet);
        }
    } owned{devices, hSet};

    IdPair aPairs[3];
    int nCount;
    if (hQMX560 != nullptr) {
        // A closed handle gives 0 / 0, which is searched for all the same.
        unsigned int dwUniqueId = 0;
        QMX560_GetOpenUSBInfo(hQMX560, &aPairs[0].dwVendorId, &aPairs[0].dwProductId, &dwUniqueId);
        nCount = 1;
    } else {
        nCount = CandidatePairs(aPairs);
    }
    if (!QMX560_ASSERT(nCount > 0)) return 0;

    uint32_t dwSize = kInstanceIdSize;
    char *&lpszInstanceId = owned.lpszInstanceId;
    lpszInstanceId = static_cast<char *>(std::malloc(dwSize));
    bool bNoMemory = lpszInstanceId == nullptr;
    int bFound = 0;
    for (uint32_t dwIndex = 0; bFound == 0 && !bNoMemory; ++dwIndex) {
        uint8_t abGuid[16];
        if (!devices.Enum(hSet, dwIndex, abGuid)) break;
        if (!IsLookedAtClass(abGuid)) continue;
        if (!ReadInstanceId(devices, hSet, dwIndex, &lpszInstanceId, &dwSize, &bNoMemory)) continue;
        for (int i = 0; i < nCount && bFound == 0; ++i) {
            char szVendor[16], szProduct[16];
            std::snprintf(szVendor, sizeof szVendor, "VID_%04X", aPairs[i].dwVendorId);
            std::snprintf(szProduct, sizeof szProduct, "PID_%04X", aPairs[i].dwProductId);
            if (std::strstr(lpszInstanceId, szVendor) == nullptr || std::strstr(lpszInstanceId, szProduct) == nullptr)
                continue;
            unsigned int adwIds[kUniqueIdCapacity];
            if (QMX560_GetUniqueID(aPairs[i].dwVendorId, aPairs[i].dwProductId, adwIds, kUniqueIdCapacity) >= 1) {
                *lpdwVendorId = aPairs[i].dwVendorId;
                *lpdwProductId = aPairs[i].dwProductId;
                *lpdwUniqueId = adwIds[0];
                bFound = 1;
            }
        }
    }
    return bFound;
} QMX560_BOUNDARY_QUIET(0)

QMX560USB_API int QMX560_TestConnection(void) try {
    QMX560_EXPORT_ENTRY;
    unsigned int dwVendorId = 0, dwProductId = 0, dwUniqueId = 0;
    return QMX560_TestConnectionEx(nullptr, &dwVendorId, &dwProductId, &dwUniqueId);
} QMX560_BOUNDARY_QUIET(0)

}  // extern "C"
