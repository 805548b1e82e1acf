// qmx560_usb_hex.cpp - ConvertHexToBin: an Intel HEX file to a flat binary image
// whose offset 0 stands for the caller's start address. Data below the start
// address is dropped, gaps are zero bytes, records may come in any order (the
// later one wins), type 02 (segment × 16) and type 04 (upper × 65536) set the base
// address, the last of either holding, every other type but 00 and 01 is skipped.
// Blank lines are skipped; the end of the input, a type-01 record or a DOS
// end-of-file mark (0x1A) ends the conversion. One pass over the input; the output
// is written in place as it goes.
//
// The input is untrusted: a line that is neither a record nor blank, a record cut
// short by a line feed or by the end of the input, a record that would reach past
// the 4 GiB address space, a read or write error all fail the conversion, and a
// failed conversion leaves no output file.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/qmx560_assert.h"
#include "common/qmx560_boundary.h"
#include "platform/host_files.h"
#include "qmx560usb.h"

namespace qmx560 {
namespace {

constexpr uint64_t kAddressSpace = uint64_t{1} << 32;
constexpr size_t kInputBlock = 64 * 1024;
constexpr size_t kOutputBlock = 256 * 1024;
constexpr size_t kZeroBlock = 64 * 1024;

// Record types: data, end of file, extended segment address (segment × 16) and
// extended linear address (upper × 65536). Start addresses (03, 05) are skipped.
constexpr uint32_t kTypeData = 0x00, kTypeEnd = 0x01, kTypeSegment = 0x02, kTypeUpper = 0x04;
// The end-of-file mark some DOS tools append to text files.
constexpr int kDosEndOfFile = 0x1A;

// Value of each character as a hexadecimal digit. Other characters are not
// validated and count as 0; a line feed carries kLineEnd, which no digit has.
constexpr uint16_t kLineEnd = 0x100;
struct DigitTable {
    uint16_t anValue[256];
    constexpr DigitTable() : anValue() {
        for (int c = '0'; c <= '9'; ++c) anValue[c] = static_cast<uint16_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) anValue[c] = static_cast<uint16_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) anValue[c] = static_cast<uint16_t>(c - 'a' + 10);
        anValue[static_cast<unsigned char>('\n')] = kLineEnd;
    }
};
constexpr DigitTable kDigits;

const unsigned char g_abZeros[kZeroBlock] = {};

// The HEX text, read through the stream in blocks of our own. Fields of a record
// must lie on its line: a line feed or the end of the input inside one cuts the
// record short.
class HexInput {
public:
    HexInput(FILE *lpFile, unsigned char *lpBlock) : m_lpFile(lpFile), m_lpBlock(lpBlock) {}

    // The next character, or EOF at the end of the input (or after a read error).
    int Next() {
        if (m_lpPos == m_lpEnd && !Fill()) return EOF;
        return *m_lpPos++;
    }

    // nDigits hexadecimal digits, most significant first.
    bool Field(int nDigits, uint32_t *lpdwValue) {
        uint32_t dwValue = 0, dwMarks = 0;
        if (m_lpEnd - m_lpPos >= nDigits) {
            for (int i = 0; i < nDigits; ++i) {
                const uint32_t nDigit = kDigits.anValue[m_lpPos[i]];
                dwMarks |= nDigit;
                dwValue = (dwValue << 4) | (nDigit & 0xF);
            }
            m_lpPos += nDigits;
        } else {
            for (int i = 0; i < nDigits; ++i) {
                const int c = Next();
                if (c == EOF) return false;
                const uint32_t nDigit = kDigits.anValue[c];
                dwMarks |= nDigit;
                dwValue = (dwValue << 4) | (nDigit & 0xF);
            }
        }
        *lpdwValue = dwValue;
        return (dwMarks & kLineEnd) == 0;
    }

    // nCount data bytes, two digits each.
    bool Bytes(uint8_t *lpBytes, uint32_t nCount) {
        if (static_cast<size_t>(m_lpEnd - m_lpPos) >= 2 * size_t{nCount}) {
            uint32_t dwMarks = 0;
            const unsigned char *p = m_lpPos;
            for (uint32_t i = 0; i < nCount; ++i, p += 2) {
                const uint32_t nHigh = kDigits.anValue[p[0]], nLow = kDigits.anValue[p[1]];
                dwMarks |= nHigh | nLow;
                lpBytes[i] = static_cast<uint8_t>((nHigh << 4) | (nLow & 0xF));
            }
            m_lpPos = p;
            return (dwMarks & kLineEnd) == 0;
        }
        for (uint32_t i = 0; i < nCount; ++i) {
            uint32_t dwByte;
            if (!Field(2, &dwByte)) return false;
            lpBytes[i] = static_cast<uint8_t>(dwByte);
        }
        return true;
    }

