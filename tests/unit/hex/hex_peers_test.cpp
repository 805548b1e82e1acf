// hex_peers_test.cpp - ConvertHexToBin against three other Intel HEX converters on
// the same files: objcopy (binutils), srec_cat (srecord) and hex2bin.py
// (python3-intelhex). Images from one byte to 32 MiB, gaps, type-02 and type-04
// segments (objcopy's own files below and above 1 MiB), descending and overlapping
// records, start addresses below, at, inside and above the data. Where a tool's output starts elsewhere (objcopy starts at the lowest
// address), the comparison moves it to the start address; docs/hex-conversion.md
// lists where the tools and this converter differ. A missing tool skips its test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hex_test_files.h"
#include "qmx560usb.h"

namespace qmx560::test {
namespace {

constexpr size_t kMiB = 1024 * 1024;
const char kHex2Bin[] = "/usr/share/python3-intelhex/hex2bin.py";

std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
std::string HexText(uint32_t dw) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%X", dw);
    return sz;
}
int Shell(const std::string &sCommand) { return std::system((sCommand + " >/dev/null 2>&1").c_str()); }
bool HaveTool(const char *lpszName) { return Shell(std::string("command -v ") + lpszName) == 0; }
bool HaveHex2Bin() { return Exists(kHex2Bin) && Shell("/usr/bin/python3 -c 'import intelhex'") == 0; }

// One HEX input with the address range its data covers.
struct HexInput {
    std::string sName;
    std::string sPath;
    uint32_t dwLow, dwHigh;  // lowest address, one past the highest
};

// The start addresses tried on an input: below, at, inside and above its data.
std::vector<uint32_t> Starts(const HexInput &in) {
    std::vector<uint32_t> starts = {in.dwLow, in.dwLow + (in.dwHigh - in.dwLow) / 2, in.dwHigh + 10};
    if (in.dwLow > 0) starts.push_back(0);
    if (in.dwLow >= 5) starts.push_back(in.dwLow - 5);
    if (in.dwHigh - in.dwLow > 1) starts.push_back(in.dwHigh - 1);
    return starts;
}

class HexPeers : public ::testing::Test {
protected:
    ScratchDir m_dir;

    // A contiguous image as objcopy writes it from a binary file, at dwAt: below 1 MiB
    // its segments are type-02 records, from 1 MiB on type-04 records.
    HexInput ObjcopyImage(const std::string &sName, size_t nLength, uint32_t dwAt) {
        const std::string sBin = m_dir.Path(sName + ".img"), sHex = m_dir.Path(sName + ".hex");
        WriteFile(sBin, Random(nLength, static_cast<uint32_t>(nLength)));
        const int nStatus = Shell("objcopy -I binary -O ihex --change-addresses " + HexText(dwAt) + " " + Quote(sBin) +
                                  " " + Quote(sHex));
        EXPECT_EQ(nStatus, 0) << "objcopy could not make " << sName;
        return {sName, sHex, dwAt, dwAt + static_cast<uint32_t>(nLength)};
    }
    // A contiguous image in records of nPerRecord bytes, with type-04 segments.
    HexInput Image(const std::string &sName, size_t nLength, uint32_t dwAt, size_t nPerRecord = 16) {
        WriteFile(m_dir.Path(sName + ".hex"), Segment(dwAt, Random(nLength, dwAt), nPerRecord) + End());
        return {sName, m_dir.Path(sName + ".hex"), dwAt, dwAt + static_cast<uint32_t>(nLength)};
    }
    // Separate runs of data with gaps between them, across 64 KiB segments.
    HexInput Gapped() {
        std::string s = Segment(0x0100, Random(300, 1)) + Segment(0x1FFF0, Random(70000, 2), 32) +
                        Segment(0x123456, Random(17, 3), 255) + End();
        WriteFile(m_dir.Path("gapped.hex"), s);
        return {"gapped", m_dir.Path("gapped.hex"), 0x0100, 0x123456 + 17};
    }
    // Records in descending address order, the later ones overwriting part of earlier ones.
    HexInput Overlapping() {
        std::string s = Segment(0x30000, Random(100, 4)) + Segment(0x10000, Random(0x20010, 5), 32) +
                        Segment(0x20008, Random(24, 6), 8) + End();
        WriteFile(m_dir.Path("overlap.hex"), s);
        return {"overlap", m_dir.Path("overlap.hex"), 0x10000, 0x30000 + 100};
    }
    std::vector<HexInput> Common() {
        std::vector<HexInput> inputs = {Image("one", 1, 0), Image("record255", 255, 0x10, 255),
                                        Image("seg64k", 0x10000, 0), Image("odd", 0x10011, 0x12345, 32), Gapped()};
        if (HaveTool("objcopy")) {
            inputs.push_back(ObjcopyImage("objcopy1", 1, 0));
            inputs.push_back(ObjcopyImage("objcopy64k1", 0x10001, 0));           // type 02 past the first segment
            inputs.push_back(ObjcopyImage("objcopyAcross1m", kMiB + 17, 0x80));  // type 02, then type 04 at 1 MiB
            inputs.push_back(ObjcopyImage("objcopy1m", kMiB, 0x1234567));        // type 04 only
        }
        return inputs;
    }

