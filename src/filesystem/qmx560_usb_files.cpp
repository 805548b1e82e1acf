// qmx560_usb_files.cpp - changing files that exist on the player: delete (with the
// delete window), rename (new name records, or a short name for old firmware)
// and replace (a pair of file indexes).
#include <cstring>

#include "common/bytes.h"
#include "filesystem/qmx560_usb_entry.h"
#include "firmware/qmx560_usb_version.h"
#include "protocol/qmx560_usb_packet.h"

using namespace qmx560;

extern "C" {

QMX560USB_API int QMX560_Replace(HQMX560 hQMX560, int nTarget, int nIndex1, int nIndex2) {
    uint8_t abPayload[4];
    int nLen = PutFileIndex(abPayload, nIndex1);
    nLen += PutFileIndex(abPayload + nLen, nIndex2);
    return FinishCommand(AwaitAnswer(hQMX560, QMX560_SendCommand(hQMX560, nTarget, 'P', abPayload, nLen) != 0));
}

}  // extern "C"