    // The rest of a line whose first character c was not ":": true when the line is
    // blank (spaces, tabs and carriage returns only, up to the line feed or the end
    // of the input), which it then has consumed.
    bool SkipBlankLine(int c) {
        while (c != '\n' && c != EOF) {
            if (c != ' ' && c != '\t' && c != '\r') return false;
            c = Next();
        }
        return true;
    }

    // Skips the checksum and whatever follows it, up to and including the line feed.
    // The end of the input also ends the skip.
    void SkipLine() {
        for (;;) {
            if (m_lpPos == m_lpEnd && !Fill()) return;
            const void *lpLineFeed = std::memchr(m_lpPos, '\n', static_cast<size_t>(m_lpEnd - m_lpPos));
            if (lpLineFeed != nullptr) {
                m_lpPos = static_cast<const unsigned char *>(lpLineFeed) + 1;
                return;
            }
            m_lpPos = m_lpEnd;
        }
    }

    bool ReadFailed() const { return m_bReadFailed; }

private:
    bool Fill() {
        const size_t dwRead = std::fread(m_lpBlock, 1, kInputBlock, m_lpFile);
        if (dwRead == 0) {
            m_bReadFailed = std::ferror(m_lpFile) != 0;
            return false;
        }
        m_lpPos = m_lpBlock;
        m_lpEnd = m_lpBlock + dwRead;
        return true;
    }

    FILE *m_lpFile;
    unsigned char *m_lpBlock;
    const unsigned char *m_lpPos = nullptr;
    const unsigned char *m_lpEnd = nullptr;
    bool m_bReadFailed = false;
};

// The binary file, with its stream position known so that writes in address order
// never seek.
class BinOutput {
public:
    explicit BinOutput(FILE *lpFile) : m_lpFile(lpFile) {}

    bool SeekTo(uint64_t qwOffset) {
        if (qwOffset == m_qwPos) return true;
#if defined(_WIN32)
        if (_fseeki64(m_lpFile, static_cast<__int64>(qwOffset), SEEK_SET) != 0) return false;
#else
        if (qwOffset > static_cast<uint64_t>(INT64_MAX) ||
            fseeko(m_lpFile, static_cast<off_t>(qwOffset), SEEK_SET) != 0)
            return false;
#endif
        m_qwPos = qwOffset;
        return true;
    }
    bool Write(const void *lpData, size_t dwLength) {
#if defined(__GLIBC__)
        // The stream is ours alone: no need to lock it for every record.
        if (fwrite_unlocked(lpData, 1, dwLength, m_lpFile) != dwLength) return false;
#else
        if (std::fwrite(lpData, 1, dwLength, m_lpFile) != dwLength) return false;
#endif
        m_qwPos += dwLength;
        return true;
    }
    bool WriteZeros(uint64_t qwLength) {
        while (qwLength > 0) {
            const size_t dwBlock = qwLength < kZeroBlock ? static_cast<size_t>(qwLength) : kZeroBlock;
            if (!Write(g_abZeros, dwBlock)) return false;
            qwLength -= dwBlock;
        }
        return true;
    }

private:
    FILE *m_lpFile;
    uint64_t m_qwPos = 0;
};

}  // namespace
}  // namespace qmx560

