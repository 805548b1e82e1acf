// fat16_test_util.cpp - helpers of the FAT16 volume tests (see fat16_test_util.h).
#include "fat16_test_util.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qmx560::sim::test {

// Builds directory records, moves file contents in and out of a Fat16Volume and gives each test a
// temporary directory for its images. Records puts a short name, padded with spaces or cut to 11
// bytes, behind its long-name slots; PutFile creates the entry from them and streams the data, and
// GetFile reads it back. Both stop at the first non-zero code and return it. Mdir has an outside
// tool list an image, as a second opinion on the volume code.
std::vector<uint8_t> ShortName(const std::string &s11) {
    std::vector<uint8_t> v(11, ' ');
    for (size_t i = 0; i < s11.size() && i < 11; ++i) v[i] = static_cast<uint8_t>(s11[i]);
    return v;
}

// The long-name slots come first and the short entry last, 32 bytes each. An empty long name gives
// the short entry alone.
std::vector<uint8_t> Records(const std::u16string &sLong, const std::string &s11) {
    // Rounds up to 13 units a slot: 13 units take one slot, 14 take two.
    const size_t nLong = sLong.empty() ? 0 : (sLong.size() + 12) / 13;
    std::vector<uint8_t> r((nLong + 1) * 32, 0);
    uint8_t *e = r.data() + nLong * 32;
    const std::vector<uint8_t> name = ShortName(s11);
    std::memcpy(e, name.data(), 11);
    e[11] = 0x20;
    // Counted in 10 ms steps, this adds one second to the creation time.
    e[13] = 100;
    // Little-endian 0x6B20 is 13 << 11 | 25 << 5, with the seconds 0.
    e[14] = 0x20, e[15] = 0x6B;  // 13:25:00
    e[16] = 0x96, e[17] = 0x5B;  // 2025-12-22
    e[18] = 0x96, e[19] = 0x5B;
    e[22] = 0x20, e[23] = 0x6B;
    e[24] = 0x96, e[25] = 0x5B;
    // Taken after the short name is in place, since each long slot must carry the checksum of
    // exactly those 11 bytes.
    const uint8_t bSum = Fat16NameChecksum(e);
    // The gaps skip the attribute, type and checksum bytes at 11 to 13 and the cluster field at
    // 26.
    static const int aOff[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t nSeq = 1; nSeq <= nLong; ++nSeq) {
        // The parts are stored in reverse, so part 1 sits right before the short entry.
        uint8_t *l = r.data() + (nLong - nSeq) * 32;
        l[0] = static_cast<uint8_t>(nSeq | (nSeq == nLong ? 0x40 : 0));
        l[11] = 0x0F;
        l[13] = bSum;
        for (int k = 0; k < 13; ++k) {
            const size_t u = (nSeq - 1) * 13 + static_cast<size_t>(k);
            // One zero unit ends the name and 0xFFFF fills the rest; a name of exactly 13 units
            // has neither.
            const uint16_t w = u < sLong.size() ? sLong[u] : (u == sLong.size() ? 0 : 0xFFFF);
            l[aOff[k]] = static_cast<uint8_t>(w);
            l[aOff[k] + 1] = static_cast<uint8_t>(w >> 8);
        }
    }
    return r;
}

std::string Utf8(const std::u16string &s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // Joins a surrogate pair and steps over its second half: D83D DE00 becomes U+1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else if (c < 0x800) {
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            r += static_cast<char>(0xE0 | (c >> 12));
            r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            r += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            r += static_cast<char>(0xF0 | (c >> 18));
            r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            r += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return r;
}

int PutFile(Fat16Volume &v, uint32_t dwDir, const std::vector<uint8_t> &records, const std::vector<uint8_t> &data,
            uint32_t *pnIndex) {
    uint32_t nIndex = 0;
    // The true size is given here, because the blocks written below are padded.
    if (int n = v.CreateFile(dwDir, records.data(), records.size() / 32, static_cast<uint32_t>(data.size()), &nIndex)) return n;
    if (pnIndex) *pnIndex = nIndex;
    for (size_t nPos = 0; nPos < data.size(); nPos += 16384) {
        const size_t nTake = std::min<size_t>(16384, data.size() - nPos);
        std::vector<uint8_t> block(data.begin() + static_cast<std::ptrdiff_t>(nPos),
                                   data.begin() + static_cast<std::ptrdiff_t>(nPos + nTake));
        // Only the last block can need padding: 5000 bytes become 5120. Empty data skips the loop
        // and goes straight to EndWrite.
        block.resize((nTake + 511) / 512 * 512, 0xA5);  // padding as on the wire
        if (int n = v.WriteData(block.data(), block.size())) return n;
    }
    return v.EndWrite();
}

int GetFile(Fat16Volume &v, uint32_t dwDir, uint32_t nIndex, std::vector<uint8_t> *pData) {
    pData->clear();
    if (int n = v.OpenRead(dwDir, nIndex)) return n;
    uint8_t ab[16384];
    for (;;) {
        size_t nRead = 0;
        if (int n = v.ReadData(ab, sizeof ab, &nRead)) return n;
        // Success with no bytes read marks the end of the file.
        if (nRead == 0) return kFatOk;
        pData->insert(pData->end(), ab, ab + nRead);
    }
}

void Fat16Test::SetUp() {
    char szTemplate[] = "/tmp/qmx560-fat16-XXXXXX";
    // mkdtemp writes the chosen name into its argument, so the template must be a writable array.
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    m_sDir = szTemplate;
    m_bTools = HaveTool("mdir") && HaveTool("mcopy") && HaveTool("mmd") && HaveTool("fsck.fat");
}

void Fat16Test::TearDown() {
    // With an error code argument a failed removal does not throw.
    std::error_code ec;
    std::filesystem::remove_all(m_sDir, ec);
}

std::unique_ptr<Fat16Volume> Fat16Test::OpenImage(const char *lpszName, uint64_t qwSize) {
    int nCode = -1;
    auto v = Fat16Volume::Open(Path(lpszName), qwSize, "QMX560", &nCode);
    // ASSERT macros need a void function, so a failed open is only noted here and the caller must
    // check the pointer.
    EXPECT_EQ(nCode, kFatOk);
    return v;
}

void Fat16Test::ExpectFsckClean(const std::string &sImage) { qmx560::test::ExpectFsckClean(sImage); }

std::string Fat16Test::Mdir(const std::string &sImage, const std::string &sDir) {
    const ToolResult r = RunTool("mdir -i " + Quote(sImage) + " " + Quote(sDir));
    EXPECT_EQ(r.nStatus, 0) << r.sOutput;
    return r.sOutput;
}

}  // namespace qmx560::sim::test
