// image_check.cpp - the strict reading of an Intel HEX image, the CRC-32 of an
// image and the room for the temporary image (see image_check.h).
#include "image_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "host.h"

namespace qmx560::cli {

namespace {

std::string Hex2(unsigned int n) {
    char szText[8];
    std::snprintf(szText, sizeof szText, "0x%02X", n & 0xFF);
    return szText;
}

std::string Hex8(unsigned long long n) {
    char szText[24];
    std::snprintf(szText, sizeof szText, "0x%08llX", n);
    return szText;
}

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr unsigned int kData = 0x00, kEnd = 0x01, kSegment = 0x02, kStartSegment = 0x03, kLinear = 0x04,
                       kStartLinear = 0x05;
constexpr size_t kLongestLine = 1 + 2 * (1 + 2 + 1 + 255 + 1);  // ":" and 260 bytes as digits

// One line, without its line end, checked as a record; its bytes go to *lpBytes.
bool ParseRecord(const std::string &strLine, std::vector<unsigned char> *lpBytes, std::string *lpstrFault) {
    if (strLine.empty()) {
        *lpstrFault = "an empty line before the end record";
        return false;
    }
    if (strLine[0] != ':') {
        *lpstrFault = "the line does not start with ':'";
        return false;
    }
    size_t nDigits = strLine.size() - 1;
    for (size_t i = 1; i < strLine.size(); ++i)
        if (Digit(strLine[i]) < 0) {
            *lpstrFault = "column " + std::to_string(i + 1) + " is not a hexadecimal digit";
            return false;
        }
    if (nDigits % 2 != 0 || nDigits < 10) {
        *lpstrFault = "the record is cut short";
        return false;
    }
    lpBytes->clear();
    for (size_t i = 1; i < strLine.size(); i += 2)
        lpBytes->push_back(static_cast<unsigned char>(Digit(strLine[i]) * 16 + Digit(strLine[i + 1])));
    size_t nCount = (*lpBytes)[0];
    if (lpBytes->size() != nCount + 5) {
        *lpstrFault = "the record says " + std::to_string(nCount) + " data bytes but holds " +
                      std::to_string(lpBytes->size() >= 5 ? lpBytes->size() - 5 : 0);
        return false;
    }
    unsigned int nSum = 0;
    for (size_t i = 0; i + 1 < lpBytes->size(); ++i) nSum += (*lpBytes)[i];
    unsigned int nExpected = (0x100 - (nSum & 0xFF)) & 0xFF;
    if (lpBytes->back() != nExpected) {
        *lpstrFault = "the checksum is " + Hex2(lpBytes->back()) + ", the record's bytes call for " + Hex2(nExpected);
        return false;
    }
    return true;
}

}  // namespace

bool CheckHexFile(const std::string &strPath, uint32_t dwStart, HexImage *lpImage, std::string *lpstrFault) {
    *lpImage = HexImage{};
    std::FILE *lpFile = std::fopen(strPath.c_str(), "rb");
    if (lpFile == nullptr) {
        *lpstrFault = std::strerror(errno);
        return false;
    }
    std::vector<std::pair<unsigned long long, unsigned long long>> ranges;  // [from, to) of each data record
    std::vector<unsigned char> bytes;
    unsigned long long qwBase = 0;
    unsigned long nLine = 0;
    bool bEnd = false, bOk = true;
    std::string strLine, strFault;
    int c = 0;
    while (bOk) {
        strLine.clear();
        bool bTooLong = false;
        while ((c = std::fgetc(lpFile)) != EOF && c != '\n') {
            if (strLine.size() < kLongestLine + 1) strLine += static_cast<char>(c);
            else bTooLong = true;
        }
        if (c == EOF && strLine.empty()) break;
        ++nLine;
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        if (bEnd) {
            if (strLine.empty()) continue;  // blank lines may close the file
            strFault = "a record after the end record";
            bOk = false;
            break;
        }
        if (bTooLong) {
            strFault = "the line is longer than any record";
            bOk = false;
            break;
        }
        if (!ParseRecord(strLine, &bytes, &strFault)) {
            bOk = false;
            break;
        }
        unsigned int nCount = bytes[0];
        unsigned int wAddress = (bytes[1] << 8) | bytes[2];
        unsigned int nType = bytes[3];
        switch (nType) {
        case kData: {
            unsigned long long qwFrom = qwBase + wAddress, qwTo = qwFrom + nCount;
            if (qwTo > 0x100000000ull) {
                strFault = "the data runs past the 4 GiB address space";
                bOk = false;
                break;
            }
            if (nCount > 0) ranges.push_back({qwFrom, qwTo});
            break;
        }
        case kEnd:
            if (nCount != 0) {
                strFault = "the end record carries data";
                bOk = false;
            }
            bEnd = true;
            break;
        case kLinear:
            if (nCount != 2 || wAddress != 0) {
                strFault = "an extended linear address record must hold two bytes at address 0000";
                bOk = false;
                break;
            }
            qwBase = static_cast<unsigned long long>((bytes[4] << 8) | bytes[5]) << 16;
            break;
        case kSegment:
            // The converter does not apply segment addresses: the data would land elsewhere.
            strFault = "an extended segment address record (type 02), which the conversion cannot apply";
            bOk = false;
            break;
        case kStartSegment:
        case kStartLinear:
            break;  // a start address: nothing to place
        default:
            strFault = "an unknown record type " + Hex2(nType);
            bOk = false;
            break;
        }
    }
    bool bReadError = std::ferror(lpFile) != 0;
    std::fclose(lpFile);
    if (bReadError) {
        *lpstrFault = "it could not be read to its end";
        return false;
    }
    if (!bOk) {
        *lpstrFault = "line " + std::to_string(nLine) + ": " + strFault;
        return false;
    }
    if (!bEnd) {
        *lpstrFault = "line " + std::to_string(nLine + 1) + ": the end record is missing";
        return false;
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) {
            *lpstrFault = "the data at " + Hex8(ranges[i].first) + " overlaps the data at " + Hex8(ranges[i - 1].first);
            return false;
        }
    for (const auto &range : ranges) {
        if (range.second <= dwStart) continue;
        unsigned long long qwFrom = std::max<unsigned long long>(range.first, dwStart);
        if (!lpImage->bHasData || qwFrom < lpImage->dwLow) lpImage->dwLow = static_cast<uint32_t>(qwFrom);
        if (!lpImage->bHasData || range.second - 1 >= lpImage->dwHigh)
            lpImage->dwHigh = static_cast<uint32_t>(range.second - 1);
        lpImage->bHasData = true;
    }
    // The conversion writes from dwStart to the end of the highest data: dwHigh is the last address.
    lpImage->qwSize = lpImage->bHasData ? static_cast<unsigned long long>(lpImage->dwHigh) + 1 - dwStart : 0;
    return true;
}

uint32_t Crc32(const unsigned char *lpData, size_t nSize, uint32_t dwCrc) {
    static uint32_t s_adwTable[256];
    static bool s_bTable = false;
    if (!s_bTable) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t dw = n;
            for (int k = 0; k < 8; ++k) dw = (dw & 1) ? 0xEDB88320u ^ (dw >> 1) : dw >> 1;
            s_adwTable[n] = dw;
        }
        s_bTable = true;
    }
    dwCrc = ~dwCrc;
    for (size_t i = 0; i < nSize; ++i) dwCrc = s_adwTable[(dwCrc ^ lpData[i]) & 0xFF] ^ (dwCrc >> 8);
    return ~dwCrc;
}

bool FileCrc32(const std::string &strPath, uint32_t *lpdwCrc, unsigned long long *lpqwSize) {
    std::FILE *lpFile = std::fopen(strPath.c_str(), "rb");
    if (lpFile == nullptr) return false;
    unsigned char abBuffer[65536];
    uint32_t dwCrc = 0;
    unsigned long long qwSize = 0;
    size_t nRead = 0;
    while ((nRead = std::fread(abBuffer, 1, sizeof abBuffer, lpFile)) > 0) {
        dwCrc = Crc32(abBuffer, nRead, dwCrc);
        qwSize += nRead;
    }
    bool bOk = std::ferror(lpFile) == 0;
    std::fclose(lpFile);
    *lpdwCrc = dwCrc;
    *lpqwSize = qwSize;
    return bOk;
}

unsigned long long FreeBytes(const std::string &strFolder) { return host::FreeBytes(strFolder); }

}  // namespace qmx560::cli