extern "C" QMX560USB_API int ConvertHexToBin(const char *lpszHexFile, const char *lpszBinFile,
                                             unsigned int dwSkipAddr) try {
    QMX560_EXPORT_ENTRY;
    using namespace qmx560;
    if (lpszHexFile == nullptr || lpszBinFile == nullptr) return 0;

    FILE *lpHexFile = std::fopen(lpszHexFile, "rt");
    if (lpHexFile == nullptr) return 0;
    FILE *lpBinFile = std::fopen(lpszBinFile, "wb");
    if (lpBinFile == nullptr) {
        std::fclose(lpHexFile);
        return 0;
    }

    int nResult = 0;
    uint8_t *lpBuffer = nullptr;
    uint32_t nBufferLen = 0;
    // Addresses are held in 64 bits: a record may end exactly at the top of the
    // 4 GiB space, whose end address 32 bits cannot hold.
    uint32_t dwBase = 0;
    uint64_t dwLastAddr = dwSkipAddr;
    uint64_t dwWriteAddr = 0;

    auto *lpBlocks = static_cast<unsigned char *>(std::malloc(kInputBlock + kOutputBlock));
    if (lpBlocks != nullptr &&
        std::setvbuf(lpBinFile, reinterpret_cast<char *>(lpBlocks + kInputBlock), _IOFBF, kOutputBlock) == 0) {
        HexInput in(lpHexFile, lpBlocks);
        BinOutput out(lpBinFile);
        for (;;) {
            const int c = in.Next();
            if (c == EOF || c == kDosEndOfFile) {
                nResult = 1;
                break;
            }
            if (c != ':') {
                if (in.SkipBlankLine(c)) continue;
                break;  // neither a record nor a blank line
            }
            uint32_t nCount, dwAddress, nType;
            if (!in.Field(2, &nCount) || !in.Field(4, &dwAddress) || !in.Field(2, &nType)) break;

            if (nType == kTypeData) {
                const uint64_t qwAddress = uint64_t{dwBase} + dwAddress;
                // A record that would reach past 4 GiB has no place in the image.
                if (qwAddress + (nCount != 0 ? nCount : 1) > kAddressSpace) break;
                if (!QMX560_ASSERT(nBufferLen == 0 || lpBuffer != ((void *)0))) break;
                if (nBufferLen < nCount) {
                    std::free(lpBuffer);
                    nBufferLen = 0;
                    lpBuffer = static_cast<uint8_t *>(std::malloc(nCount));
                    if (lpBuffer == nullptr) break;
                    nBufferLen = nCount;
                }
                if (!in.Bytes(lpBuffer, nCount)) break;

                if (qwAddress + nCount > dwSkipAddr) {
                    // A record that starts below the start address keeps only its tail.
                    const uint32_t nDropped = qwAddress < dwSkipAddr ? static_cast<uint32_t>(dwSkipAddr - qwAddress) : 0;
                    const uint32_t nPart = nCount - nDropped;
                    dwWriteAddr = qwAddress + nDropped;
                    if (!QMX560_ASSERT(dwLastAddr >= dwSkipAddr)) break;
                    if (dwLastAddr < dwWriteAddr) {
                        if (!out.SeekTo(dwLastAddr - dwSkipAddr) || !out.WriteZeros(dwWriteAddr - dwLastAddr)) break;
                        dwLastAddr = dwWriteAddr;
                    }
                    if (!QMX560_ASSERT(dwLastAddr >= dwWriteAddr)) break;
                    if (!out.SeekTo(dwWriteAddr - dwSkipAddr)) break;
#if defined(QMX560_DEBUG_ASSERTS)
                    // Asking the stream costs a system call a record, so only debug builds do.
                    if (dwWriteAddr - dwSkipAddr <= static_cast<uint64_t>(LONG_MAX) &&
                        !QMX560_ASSERT(ftell(lpBinFile) == (long)(dwWriteAddr - dwSkipAddr)))
                        break;
#endif
                    if (!out.Write(lpBuffer + nDropped, nPart)) break;
                    if (dwWriteAddr + nPart > dwLastAddr) dwLastAddr = dwWriteAddr + nPart;
                }
            } else if (nType == kTypeSegment) {
                uint32_t dwSegment;
                if (!in.Field(4, &dwSegment)) break;
                dwBase = dwSegment << 4;
            } else if (nType == kTypeUpper) {
                uint32_t dwUpper;
                if (!in.Field(4, &dwUpper)) break;
                dwBase = (dwUpper << 16) + dwAddress;
            }
            in.SkipLine();
            if (nType == kTypeEnd) {
                nResult = 1;
                break;
            }
        }
        if (in.ReadFailed()) nResult = 0;
    }

    if (std::fclose(lpBinFile) != 0) nResult = 0;
    std::fclose(lpHexFile);
    std::free(lpBlocks);
    std::free(lpBuffer);
    // No partial binary remains after a failure.
    if (nResult == 0) platform::Files().Delete(lpszBinFile);
    return nResult;
} QMX560_BOUNDARY_QUIET(0)
