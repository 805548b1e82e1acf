// qmx560_usb_hex.cpp - ConvertHexToBin: an Intel HEX file to a flat binary image
// whose offset 0 stands for the caller's start address. Data below the start
// address is dropped, gaps are zero bytes, records may come in any order (the
// later one wins), type 02 (segment × 16) and type 04 (upper × 65536) set the base
// address, the last of either holding, every other type but 00 and 01 is skipped.
// Blank lines are skipped; the end of the input, a type-01 record or a DOS
// end-of-file mark (0x1A) ends the conversion. One pass over the input; the output
// is written in place as it goes. A record that lies whole in the input block with
// hexadecimal digits only, as converters write them, is read eight digits at a time;
// any other goes character by character: both read the same fields.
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
// validated and count as 0; a line feed carries kLineEnd, which no digit has, and
// every character that is no digit carries kNotDigit (which only the reading of
// whole records looks at).
constexpr uint16_t kLineEnd = 0x100;
constexpr uint16_t kNotDigit = 0x200;
struct DigitTable {
    uint16_t anValue[256];
    constexpr DigitTable() : anValue() {
        for (int c = 0; c < 256; ++c) anValue[c] = kNotDigit;
        for (int c = '0'; c <= '9'; ++c) anValue[c] = static_cast<uint16_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) anValue[c] = static_cast<uint16_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) anValue[c] = static_cast<uint16_t>(c - 'a' + 10);
        anValue[static_cast<unsigned char>('\n')] = kLineEnd | kNotDigit;
    }
};
constexpr DigitTable kDigits;

// Eight characters as one number, the first in the lowest byte.
inline uint64_t Load8(const unsigned char *p) {
    uint64_t q = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&q, p, sizeof q);
#else
    for (int i = 7; i >= 0; --i) q = (q << 8) | p[i];
#endif
    return q;
}

// The four bytes of Decode8 to p, the lowest first.
inline void Store4(uint8_t *p, uint32_t dw) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &dw, sizeof dw);
#else
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(dw >> (8 * k));
#endif
}

// Whether all eight characters of q (see Load8) are hexadecimal digits: each byte
// below 0x80, then in '0'..'9' or, with bit 5 set, in 'a'..'f'. No byte's sum
// carries into the next.
inline bool HexDigits8(uint64_t q) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    if ((q & kHigh) != 0) return false;
    const uint64_t qLower = q | (kOnes * 0x20);
    const uint64_t qDigit = (q + kOnes * (0x80 - '0')) & ~(q + kOnes * (0x80 - '9' - 1));
    const uint64_t qLetter = (qLower + kOnes * (0x80 - 'a')) & ~(qLower + kOnes * (0x80 - 'f' - 1));
    return ((qDigit | qLetter) & kHigh) == kHigh;
}

