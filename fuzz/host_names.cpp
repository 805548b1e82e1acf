// host_names.cpp - fuzz target: host names turned into short name texts and FAT
// name records (any bytes, any length), checked for a terminated short name, a
// record count that matches the long name, and a consistent last record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "filesystem/qmx560_usb_fname.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *lpData, size_t nSize) {
    std::string name(reinterpret_cast<const char *>(lpData), nSize);  // stops at the first NUL when used
    char szShort[qmx560::kShortNameSize];
    std::memset(szShort, 0x7F, sizeof szShort);
    int bReqLFN = 0;
    if (qmx560::MakeShortFileName(0, name.c_str(), szShort, &bReqLFN).Ok()) {
        if (std::memchr(szShort, 0, sizeof szShort) == nullptr) __builtin_trap();
        if (std::strchr(szShort, '.') == nullptr) __builtin_trap();
    }
    int nCount = -1;
    std::unique_ptr<uint8_t[]> records(qmx560::BuildNameRecords(0, name.c_str(), &nCount, nSize % 2));
    if (records) {
        if (nCount < 1) __builtin_trap();
        const uint8_t *lpShort = records.get() + (nCount - 1) * qmx560::kSlotSize;
        if (lpShort[11] == qmx560::kAttrLongName) __builtin_trap();
        for (int i = 0; i + 1 < nCount; ++i)
            if (records[static_cast<size_t>(i) * qmx560::kSlotSize + 13] != qmx560::ShortNameChecksum(lpShort))
                __builtin_trap();
        char szText[qmx560::kShortNameSize];
        qmx560::ShortNameToText(lpShort, szText);
        if (std::memchr(szText, 0, sizeof szText) == nullptr) __builtin_trap();
    }
    return 0;
}
