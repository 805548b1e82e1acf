// qmx560_usb_libs_wd_common.h - what the two driver backends share: the record
// allocation, the built-in id pairs tried in order, and the open counts' texts.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "connection/qmx560_usb_lib.h"
#include "qmx560usb.h"

namespace qmx560 {

// The id pairs a device is looked for under, in order: the host's pair while both
// halves are nonzero, then the two built-in pairs.
struct IdPair {
    uint32_t dwVendorId;
    uint32_t dwProductId;
};
inline int CandidatePairs(IdPair aPairs[3]) {
    int nCount = 0;
    if (g_dwUserVendorId != 0 && g_dwUserProductId != 0) aPairs[nCount++] = {g_dwUserVendorId, g_dwUserProductId};
    aPairs[nCount++] = {kVendorId1, kProductId1};
    aPairs[nCount++] = {kVendorId2, kProductId2};
    return nCount;
}

// Device records are plain zeroed memory, released with std::free whichever
// backend allocated them (the record does not say which one did).
template <class Record>
Record *AllocateRecord() {
    return static_cast<Record *>(std::calloc(1, sizeof(Record)));
}
inline void ReleaseRecord(HQMX560 hQMX560) { std::free(hQMX560); }

}  // namespace qmx560