// The four bytes that eight hexadecimal digits (HexDigits8) stand for, the first in
// the lowest byte: each digit's value is its low four bits, plus 9 for a letter.
inline uint32_t Decode8(uint64_t q) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t n = (q & (kOnes * 0x0F)) + 9 * ((q >> 6) & kOnes);
    n = ((n << 4) | (n >> 8)) & 0x00FF00FF00FF00FFull;  // byte 2k: digit 2k, then digit 2k + 1
    n = (n | (n >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(n | (n >> 16));
}

// Sixteen characters at a time where the compiler has vector types (GCC, Clang) and
// the processor vector registers for them (x86-64 always; a 32-bit x86 build only
// with SSE2, else the eight-digit reading serves).
#if defined(__GNUC__) && (defined(__SSE2__) || defined(__ARM_NEON))
#define QMX560_HEX_VECTORS 1
#endif
#if defined(QMX560_HEX_VECTORS)
typedef unsigned char Chars16 __attribute__((vector_size(16)));
typedef signed char SignedChars16 __attribute__((vector_size(16)));
typedef unsigned short Units8 __attribute__((vector_size(16)));
typedef unsigned char Bytes8 __attribute__((vector_size(8)));

// The eight bytes that sixteen characters stand for, to lpData, as if each were a
// hexadecimal digit; what is returned has a bit set where one is not. As unsigned
// bytes a digit's c - '0' is 0 to 9 and a letter's (c | 0x20) - 'a' 0 to 5 (anything
// below wraps above); moved by 0x80, just those are the lowest signed bytes. A
// digit's value is the lower of the two, the letter's taken + 10.
inline Chars16 Decode16(const unsigned char *p, uint8_t *lpData) {
    Chars16 c;
    std::memcpy(&c, p, sizeof c);
    const Chars16 d = c - '0';
    const Chars16 l = (c | 0x20) - 'a';
    const SignedChars16 sd = (SignedChars16)(d + 0x80), sl = (SignedChars16)(l + 0x80);
    const Chars16 bad = ~(Chars16)((sd < -128 + 10) | (sl < -128 + 6));
    const Chars16 l10 = l + 10;
    const Chars16 n = d < l10 ? d : l10;
    Units8 u;
    std::memcpy(&u, &n, sizeof u);  // each unit: one digit in its low byte, the next in its high byte
    const Units8 pairs = ((u & 0xFF) << 4) | (u >> 8);
    const Bytes8 b = __builtin_convertvector(pairs, Bytes8);
    std::memcpy(lpData, &b, sizeof b);
    return bad;
}

// Whether no bit of v is set.
inline bool None(Chars16 v) {
    uint64_t aq[2];
    std::memcpy(aq, &v, sizeof v);
    return (aq[0] | aq[1]) == 0;
}
#endif

// A record's fields as read.
struct HexRecord {
    uint32_t nCount = 0, dwAddress = 0, nType = 0;
    uint32_t dwValue = 0;  // the 4 digits after the type of a type-02 or type-04 record
    uint8_t abData[255];   // a data record's bytes (whole records only)
};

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
                lpBytes[i] = static_cast<uint8_t>(((nHigh & 0xF) << 4) | (nLow & 0xF));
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

    // A record that lies whole in the block from the current character on: ":", its
    // fields in hexadecimal digits only, then anything up to and including a line
    // feed. Head() reads its count, address and type into *lpRecord; Whole() then its
    // further fields (a data record's bytes to lpData, which holds 255) and consumes
    // it. Either is false, with nothing consumed, for anything else: Next() and the
    // rest read that.
    bool Head(HexRecord *lpRecord) const {
        const unsigned char *p = m_lpPos;
        if (m_lpEnd - p < 10 || p[0] != ':') return false;
        const uint64_t qHead = Load8(p + 1);
        if (!HexDigits8(qHead)) return false;
        const uint32_t dwHead = Decode8(qHead);
        lpRecord->nCount = dwHead & 0xFF;
        lpRecord->dwAddress = (dwHead >> 8 & 0xFF) << 8 | (dwHead >> 16 & 0xFF);
        lpRecord->nType = dwHead >> 24;
        return true;
    }
    bool Whole(HexRecord *lpRecord, uint8_t *lpData) {
        const uint32_t nType = lpRecord->nType;
        const size_t nDigits = nType == kTypeData ? 2 * size_t{lpRecord->nCount}
                               : nType == kTypeSegment || nType == kTypeUpper ? 4 : 0;
        if (static_cast<size_t>(m_lpEnd - m_lpPos) < 9 + nDigits + 1) return false;
        const unsigned char *q = m_lpPos + 9;
        if (nType == kTypeData) {
            if (!DecodeData(q, nDigits, lpData)) return false;
        } else if (nDigits == 4) {
            uint32_t dwValue = 0;
            for (size_t i = 0; i < 4; ++i) {
                const uint32_t nDigit = kDigits.anValue[q[i]];
                if ((nDigit & kNotDigit) != 0) return false;
                dwValue = (dwValue << 4) | nDigit;
            }
            lpRecord->dwValue = dwValue;
        }
        const unsigned char *lpNext = AfterLine(q + nDigits);
        if (lpNext == nullptr) return false;
        m_lpPos = lpNext;
        return true;
    }

    // Whole data records that follow one another in address order from qwAt on, read
    // to lpData while nRoom bytes hold them, up to the first record that is not one
    // (which stays unread); *pnBytes receives the bytes read. dwBase is the base
    // address they are placed with. False when not even one record was read.
    bool DataRun(uint32_t dwBase, uint64_t qwAt, uint8_t *lpData, size_t nRoom, size_t *pnBytes) {
        const unsigned char *lpStart = m_lpPos;
        size_t nDone = 0;
        for (;;) {
            const unsigned char *p = m_lpPos;
            if (m_lpEnd - p < 10 || p[0] != ':') break;
            const uint64_t qHead = Load8(p + 1);
            if (!HexDigits8(qHead)) break;
            const uint32_t dwHead = Decode8(qHead);
            const uint32_t nCount = dwHead & 0xFF;
            const uint32_t dwAddress = (dwHead >> 8 & 0xFF) << 8 | (dwHead >> 16 & 0xFF);
            if ((dwHead >> 24) != kTypeData || uint64_t{dwBase} + dwAddress != qwAt + nDone || nCount > nRoom - nDone ||
                qwAt + nDone + (nCount != 0 ? nCount : 1) > kAddressSpace ||
                static_cast<size_t>(m_lpEnd - p) < 9 + 2 * size_t{nCount} + 1 ||
                !DecodeData(p + 9, 2 * size_t{nCount}, lpData + nDone))
                break;
            const unsigned char *lpNext = AfterLine(p + 9 + 2 * size_t{nCount});
            if (lpNext == nullptr) break;
            m_lpPos = lpNext;
            nDone += nCount;
        }
        *pnBytes = nDone;
        return m_lpPos != lpStart;  // an empty record read counts too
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
    // nDigits digits from q (all in the block) to their bytes at lpData; false when
    // one of them is no hexadecimal digit.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    static bool DecodeData(const unsigned char *q, size_t nDigits, uint8_t *lpData) {
        size_t i = 0;
#if defined(QMX560_HEX_VECTORS)
        Chars16 bad = {};
        for (; i + 16 <= nDigits; i += 16) bad |= Decode16(q + i, lpData + i / 2);
        if (!None(bad)) return false;
#endif
        for (; i + 8 <= nDigits; i += 8) {
            const uint64_t qDigits = Load8(q + i);
            if (!HexDigits8(qDigits)) return false;
            Store4(lpData + i / 2, Decode8(qDigits));
        }
        for (; i < nDigits; i += 2) {
            const uint32_t nHigh = kDigits.anValue[q[i]], nLow = kDigits.anValue[q[i + 1]];
            if (((nHigh | nLow) & kNotDigit) != 0) return false;
            lpData[i / 2] = static_cast<uint8_t>((nHigh << 4) | nLow);
        }
        return true;
    }

    // After the fields of a record that ends at lpRest: the checksum and whatever
    // follows it, up to the first line feed, mostly within the next four characters
    // (the checksum, a carriage return). The character after that line feed, or null
    // when the block holds none.
    const unsigned char *AfterLine(const unsigned char *lpRest) const {
        const size_t nRest = static_cast<size_t>(m_lpEnd - lpRest);
        if (nRest >= 4) {
            if (lpRest[0] == '\n') return lpRest + 1;
            if (lpRest[1] == '\n') return lpRest + 2;
            if (lpRest[2] == '\n') return lpRest + 3;
            if (lpRest[3] == '\n') return lpRest + 4;
        } else {
            for (size_t k = 0; k < nRest; ++k)
                if (lpRest[k] == '\n') return lpRest + k + 1;
        }
        const void *lpLineFeed = nRest > 4 ? std::memchr(lpRest + 4, '\n', nRest - 4) : nullptr;
        return lpLineFeed != nullptr ? static_cast<const unsigned char *>(lpLineFeed) + 1 : nullptr;
    }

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

// The binary file, written through a block of our own (the stream itself is
// unbuffered), with its position known so that writes in address order never seek.
class BinOutput {
public:
    BinOutput(FILE *lpFile, unsigned char *lpBlock) : m_lpFile(lpFile), m_lpBlock(lpBlock) {}

    bool SeekTo(uint64_t qwOffset) {
        if (qwOffset == m_qwPos) return true;
        if (!Flush()) return false;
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
        const auto *p = static_cast<const unsigned char *>(lpData);
        m_qwPos += dwLength;
        while (dwLength > 0) {
            if (m_nHeld == kOutputBlock && !Flush()) return false;
            const size_t nTake = dwLength < kOutputBlock - m_nHeld ? dwLength : kOutputBlock - m_nHeld;
            std::memcpy(m_lpBlock + m_nHeld, p, nTake);
            m_nHeld += nTake;
            p += nTake;
            dwLength -= nTake;
        }
        return true;
    }
    // Where nLength bytes for qwOffset can be put in the block, when that is where the
    // output stands and the block has room for them (Commit then takes them); null
    // otherwise.
    uint8_t *Room(uint64_t qwOffset, size_t nLength) {
        return qwOffset == m_qwPos && nLength <= kOutputBlock - m_nHeld ? m_lpBlock + m_nHeld : nullptr;
    }
    size_t RoomLeft() const { return kOutputBlock - m_nHeld; }
    size_t Held() const { return m_nHeld; }
    void Commit(size_t nLength) {
        m_nHeld += nLength;
        m_qwPos += nLength;
    }
    bool WriteZeros(uint64_t qwLength) {
        while (qwLength > 0) {
            const size_t dwBlock = qwLength < kZeroBlock ? static_cast<size_t>(qwLength) : kZeroBlock;
            if (!Write(g_abZeros, dwBlock)) return false;
            qwLength -= dwBlock;
        }
        return true;
    }
    // What the block holds, to the stream.
    bool Flush() {
        if (m_nHeld == 0) return true;
#if defined(__GLIBC__)
        // The stream is ours alone: no need to lock it.
        const bool bOk = fwrite_unlocked(m_lpBlock, 1, m_nHeld, m_lpFile) == m_nHeld;
#else
        const bool bOk = std::fwrite(m_lpBlock, 1, m_nHeld, m_lpFile) == m_nHeld;
#endif
        m_nHeld = 0;
        return bOk;
    }

private:
    FILE *m_lpFile;
    unsigned char *m_lpBlock;  // kOutputBlock bytes
    size_t m_nHeld = 0;        // bytes in the block, to go before m_qwPos
    uint64_t m_qwPos = 0;      // where the next byte goes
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
    if (lpBlocks != nullptr && std::setvbuf(lpBinFile, nullptr, _IONBF, 0) == 0) {
        HexInput in(lpHexFile, lpBlocks);
        BinOutput out(lpBinFile, lpBlocks + kInputBlock);
        // A data record's bytes to their place in the image; false on a write error.
        auto place = [&](uint64_t qwAddress, const uint8_t *lpData, uint32_t nCount) {
            if (qwAddress + nCount <= dwSkipAddr) return true;
            // A record that starts below the start address keeps only its tail.
            const uint32_t nDropped = qwAddress < dwSkipAddr ? static_cast<uint32_t>(dwSkipAddr - qwAddress) : 0;
            const uint32_t nPart = nCount - nDropped;
            dwWriteAddr = qwAddress + nDropped;
            if (!QMX560_ASSERT(dwLastAddr >= dwSkipAddr)) return false;
            if (dwLastAddr < dwWriteAddr) {
                if (!out.SeekTo(dwLastAddr - dwSkipAddr) || !out.WriteZeros(dwWriteAddr - dwLastAddr)) return false;
                dwLastAddr = dwWriteAddr;
            }
            if (!QMX560_ASSERT(dwLastAddr >= dwWriteAddr)) return false;
            if (!out.SeekTo(dwWriteAddr - dwSkipAddr)) return false;
#if defined(QMX560_DEBUG_ASSERTS)
            // Asking the stream costs a system call a record, so only debug builds do;
            // the stream stands behind what the output's block still holds.
            if (dwWriteAddr - dwSkipAddr <= static_cast<uint64_t>(LONG_MAX) &&
                !QMX560_ASSERT(ftell(lpBinFile) + (long)out.Held() == (long)(dwWriteAddr - dwSkipAddr)))
                return false;
#endif
            if (!out.Write(lpData + nDropped, nPart)) return false;
            if (dwWriteAddr + nPart > dwLastAddr) dwLastAddr = dwWriteAddr + nPart;
            return true;
        };
        HexRecord record;
        for (;;) {
            if (in.Head(&record)) {
                uint8_t *lpInto = record.abData;
                const uint64_t qwAddress = uint64_t{dwBase} + record.dwAddress;
                if (record.nType == kTypeData) {
                    // A record that would reach past 4 GiB has no place in the image.
                    if (qwAddress + (record.nCount != 0 ? record.nCount : 1) > kAddressSpace) break;
#if !defined(QMX560_DEBUG_ASSERTS)
                    // The usual record, right behind the one before where the output
                    // stands, is read straight into the output's block.
                    uint8_t *lpRoom = qwAddress == dwLastAddr && qwAddress >= dwSkipAddr
                                          ? out.Room(qwAddress - dwSkipAddr, record.nCount)
                                          : nullptr;
                    if (lpRoom != nullptr) lpInto = lpRoom;
#endif
                }
                size_t nRun = 0;
                if (lpInto != record.abData && in.DataRun(dwBase, qwAddress, lpInto, out.RoomLeft(), &nRun)) {
                    // It and the records in address order behind it, while the block had room.
                    out.Commit(nRun);
                    dwLastAddr += nRun;
                    continue;
                }
                if (in.Whole(&record, lpInto)) {
                    if (record.nType == kTypeData) {
                        if (lpInto != record.abData) {
                            out.Commit(record.nCount);
                            dwLastAddr += record.nCount;
                        } else if (!place(qwAddress, record.abData, record.nCount)) {
                            break;
                        }
                    } else if (record.nType == kTypeSegment) {
                        dwBase = record.dwValue << 4;
                    } else if (record.nType == kTypeUpper) {
                        dwBase = (record.dwValue << 16) + record.dwAddress;
                    } else if (record.nType == kTypeEnd) {
                        nResult = 1;
                        break;
                    }
                    continue;
                }
            }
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
                if (!place(qwAddress, lpBuffer, nCount)) break;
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
        if (!out.Flush()) nResult = 0;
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
