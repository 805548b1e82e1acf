// hex_convert_test.cpp - ConvertHexToBin: a table of HEX inputs with their start
// address and the result and binary they must give (placement, gaps, order and
// overlaps, types 02 and 04, skipped types, blank lines, where the conversion ends,
// and untrusted input that must fail without leaving an output), then the
// file-level failures.
#include <gtest/gtest.h>

#include "hex_test_files.h"
#include "platform/host_files.h"
#include "qmx560usb.h"

namespace qmx560::test {
namespace {

struct HexCase {
    const char *lpszName;
    std::string sHex;
    uint32_t dwSkipAddr;
    std::optional<Bytes> expected;  // nothing: result 0 and no output file
};

void PrintTo(const HexCase &c, std::ostream *lpOut) { *lpOut << c.lpszName; }

std::string LongTail(size_t n) { return std::string(n, 'x'); }
// A data line without its line feed.
std::string Bare(const std::string &sLine) { return sLine.substr(0, sLine.size() - 1); }

const std::vector<HexCase> &Cases() {
    static const std::vector<HexCase> cases = {
        // Placement relative to the start address.
        {"GapBelowFirstRecordIsZeros", Data(0x0108, Ramp(16)) + End(), 0x100, Zeros(8) + Ramp(16)},
        {"RecordAcrossStartKeepsItsTail", Data(0x00F8, Ramp(16)) + End(), 0x100, Ramp(8, 9)},
        {"RecordEndingAtStartWritesNothing", Data(0x00F0, Ramp(16)) + End(), 0x100, Bytes{}},
        {"NoDataAtOrAboveStartGivesEmptyFile", Data(0x0000, Ramp(16)) + Data(0x0040, Ramp(16)) + End(), 0x1000, Bytes{}},
        {"GapBetweenRecordsIsZeros", Data(0x0000, Ramp(4)) + Data(0x0010, Ramp(4, 0x50)) + End(), 0,
         Ramp(4) + Zeros(12) + Ramp(4, 0x50)},
        {"GapAcrossManyFillBlocks", Data(0x0000, Ramp(2)) + Upper(0x0030) + Data(0x0003, Ramp(2, 7)) + End(), 0,
         Ramp(2) + Zeros(0x300001) + Ramp(2, 7)},
        // Order: descending equals ascending, the later record wins an overlap.
        {"DescendingOrder", Data(0x0110, Ramp(16, 0x40)) + Data(0x0100, Ramp(16)) + End(), 0x100,
         Ramp(16) + Ramp(16, 0x40)},
        {"OverlapLaterWins", Data(0x0000, Ramp(8)) + Data(0x0004, Bytes{0xAA, 0xBB}) + End(), 0,
         Bytes{1, 2, 3, 4, 0xAA, 0xBB, 7, 8}},
        // The gap after a record written out of order is filled from the end of the output.
        {"GapFillAfterLowerRecord", Data(0x0004, Ramp(4)) + Data(0x0000, Ramp(2, 0x80)) + Data(0x0010, Ramp(2, 0x90)) + End(),
         0, Ramp(2, 0x80) + Zeros(2) + Ramp(4) + Zeros(8) + Ramp(2, 0x90)},
        // Type 04 and the skipped types.
        {"Type04PlacesAbove64KiB", Upper(0x0001) + Data(0x0000, Ramp(4)) + End(), 0xFFF8, Zeros(8) + Ramp(4)},
        {"Type04AddsItsAddressField", Record(0x04, 0x0010, {0x00, 0x01}) + Data(0x0000, Ramp(4)) + End(), 0x10000,
         Zeros(16) + Ramp(4)},
        {"Types03And05AndOthersChangeNothing",
         Record(0x03, 0, {0, 0, 0x12, 0x34}) + Record(0x05, 0, {0, 0, 0x12, 0x34}) + Record(0x07, 0, {1}) +
             Data(0x0000, Ramp(4)) + End(),
         0, Ramp(4)},
        // Type 02 sets the base to segment × 16; the last of type 02 and type 04 holds.
        {"Type02PlacesAtSegmentTimes16", Record(0x02, 0, {0x10, 0x00}) + Data(0x0004, Ramp(4)) + End(), 0x10000,
         Zeros(4) + Ramp(4)},
        {"Type02OddSegment", Record(0x02, 0, {0x00, 0x21}) + Data(0x0000, Ramp(2)) + End(), 0x200, Zeros(0x10) + Ramp(2)},
        {"LastOfType02And04Holds",
         Upper(0x0002) + Record(0x02, 0, {0x10, 0x00}) + Data(0x0000, Ramp(2)) + Record(0x02, 0, {0x00, 0x00}) +
             Upper(0x0001) + Data(0x0002, Ramp(2, 9)) + End(),
         0x10000, Ramp(2) + Ramp(2, 9)},
        {"Type02WithoutSegmentDigitsFails", ":02000002\n" + Data(0x0000, Ramp(4)) + End(), 0, std::nullopt},
        // A zero-length data record still moves the end of the output up to its address.
        {"EmptyDataRecordExtendsOutput", Data(0x0000, Ramp(2)) + Data(0x0008, {}) + End(), 0, Ramp(2) + Zeros(6)},
        {"EmptyDataRecordInOrderThenAGap", Data(0x0000, Ramp(2)) + Data(0x0002, {}) + Data(0x0010, Ramp(2)) + End(), 0,
         Ramp(2) + Zeros(14) + Ramp(2)},
        // Text form: either letter case, CR LF, checksums and tails not checked.
        {"EitherLetterCase", ":04000000abCDeF0196\n" + End(), 0, Bytes{0xAB, 0xCD, 0xEF, 0x01}},
        {"CarriageReturns", ":0400000001020304F2\r\n:00000001FF\r\n", 0, Ramp(4)},
        {"WrongChecksumNotNoticed", ":040000000102030400\n" + End(), 0, Ramp(4)},
        {"OtherCharactersCountAsZero", ":04000000G1020304F2\n" + End(), 0, Bytes{0x01, 2, 3, 4}},
        // (Each after a first record, so that it is read where records are read whole.)
        {"OtherCharactersInTheHeaderCountAsZero", Data(0, Ramp(2)) + ":1G000200" + std::string(32, '1') + "FF\n" + End(), 0,
         Ramp(2) + Bytes(16, 0x11)},
        {"OtherCharacterLateInLongRecordIsZero",
         Data(0, Ramp(2)) + ":10000200" + std::string(29, '2') + "x22FF\n" + End(), 0,
         Ramp(2) + Bytes(14, 0x22) + Bytes{0x20, 0x22}},
        // Many records, their lines across the edges of the blocks the input is read in.
        {"ManyRecordsAcrossReadingBlocks", Segment(0x12340, Random(150001, 3), 37) + Segment(0x60000, Random(70000, 4), 255) + End(),
         0x12340, Random(150001, 3) + Zeros(0x60000 - 0x12340 - 150001) + Random(70000, 4)},
        {"LongTailAfterChecksumSkipped", Bare(Data(0, Ramp(4))) + LongTail(300000) + "\n" + Data(4, Ramp(4, 5)) + End(),
         0, Ramp(8)},
        {"FullRecordsOf255Bytes", Data(0x0000, Ramp(255)) + Data(0x00FF, Ramp(255, 0x20)) + End(), 0,
         Ramp(255) + Ramp(255, 0x20)},
        // Where the conversion ends.
        {"BlankLinesAreSkipped",
         "\n" + Data(0x0000, Ramp(4)) + "\n \t\r\n\r\n" + Data(0x0004, Ramp(4, 5)) + "  \n" + End(), 0, Ramp(8)},
        {"BlankLastLineWithoutLineFeed", Data(0x0000, Ramp(4)) + " \t", 0, Ramp(4)},
        {"DosEndOfFileMarkEndsConversion", Data(0x0000, Ramp(4)) + "\x1A" + Data(0x0004, Ramp(4)), 0, Ramp(4)},
        {"OtherFirstCharacterFails", Data(0x0000, Ramp(4)) + "# note\n" + Data(0x0004, Ramp(4)) + End(), 0, std::nullopt},
        {"IndentedRecordFails", Data(0x0000, Ramp(4)) + " " + Data(0x0004, Ramp(4)) + End(), 0, std::nullopt},
        {"BlankLineWithTextFails", Data(0x0000, Ramp(4)) + "  x\n" + End(), 0, std::nullopt},
        {"EndRecordEndsConversion", Data(0x0000, Ramp(4)) + End() + Data(0x0004, Ramp(4)), 0, Ramp(4)},
        {"EndRecordWithoutLineFeed", Data(0x0000, Ramp(4)) + Bare(End()), 0, Ramp(4)},
        {"NoEndRecord", Data(0x0000, Ramp(4)), 0, Ramp(4)},
        {"DataLineWithoutLineFeedAtEnd", Bare(Data(0x0000, Ramp(4))), 0, Ramp(4)},
        {"EmptyInput", "", 0, Bytes{}},
        // A line that stops after its data: the next line is still a record of its own.
        {"MissingChecksumKeepsNextLine", ":0100000041\n" + Data(0x0001, Ramp(1, 0x42)) + End(), 0, Bytes{0x41, 0x42}},
        {"MissingChecksumThenTextFails", Data(0, Ramp(2)) + ":0100020041\nx\n" + End(), 0, std::nullopt},
        {"MissingChecksumThenBlankLine", Data(0, Ramp(2)) + ":0100020041\r\n\r\n" + End(), 0, Ramp(2) + Bytes{0x41}},
        // The top of the 4 GiB space is usable; a record reaching past it fails.
        {"RecordEndingAt4GiB", Upper(0xFFFF) + Data(0xFFF0, Ramp(16)) + End(), 0xFFFFFFF0, Ramp(16)},
        {"RecordPast4GiBFails", Data(0x0000, Ramp(4)) + Upper(0xFFFF) + Data(0xFFF8, Ramp(16)) + End(), 0, std::nullopt},
        {"BaseAndAddressPast4GiBFails", Record(0x04, 0xFFFF, {0xFF, 0xFF}) + Data(0x0001, Ramp(1)) + End(), 0xFFFFFF00,
         std::nullopt},
        {"RecordPast4GiBBelowStartFails", Upper(0xFFFF) + Data(0xFFFF, Ramp(2)) + End(), 0xFFFFFFFF, std::nullopt},
        // Records cut short: by the end of the input or by their own line's end.
        {"EndOfInputInsideHeader", Data(0x0000, Ramp(4)) + ":0400", 0, std::nullopt},
        {"EndOfInputInsideData", Data(0x0000, Ramp(4)) + ":04000000010203", 0, std::nullopt},
        {"CountLongerThanLine", Data(0x0000, Ramp(4)) + ":10000400010203\n" + Data(0x0008, Ramp(4)) + End(), 0,
         std::nullopt},
        {"OddDigitsInData", ":0200000041\n" + End(), 0, std::nullopt},
        {"ShortHeaderLine", ":0400\n" + End(), 0, std::nullopt},
        {"Type04WithoutUpperDigits", ":02000004\n" + Data(0x0000, Ramp(4)) + End(), 0, std::nullopt},
        {"FailureAfterLargeOutputRemovesIt", Segment(0, Random(200000, 1)) + ":10", 0, std::nullopt},
    };
    return cases;
}

class HexConversion : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexConversion, GivesItsBinary) {
    const HexCase &c = GetParam();
    ScratchDir dir;
    const std::string sHex = dir.Path("in.hex"), sBin = dir.Path("out.bin");
    WriteFile(sHex, c.sHex);
    const int nResult = ConvertHexToBin(sHex.c_str(), sBin.c_str(), c.dwSkipAddr);
    const std::optional<Bytes> output = ReadFile(sBin);
    if (!c.expected) {
        EXPECT_EQ(nResult, 0);
        EXPECT_FALSE(output.has_value()) << "a failed conversion left its output";
        return;
    }
    EXPECT_EQ(nResult, 1);
    ASSERT_TRUE(output.has_value());
    ASSERT_EQ(output->size(), c.expected->size());
    EXPECT_TRUE(*output == *c.expected) << "first difference at offset "
                                        << (std::mismatch(output->begin(), output->end(), c.expected->begin()).first -
                                            output->begin());
}

INSTANTIATE_TEST_SUITE_P(Table, HexConversion, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HexCase> &info) { return info.param.lpszName; });

