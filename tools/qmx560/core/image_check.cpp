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

// The value of each character as a hexadecimal digit; 0xF0 marks every other
// character, so that OR-ing the values of a run tells whether any was no digit.
struct DigitTable {
    unsigned char abValue[256];
    DigitTable() {
        for (int c = 0; c < 256; ++c) abValue[c] = 0xF0;
        for (int c = '0'; c <= '9'; ++c) abValue[c] = static_cast<unsigned char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) abValue[c] = static_cast<unsigned char>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) abValue[c] = static_cast<unsigned char>(c - 'A' + 10);
    }
};
const DigitTable g_digits;

// The byte that two characters spell as hexadecimal digits, 0x100 and above when
// either is no digit: one look-up a byte of the record.
struct PairTable {
    std::vector<uint16_t> awValue;
    PairTable() : awValue(65536) {
        for (unsigned int nHigh = 0; nHigh < 256; ++nHigh)
            for (unsigned int nLow = 0; nLow < 256; ++nLow)
                awValue[(nHigh << 8) | nLow] = static_cast<uint16_t>(
                    (g_digits.abValue[nHigh] << 4 | g_digits.abValue[nLow]) |
                    ((g_digits.abValue[nHigh] | g_digits.abValue[nLow]) >= 16 ? 0x100 : 0));
    }
};

inline unsigned int Digit(char c) { return g_digits.abValue[static_cast<unsigned char>(c)]; }

constexpr unsigned int kData = 0x00, kEnd = 0x01, kSegment = 0x02, kStartSegment = 0x03, kLinear = 0x04,
                       kStartLinear = 0x05;
constexpr size_t kLongestRecord = 1 + 2 + 255 + 1 + 1;               // count, address, type, data, checksum
constexpr size_t kLongestLine = 1 + 2 * (1 + 2 + 1 + 255 + 1);  // ":" and 260 bytes as digits

// One line, without its line end, checked as a record; its nBytes bytes go to abBytes
// (room for kLongestRecord).
bool ParseRecord(const char *lpLine, size_t nLine, unsigned char *abBytes, size_t *lpnBytes, std::string *lpstrFault) {
    if (nLine == 0) {
        *lpstrFault = "an empty line before the end record";
        return false;
    }
    if (lpLine[0] != ':') {
        *lpstrFault = "the line does not start with ':'";
        return false;
    }
    static const PairTable s_pairs;
    const size_t nDigits = nLine - 1;
    const size_t nPairs = nDigits / 2;
    unsigned int nAll = 0, nSum = 0;
    const unsigned char *lpDigits = reinterpret_cast<const unsigned char *>(lpLine) + 1;
    for (size_t i = 0; i < nPairs; ++i) {
        const unsigned int nValue = s_pairs.awValue[(lpDigits[2 * i] << 8) | lpDigits[2 * i + 1]];
        nAll |= nValue;
        nSum += nValue;
        abBytes[i] = static_cast<unsigned char>(nValue);
    }
    nAll = nAll >= 0x100 ? 16 : 0;
    if (nDigits % 2 != 0) nAll |= Digit(lpLine[nLine - 1]);
    // Where the count is known, the checksum's own columns are the record's last two.
    const bool bCounted = nDigits >= 2 && (Digit(lpLine[1]) | Digit(lpLine[2])) < 16;
    const size_t nChecksumColumn = bCounted ? 2 + 2 * (static_cast<size_t>(abBytes[0]) + 4) : 0;  // 1-based
    auto checksumText = [&]() {
        return std::string(lpLine + nChecksumColumn - 1, nLine - (nChecksumColumn - 1));
    };
    if (nAll >= 16) {
        size_t nBad = 1;
        while (Digit(lpLine[nBad]) < 16) ++nBad;
        // The first fault in the checksum's columns of a line that ends with them.
        const size_t nColumn = nBad + 1;
        if (bCounted && nColumn >= nChecksumColumn && nLine >= nChecksumColumn && nLine <= nChecksumColumn + 1) {
            *lpstrFault = "the checksum \"" + checksumText() + "\" is not two hexadecimal digits";
            return false;
        }
        *lpstrFault = "column " + std::to_string(nBad + 1) + " is not a hexadecimal digit";
        return false;
    }
    if (bCounted && nDigits % 2 != 0 && nLine == nChecksumColumn) {
        // The data is whole and a single digit stands where the checksum's two belong.
        *lpstrFault = "the checksum \"" + checksumText() + "\" is one digit where two belong";
        return false;
    }
    if (nDigits % 2 != 0 || nDigits < 10) {
        *lpstrFault = "the record is cut short";
        return false;
    }
    const size_t nCount = abBytes[0];
    if (nPairs != nCount + 5) {
        *lpstrFault = "the record says " + std::to_string(nCount) + " data bytes but holds " +
                      std::to_string(nPairs >= 5 ? nPairs - 5 : 0);
        return false;
    }
    nSum -= abBytes[nPairs - 1];  // the bytes before the checksum
    unsigned int nExpected = (0x100 - (nSum & 0xFF)) & 0xFF;
    if (abBytes[nPairs - 1] != nExpected) {
        *lpstrFault = "the checksum is " + Hex2(abBytes[nPairs - 1]) + ", the record's bytes call for " + Hex2(nExpected);
        return false;
    }
    *lpnBytes = nPairs;
    return true;
}