    Bytes Ours(const HexInput &in, uint32_t dwStart) {
        const std::string sOut = m_dir.Path("ours.bin");
        EXPECT_EQ(ConvertHexToBin(in.sPath.c_str(), sOut.c_str(), dwStart), 1);
        return ReadFile(sOut).value_or(Bytes{});
    }
    std::optional<Bytes> Tool(const std::string &sCommand, const std::string &sOut) {
        std::remove(sOut.c_str());
        if (Shell(sCommand) != 0) return std::nullopt;
        return ReadFile(sOut);
    }
    static void ExpectSame(const Bytes &ours, const std::optional<Bytes> &theirs, const std::string &sWhat) {
        ASSERT_TRUE(theirs.has_value()) << sWhat << ": the tool failed";
        ASSERT_EQ(ours.size(), theirs->size()) << sWhat;
        EXPECT_TRUE(ours == *theirs) << sWhat << ": contents differ";
    }

    // srec_cat placed at the start address: crop to it, shift it to offset 0.
    void CompareSrecCat(const HexInput &in, bool bMultiple = false) {
        const std::string sOut = m_dir.Path("srec.bin");
        for (uint32_t dwStart : Starts(in)) {
            const std::string sWhat = in.sName + " from " + HexText(dwStart);
            const auto theirs = Tool(std::string("srec_cat ") + (bMultiple ? "-multiple " : "") + Quote(in.sPath) +
                                         " -intel -crop " + HexText(dwStart) + " -offset -" + HexText(dwStart) + " -o " +
                                         Quote(sOut) + " -binary",
                                     sOut);
            ExpectSame(Ours(in, dwStart), theirs, sWhat);
        }
    }
    // objcopy starts its output at the lowest address; ours is that output moved to
    // the start address (zeros in front, or its head dropped).
    void CompareObjcopy(const HexInput &in) {
        const std::string sOut = m_dir.Path("objcopy.bin");
        const auto theirs = Tool("objcopy -I ihex -O binary " + Quote(in.sPath) + " " + Quote(sOut), sOut);
        ASSERT_TRUE(theirs.has_value()) << in.sName << ": objcopy failed";
        for (uint32_t dwStart : Starts(in)) {
            Bytes moved;
            if (dwStart <= in.dwLow)
                moved = Zeros(in.dwLow - dwStart) + *theirs;
            else if (dwStart < in.dwHigh)
                moved.assign(theirs->begin() + (dwStart - in.dwLow), theirs->end());
            ExpectSame(Ours(in, dwStart), moved, in.sName + " from " + HexText(dwStart));
        }
    }
    // hex2bin.py from the start address with zero padding; a start at or above the
    // end of the data is left out (the tool writes a wrong-sized file there).
    void CompareHex2Bin(const HexInput &in) {
        const std::string sOut = m_dir.Path("hex2bin.bin");
        for (uint32_t dwStart : Starts(in)) {
            if (dwStart >= in.dwHigh) continue;
            const auto theirs = Tool(std::string("/usr/bin/python3 ") + kHex2Bin + " -p 00 -r " +
                                         HexText(dwStart).substr(2) + ": " + Quote(in.sPath) + " " + Quote(sOut),
                                     sOut);
            ExpectSame(Ours(in, dwStart), theirs, in.sName + " from " + HexText(dwStart));
        }
    }
};

TEST_F(HexPeers, SameAsSrecCat) {
    if (!HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat (srecord) is not installed";
    for (const HexInput &in : Common()) CompareSrecCat(in);
}

TEST_F(HexPeers, SameAsObjcopy) {
    if (!HaveTool("objcopy")) GTEST_SKIP() << "objcopy (binutils) is not installed";
    for (const HexInput &in : Common()) CompareObjcopy(in);
}

TEST_F(HexPeers, SameAsHex2Bin) {
    if (!HaveHex2Bin()) GTEST_SKIP() << "hex2bin.py (python3-intelhex) is not installed";
    for (const HexInput &in : Common()) CompareHex2Bin(in);
}

// The later record wins an overlap here, in objcopy, and in srec_cat when it is told
// to accept overlaps; hex2bin.py refuses such a file.
TEST_F(HexPeers, OverlapsLikeObjcopyAndSrecCat) {
    const HexInput in = Overlapping();
    if (HaveTool("objcopy")) CompareObjcopy(in);
    if (HaveTool("srec_cat")) CompareSrecCat(in, true);
    if (!HaveTool("objcopy") && !HaveTool("srec_cat")) GTEST_SKIP() << "neither objcopy nor srec_cat is installed";
}

// The largest image, made by objcopy as the benchmark makes it: at address 0 (its
// first megabyte in type-02 segments) and at 16 MiB (type 04 throughout).
TEST_F(HexPeers, Image32MiB) {
    if (!HaveTool("objcopy")) GTEST_SKIP() << "objcopy (binutils) is not installed";
    for (uint32_t dwAt : {0u, 0x1000000u}) {
        const HexInput in = ObjcopyImage("big", 32 * kMiB, dwAt);
        const Bytes ours = Ours(in, in.dwLow);
        EXPECT_TRUE(ours == ReadFile(m_dir.Path("big.img")).value_or(Bytes{})) << "at " << HexText(dwAt);
        const std::string sOut = m_dir.Path("peer.bin");
        ExpectSame(ours, Tool("objcopy -I ihex -O binary " + Quote(in.sPath) + " " + Quote(sOut), sOut), "objcopy");
        if (HaveTool("srec_cat"))
            ExpectSame(ours,
                       Tool("srec_cat " + Quote(in.sPath) + " -intel -offset -" + HexText(in.dwLow) + " -o " +
                                Quote(sOut) + " -binary",
                            sOut),
                       "srec_cat");
    }
}

}  // namespace
}  // namespace qmx560::test