TEST(HexConversionFiles, MissingInputCreatesNoOutput) {
    ScratchDir dir;
    const std::string sBin = dir.Path("out.bin");
    EXPECT_EQ(ConvertHexToBin(dir.Path("none.hex").c_str(), sBin.c_str(), 0), 0);
    EXPECT_FALSE(Exists(sBin));
}

TEST(HexConversionFiles, UncreatableOutputFails) {
    ScratchDir dir;
    WriteFile(dir.Path("in.hex"), Data(0, Ramp(4)) + End());
    EXPECT_EQ(ConvertHexToBin(dir.Path("in.hex").c_str(), dir.Path("no/such/dir/out.bin").c_str(), 0), 0);
}

TEST(HexConversionFiles, ExistingOutputIsReplacedWhole) {
    ScratchDir dir;
    WriteFile(dir.Path("in.hex"), Data(0, Ramp(4)) + End());
    WriteFile(dir.Path("out.bin"), Random(100000, 7));
    EXPECT_EQ(ConvertHexToBin(dir.Path("in.hex").c_str(), dir.Path("out.bin").c_str(), 0), 1);
    EXPECT_EQ(ReadFile(dir.Path("out.bin")), Ramp(4));
}

TEST(HexConversionFiles, NullPathsFail) {
    ScratchDir dir;
    WriteFile(dir.Path("in.hex"), Data(0, Ramp(4)) + End());
    EXPECT_EQ(ConvertHexToBin(nullptr, dir.Path("out.bin").c_str(), 0), 0);
    EXPECT_EQ(ConvertHexToBin(dir.Path("in.hex").c_str(), nullptr, 0), 0);
    EXPECT_FALSE(Exists(dir.Path("out.bin")));
}