// The lines of a file, read in large blocks: each line without its line feed.
class LineReader {
public:
    explicit LineReader(std::FILE *lpFile) : m_lpFile(lpFile), m_buffer(kBlock + kLongestLine + 2) {}
    // The next line (*lpbTooLong when it is longer than any record: then only its
    // start is in *lplpLine); false at the end of the file.
    bool Next(const char **lplpLine, size_t *lpnLine, bool *lpbTooLong) {
        *lpbTooLong = false;
        for (;;) {
            const char *lpFrom = m_buffer.data() + m_nPos;
            const void *lpEnd = std::memchr(lpFrom, '\n', m_nEnd - m_nPos);
            if (lpEnd != nullptr) {
                size_t nLine = static_cast<const char *>(lpEnd) - lpFrom;
                m_nPos += nLine + 1;
                if (m_bSkipping) {  // the rest of a line too long to hold
                    m_bSkipping = false;
                    *lplpLine = m_buffer.data();
                    *lpnLine = 0;
                    *lpbTooLong = true;
                    return true;
                }
                *lplpLine = lpFrom;
                *lpnLine = nLine;
                return true;
            }
            // No line end in what is held: keep the start of the line and read on.
            size_t nHeld = m_nEnd - m_nPos;
            if (m_bSkipping) {
                nHeld = 0;
            } else if (nHeld > kLongestLine + 1) {
                m_bSkipping = true;  // too long for any record: what follows up to its end is skipped
                nHeld = 0;
            }
            std::memmove(m_buffer.data(), m_buffer.data() + m_nPos, nHeld);
            m_nPos = 0;
            m_nEnd = nHeld;
            if (m_bEof) {
                if (m_bSkipping) {
                    m_bSkipping = false;
                    *lplpLine = m_buffer.data();
                    *lpnLine = 0;
                    *lpbTooLong = true;
                    return true;
                }
                if (nHeld == 0) return false;
                *lplpLine = m_buffer.data();
                *lpnLine = nHeld;
                m_nEnd = 0;
                return true;
            }
            size_t nRead = std::fread(m_buffer.data() + nHeld, 1, kBlock, m_lpFile);
            if (nRead < kBlock) m_bEof = true;
            m_nEnd += nRead;
        }
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    std::FILE *m_lpFile;
    std::vector<char> m_buffer;
    size_t m_nPos = 0, m_nEnd = 0;
    bool m_bEof = false, m_bSkipping = false;
};

}  // namespace

bool CheckHexFile(const std::string &strPath, uint32_t dwStart, HexImage *lpImage, std::string *lpstrFault) {
    *lpImage = HexImage{};
    std::FILE *lpFile = std::fopen(strPath.c_str(), "rb");
    if (lpFile == nullptr) {
        *lpstrFault = std::strerror(errno);
        return false;
    }
    // [from, to) of the data records; a record that continues the one before extends it.
    std::vector<std::pair<unsigned long long, unsigned long long>> ranges;
    unsigned char abBytes[kLongestRecord + 1];
    size_t nBytes = 0;
    unsigned long long qwBase = 0;
    bool bSegmented = false;  // the base is a segment's: its offsets do not run past 64 KiB
    unsigned long nLine = 0;
    bool bEnd = false, bOk = true;
    std::string strFault;
    LineReader lines(lpFile);
    const char *lpLine = nullptr;
    size_t nLength = 0;
    bool bTooLong = false;
    while (bOk && lines.Next(&lpLine, &nLength, &bTooLong)) {
        ++nLine;
        if (!bTooLong && nLength > 0 && lpLine[nLength - 1] == '\r') --nLength;
        if (bEnd) {
            if (!bTooLong && nLength == 0) continue;  // blank lines may close the file
            strFault = "a record after the end record";
            bOk = false;
            break;
        }
        if (bTooLong || nLength > kLongestLine) {
            strFault = "the line is longer than any record";
            bOk = false;
            break;
        }
        if (!ParseRecord(lpLine, nLength, abBytes, &nBytes, &strFault)) {
            bOk = false;
            break;
        }
        unsigned int nCount = abBytes[0];
        unsigned int wAddress = (abBytes[1] << 8) | abBytes[2];
        unsigned int nType = abBytes[3];
        switch (nType) {
        case kData: {
            unsigned long long qwFrom = qwBase + wAddress, qwTo = qwFrom + nCount;
            if (qwTo > 0x100000000ull) {
                strFault = "the data runs past the 4 GiB address space";
                bOk = false;
                break;
            }
            if (bSegmented && wAddress + nCount > 0x10000) {
                // Its offsets would wrap to the segment's start; the conversion does not wrap them.
                strFault = "the data runs past the end of its 64 KiB segment";
                bOk = false;
                break;
            }
            if (nCount == 0) break;
            if (!ranges.empty() && ranges.back().second == qwFrom)
                ranges.back().second = qwTo;
            else
                ranges.push_back({qwFrom, qwTo});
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
            qwBase = static_cast<unsigned long long>((abBytes[4] << 8) | abBytes[5]) << 16;
            bSegmented = false;
            break;
        case kSegment:
            // The segment's paragraph: the data that follows lies at segment × 16 + offset.
            if (nCount != 2 || wAddress != 0) {
                strFault = "an extended segment address record must hold two bytes at address 0000";
                bOk = false;
                break;
            }
            qwBase = static_cast<unsigned long long>((abBytes[4] << 8) | abBytes[5]) << 4;
            bSegmented = true;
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
    if (!ranges.empty() && ranges.front().first < dwStart) {
        // The conversion would drop what lies below the start address.
        *lpstrFault = "the data begins at " + Hex8(ranges.front().first) + ", below the start address " +
                      Hex8(dwStart);
        return false;
    }
    if (!ranges.empty()) {
        lpImage->bHasData = true;
        lpImage->dwLow = static_cast<uint32_t>(ranges.front().first);
        unsigned long long qwTop = ranges.front().second;
        for (const auto &range : ranges) qwTop = std::max(qwTop, range.second);
        lpImage->dwHigh = static_cast<uint32_t>(qwTop - 1);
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
