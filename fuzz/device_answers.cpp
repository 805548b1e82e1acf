// device_answers.cpp - fuzz target: every parser of device answers (response
// check, identification, listing slots, path stream, font and medium information,
// format and erase answers) fed arbitrary packets by a transport whose reads the
// input drives: before each read a byte chooses its outcome (a full packet, a short
// one of a chosen length, an empty one or a failed read) and the packet's bytes
// follow it, at most 512 of them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "connection/transport.h"
#include "firmware/qmx560_usb_version.h"
#include "protocol/qmx560_usb_packet.h"

namespace {

const uint8_t *g_lpData;
size_t g_nLeft;
uint32_t g_record[4] = {1, 1, 1, 1};

uint8_t TakeByte() {
    if (g_nLeft == 0) return 0;
    --g_nLeft;
    return *g_lpData++;
}

// The outcome byte: its low two bits pick full (0), short (1), empty (2) or failed
// (3); a short read reports the outcome's upper six bits times 8, below the length
// asked. The buffer beyond what the input gives holds 0xA5, as a driver's buffer
// might hold anything.
int BulkRead(HQMX560, uint32_t, void *lpBuffer, uint32_t dwLength) {
    if (g_nLeft == 0) return -1;
    uint8_t bOutcome = TakeByte();
    size_t n = g_nLeft < 512 ? g_nLeft : 512;
    if (n > dwLength) n = dwLength;
    std::memset(lpBuffer, 0xA5, dwLength);
    std::memcpy(lpBuffer, g_lpData, n);
    g_lpData += n;
    g_nLeft -= n;
    switch (bOutcome & 3) {
    case 0: return static_cast<int>(dwLength);
    case 1: return static_cast<int>((bOutcome >> 2) * 8u % (dwLength ? dwLength : 1));
    case 2: return 0;
    default: return -1;
    }
}
int BulkWrite(HQMX560, uint32_t, const void *, uint32_t dwLength) { return static_cast<int>(dwLength); }
int ControlWrite(HQMX560, const void *, uint32_t, const uint8_t *) { return 0; }
qmx560::Status OpenFirst(HQMX560 *lph) {
    *lph = reinterpret_cast<HQMX560>(g_record);
    return qmx560::Status::Success();
}
qmx560::Status OpenById(HQMX560 *lph, uint32_t, uint32_t, uint32_t) { return OpenFirst(lph); }
void Close(HQMX560) {}
void Free(HQMX560) {}
int IsOpen(HQMX560) { return 1; }
int GetIdentity(HQMX560, uint32_t *v, uint32_t *p, uint32_t *u) {
    *v = 0x04E8, *p = 0x1003, *u = 1;
    return 1;
}
uint32_t Scan(uint32_t, uint32_t, uint32_t *, uint32_t) { return 0; }

const qmx560::Transport kFuzzTransport = {OpenFirst, OpenById, Close, Free, IsOpen, GetIdentity, Scan,
                                          BulkWrite, BulkRead, ControlWrite};
const uint32_t kVersions[] = {0, 0x11000, 0x12000, 0x12FFF, 0x13000, 0x14200, 0x14201, 0x14300};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *lpData, size_t nSize) {
    if (nSize < 2) return 0;
    qmx560::ReplaceTransports(&kFuzzTransport, &kFuzzTransport);
    uint8_t bVersion = lpData[0], bBuffer = lpData[1];
    g_lpData = lpData + 2;
    g_nLeft = nSize - 2;
    HQMX560 h = reinterpret_cast<HQMX560>(g_record);

    QMX560_RetrieveFirmwareVersion(h);
    qmx560::g_dwFirmwareVersion = kVersions[bVersion % 8];
    static_cast<void>(qmx560::CheckResponse(qmx560::g_abPacket).Ok());

    QMX560_DRIVEINFO info;
    QMX560_ENTRY files[4], dirs[4];
    int nFiles = bBuffer % 5, nDirs = 3;
    QMX560_RefreshEx(h, 0, &info, files, &nFiles, dirs, &nDirs);
    for (int i = 0; i < nFiles; ++i)
        if (std::memchr(files[i].szLongFileName, 0, sizeof files[i].szLongFileName) == nullptr) __builtin_trap();

    char szPath[300];
    int nPathSize = 1 + bBuffer % sizeof szPath;
    QMX560_GetCurrentDirectory(h, 0, szPath, nPathSize);
    if (std::memchr(szPath, 0, static_cast<size_t>(nPathSize)) == nullptr) __builtin_trap();

    QMX560_FONTINFO font;
    if (QMX560_GetFontInfo(h, &font) && std::memchr(font.szFontName, 0, sizeof font.szFontName) == nullptr)
        __builtin_trap();
    QMX560_MEDIUMINFO medium;
    QMX560_GetMediumInfo(h, 0, &medium);
    QMX560_Format(nullptr, h, 0);
    QMX560_EraseFont(h);
    return 0;
}