// Host files that record deletions and pass every call on to the platform's own.
class DeleteRecorder final : public platform::HostFiles {
public:
    DeleteRecorder() : m_lpOld(platform::ReplaceFiles(this)) {}
    ~DeleteRecorder() override { platform::ReplaceFiles(m_lpOld); }
    std::vector<std::string> deleted;
    bool bPassDeletes = true;

    platform::FileHandle OpenRead(const char *p) override { return m_lpOld->OpenRead(p); }
    platform::FileHandle Create(const char *p) override { return m_lpOld->Create(p); }
    bool Size(platform::FileHandle h, uint64_t *q) override { return m_lpOld->Size(h, q); }
    bool Read(platform::FileHandle h, void *b, uint32_t n, uint32_t *d) override { return m_lpOld->Read(h, b, n, d); }
    bool Write(platform::FileHandle h, const void *b, uint32_t n, uint32_t *d) override {
        return m_lpOld->Write(h, b, n, d);
    }
    void Close(platform::FileHandle h) override { m_lpOld->Close(h); }
    bool Delete(const char *p) override {
        deleted.push_back(p);
        return bPassDeletes ? m_lpOld->Delete(p) : true;
    }
    bool Move(const char *a, const char *b) override { return m_lpOld->Move(a, b); }
    bool CreateTempFile(const char *a, char *b, size_t n) override { return m_lpOld->CreateTempFile(a, b, n); }
    uint32_t LastError() override { return m_lpOld->LastError(); }
    bool ErrorText(uint32_t c, char *t, size_t n) override { return m_lpOld->ErrorText(c, t, n); }

private:
    platform::HostFiles *m_lpOld;
};

