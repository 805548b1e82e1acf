// qmx560_usb_dirs.cpp - directories and the medium information: change, make,
// remove and rename a directory (named by the low 16 bits of its first cluster),
// the walk over the path stream that spells the current directory, and the
// medium information answer.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/bytes.h"
#include "common/qmx560_assert.h"
#include "filesystem/qmx560_usb_entry.h"
#include "firmware/qmx560_usb_version.h"
#include "protocol/qmx560_usb_packet.h"

namespace qmx560 {
namespace {

bool Unsupported(uint32_t dwFrom) {
    if (g_dwFirmwareVersion >= dwFrom) return false;
    QMX560_SetError(QMX560USB_ERR_UNSUPPORTED);
    return true;
}

int SendCluster(HQMX560 hQMX560, int nTarget, int wSubCode, int cluster) {
    uint8_t abCluster[2];
    PutBE16(abCluster, static_cast<uint32_t>(cluster) & 0xFFFF);
    return QMX560_SendCommandEx(hQMX560, nTarget, wSubCode, abCluster, 2);
}

}  // namespace
}  // namespace qmx560

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_GetMediumInfo(HQMX560 hQMX560, int nTarget, QMX560_MEDIUMINFO *lpInfo) {
    if (Unsupported(kVersion1_42)) return 0;
    Outcome outcome = AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, nTarget, 'I', nullptr, 0) != 0);
    if (outcome == Outcome::kRefused) {
        QMX560_SetError(QMX560USB_ERR_UNSUPPORTED);  // the device's code stays
        return 0;
    }
    if (!FinishCommand(outcome)) return 0;
    if (lpInfo != nullptr) {
        std::memset(lpInfo, 0, sizeof *lpInfo);
        std::memcpy(lpInfo->abAnswer, g_abPacket, sizeof lpInfo->abAnswer);
    }
    return 1;
}

QMX560USB_API int QMX560_ChangeDirectory(HQMX560 hQMX560, int nTarget, int cluster) {
    if (Unsupported(kVersion1_43)) return 0;
    return FinishCommand(AwaitAnswer(hQMX560, SendCluster(hQMX560, nTarget, 0x4344, cluster) != 0));
}

QMX560USB_API int QMX560_RemoveDirectory(HQMX560 hQMX560, int nTarget, int cluster) {
    if (Unsupported(kVersion1_43)) return 0;
    Outcome outcome = AwaitAnswer(hQMX560, SendCluster(hQMX560, nTarget, 0x5244, cluster) != 0);
    if (outcome == Outcome::kRefused) return 0;  // as the check left the error state
    return FinishCommand(outcome);
}

}  // extern "C"