TEST(HexConversionFiles, FailedOutputIsDeletedThroughHostFiles) {
    ScratchDir dir;
    DeleteRecorder files;
    const std::string sBin = dir.Path("out.bin");
    WriteFile(dir.Path("good.hex"), Data(0, Ramp(4)) + End());
    WriteFile(dir.Path("bad.hex"), Data(0, Ramp(4)) + ":0400");
    EXPECT_EQ(ConvertHexToBin(dir.Path("good.hex").c_str(), sBin.c_str(), 0), 1);
    EXPECT_TRUE(files.deleted.empty());
    EXPECT_EQ(ConvertHexToBin(dir.Path("bad.hex").c_str(), sBin.c_str(), 0), 0);
    EXPECT_EQ(files.deleted, std::vector<std::string>{sBin});
}

// A full disk must not pass for a converted image.
TEST(HexConversionFiles, WriteErrorFailsAndLeavesNoOutput) {
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ScratchDir dir;
    WriteFile(dir.Path("in.hex"), Segment(0, Random(4096, 3)) + End());
    DeleteRecorder files;
    files.bPassDeletes = false;  // the device node itself must stay
    EXPECT_EQ(ConvertHexToBin(dir.Path("in.hex").c_str(), "/dev/full", 0), 0);
    EXPECT_EQ(files.deleted, std::vector<std::string>{"/dev/full"});
}

}  // namespace
}  // namespace qmx560::test
