// fname_test.cpp - file names: short name texts and the long-name flag, name
// records with their long-name entries and time stamp, the checksum, and short
// name fields back to text; single-byte and double-byte host code pages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/qmx560_boundary.h"
#include "filesystem/qmx560_usb_fname.h"
#include "qmx560usb.h"
#include "support/fixed_clock.h"
#include "support/fixed_code_page.h"

namespace qmx560 {
namespace {

// Checks the conversion of host file names into FAT directory entries and back: first the short
// text with its long-name flag, then the 32-byte records built for a path, then the checksum and
// the return to text. Expected values are literal tables and bytes, and shared helpers run the
// cases. The code page and clock are fixed objects that must be alive while a conversion runs, so
// results do not depend on the host's settings or time. The flag is what ties the parts together:
// a name whose short form is faithful gets the short entry alone, others get long-name entries in
// front of it.
struct ShortCase {
    const char *lpszName;
    const char *lpszShort;
    int bReqLFN;
};

// Returns the short text, or "(refused)" without looking at the buffer when the conversion fails.
// lpnResult is optional.
std::string ShortOf(const char *lpszName, int *lpbReqLFN, int *lpnResult = nullptr) {
    char sz[kShortNameSize + 8];
    // Filled with 'Z' so that the terminator has to come from the conversion and not from memory
    // that happened to be zero.
    std::memset(sz, 'Z', sizeof sz);
    const int nResult = Finish(MakeShortFileName(0, lpszName, sz, lpbReqLFN));  // recorded as an export does
    if (lpnResult) *lpnResult = nResult;
    if (!nResult) return "(refused)";
    EXPECT_LT(std::strlen(sz), static_cast<size_t>(kShortNameSize));
    return sz;
}

void ExpectShortNames(const std::vector<ShortCase> &cases) {
    for (const ShortCase &c : cases) {
        // Neither 0 nor 1, so a flag that was never written shows up as a mismatch.
        int bReqLFN = -1;
        EXPECT_EQ(ShortOf(c.lpszName, &bReqLFN), c.lpszShort) << "name \"" << c.lpszName << "\"";
        EXPECT_EQ(bReqLFN, c.bReqLFN) << "name \"" << c.lpszName << "\"";
    }
}

TEST(ShortFileName, SingleByteNames) {
    test::FixedCodePage codePage;
    // The flag tells whether the short form lost something: case, a dropped character or a cut.
    // The dot added to a name without an extension does not count, so MAKEFILE gives "MAKEFILE."
    // with 0. A base left without characters becomes "qmx560", and an empty name does so without
    // raising the flag.
    ExpectShortNames({
        {"readme.txt", "README.TXT", 1},
        {"README.TXT", "README.TXT", 0},
        {"LONGFILENAME.MP3", "LONGFILE.MP3", 1},
        {"Makefile", "MAKEFILE.", 1},
        {"MAKEFILE", "MAKEFILE.", 0},
        {"a b.c", "AB.C", 1},
        {" .txt", "qmx560.TXT", 1},
        {"C:\\music\\song.wma", "SONG.WMA", 1},
        {"C:\\MUSIC\\SONG.WMA", "SONG.WMA", 0},
        {"dir.ext/FILE", "FILE.", 0},          // the dot of a directory is no extension dot
        {"SONG.MPEG", "SONG.MPE", 1},          // extension cut
        {"A.B.C", "A.B.C", 0},                 // dots before the last one stay in the base
        {"NAME.", "NAME.", 0},
        {"", "qmx560.", 0},
        {"\xE9T\xE9.T\x01X", "T.TX", 1},       // bytes from 0x80 and controls are dropped
        {"~$!{}.#%&", "~$!{}.#%&", 0},
    });
}

TEST(ShortFileName, NameBeginningWithItsOnlyDotIsRefused) {
    test::FixedCodePage codePage;
    QMX560_SetError(0);
    int bReqLFN = -1;
    int nResult = -1;
    // The base is empty here from the start, unlike " .txt", whose base holds a space that is
    // dropped and then replaced. The flag is still written, as 0, and the error is 13.
    EXPECT_EQ(ShortOf(".hidden", &bReqLFN, &nResult), "(refused)");
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(bReqLFN, 0);
    EXPECT_EQ(QMX560_GetError(), 13);

    // A flag pointer may be null.
    char sz[kShortNameSize];
    EXPECT_EQ(Finish(MakeShortFileName(0, "song.wma", sz, nullptr)), 1);
    EXPECT_STREQ(sz, "SONG.WMA");
}

TEST(ShortFileName, DoubleBytePairsStayWhole) {
    test::FixedCodePage codePage(true);  // 0x81-0x9F and 0xE0-0xFC lead
    // A pair is stored only if both bytes fit: 6 + 2 fills the base of 8, 7 + 2 does not, and an
    // extension of 3 takes one byte plus a pair. A pair sets the flag even when the short text
    // equals the name.
    ExpectShortNames({
        {"\x82\xA0.TXT", "\x82\xA0.TXT", 1},
        {"ABCDEF\x82\xA0.TXT", "ABCDEF\x82\xA0.TXT", 1},  // six stored: the pair still fits
        {"ABCDEFG\x82\xA0.TXT", "ABCDEFG.TXT", 1},         // seven stored: the pair is cut
        {"A.B\x82\xA0", "A.B\x82\xA0", 1},
        {"A.BC\x82\xA0", "A.BC", 1},
        // A malformed pair takes the dot as its trail byte, and the base goes on past it.
        {"\x82.TXT", "\x82.TXT.TXT", 1},
    });
}

TEST(ShortFileName, LeadByteBeforeTheTerminatorIsDroppedWithoutReadingOn) {
    test::FixedCodePage codePage(true);
    // The bytes behind each terminator must never be taken.
    const char abBase[] = "AB\x82\0ZZZ";
    const char abExt[] = "A.B\x82\0ZZ";
    const char abOnly[] = "\x82\0ZZZZ";
    ExpectShortNames({{abBase, "AB.", 1}, {abExt, "A.B", 1}, {abOnly, "qmx560.", 1}});
}

// ---- name records ----------------------------------------------------------

class NameRecords : public ::testing::Test {
protected:
    // Supplies the time written into the short entry, so whole records can be compared.
    test::FixedClock clock;
    test::FixedCodePage codePage;

    // Owns the record array; pointers from Record() are valid only as long as this object. A count
    // of -1 means none was written.
    struct Built {
        std::unique_ptr<uint8_t[]> records;
        int nCount = -1;
        const uint8_t *Record(int i) const { return records.get() + i * kSlotSize; }
    };
    Built Build(const char *lpszPath, int bForce = 0) {
        Built built;
        built.records = BuildNameRecords(0, lpszPath, &built.nCount, bForce);
        return built;
    }
    // Reads one 16-bit character of a long-name entry, low byte first. An entry holds 13 of them
    // in three runs, 5 from offset 1, 6 from 14 and 2 from 28, because the attribute, checksum and
    // cluster fields lie between.
    static uint16_t Unit(const uint8_t *lpbEntry, int nUnit) {
        static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        const uint8_t *p = lpbEntry + kOffsets[nUnit];
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    static std::vector<uint16_t> Units(const uint8_t *lpbEntry) {
        std::vector<uint16_t> units;
        for (int i = 0; i < 13; ++i) units.push_back(Unit(lpbEntry, i));
        return units;
    }
    // Widens char by char, which is right for ASCII; where char is signed, bytes from 0x80 would
    // be sign-extended.
    static std::vector<uint16_t> UnitsOf(const std::string &text) { return {text.begin(), text.end()}; }
    // Checks the fields around the characters. The checksum at offset 13 is taken over the 11
    // stored bytes of the short name and binds the long entry to it, so lpbShort must be the short
    // entry of the same set.
    static void ExpectLongEntryFrame(const uint8_t *lpbEntry, uint8_t bSequence, const uint8_t *lpbShort) {
        EXPECT_EQ(lpbEntry[0], bSequence);
        EXPECT_EQ(lpbEntry[11], 0x0F);
        EXPECT_EQ(lpbEntry[12], 0);
        EXPECT_EQ(lpbEntry[13], ShortNameChecksum(lpbShort));
        EXPECT_EQ(lpbEntry[26], 0);
        EXPECT_EQ(lpbEntry[27], 0);
    }
};

TEST_F(NameRecords, FaithfulShortNameGivesTheShortEntryAloneWithTheTimeStamp) {
    // Chosen to show both roundings: 31 seconds are stored as 31 / 2 = 15, and 997 milliseconds as
    // 997 / 5 = 199.
    clock.now = {2024, 5, 17, 13, 45, 31, 997};
    Built built = Build("README.TXT");
    ASSERT_TRUE(built.records);
    ASSERT_EQ(built.nCount, 1);
    const uint8_t *e = built.Record(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e), 11), "README  TXT");
    const uint8_t abExpected[21] = {
        0x20, 0, 199,                       // archive, reserved, milliseconds / 5
        0xAF, 0x6D,                         // 13:45:31 -> 13*2048 + 45*32 + 15 = 0x6DAF
        0xB1, 0x58, 0xB1, 0x58,             // 2024-05-17 -> 44*512 + 5*32 + 17 = 0x58B1, twice
        0, 0, 0xAF, 0x6D, 0xB1, 0x58,       // cluster high, write time and date
        0, 0, 0, 0, 0, 0};                  // first cluster, size
    // 11 name bytes and these 21 make up the full 32-byte entry, so no byte goes unchecked.
    EXPECT_EQ(0, std::memcmp(e + 11, abExpected, sizeof abExpected));
}

TEST_F(NameRecords, LowerCaseNameGetsOneLongEntryWithTerminatorAndPadding) {
    Built built = Build("readme.txt");
    ASSERT_TRUE(built.records);
    ASSERT_EQ(built.nCount, 2);
    const uint8_t *lpbShort = built.Record(1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(lpbShort), 11), "README  TXT");
    // 0x41 is sequence number 1 with bit 0x40, which marks the entry holding the end of the name.
    ExpectLongEntryFrame(built.Record(0), 0x41, lpbShort);
    std::vector<uint16_t> expected = UnitsOf("readme.txt");
    // Ten characters, the terminator and two units of 0xFFFF fill the 13 places.
    expected.insert(expected.end(), {0x0000, 0xFFFF, 0xFFFF});
    EXPECT_EQ(Units(built.Record(0)), expected);
}

TEST_F(NameRecords, LongNameSpreadsOverEntriesInDiskOrder) {
    Built built = Build("LONGFILENAME.MP3");
    ASSERT_TRUE(built.records);
    // 16 characters need two long entries, plus the short one. They lie in reverse: the tail "MP3"
    // comes first as 0x42, then the first 13 characters as 0x01, and the short entry last.
    ASSERT_EQ(built.nCount, 3);
    const uint8_t *lpbShort = built.Record(2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(lpbShort), 11), "LONGFILEMP3");
    ExpectLongEntryFrame(built.Record(1), 0x01, lpbShort);
    EXPECT_EQ(Units(built.Record(1)), UnitsOf("LONGFILENAME."));
    ExpectLongEntryFrame(built.Record(0), 0x42, lpbShort);
    std::vector<uint16_t> expected = UnitsOf("MP3");
    expected.push_back(0x0000);
    expected.resize(13, 0xFFFF);
    EXPECT_EQ(Units(built.Record(0)), expected);
}

TEST_F(NameRecords, NameOfThirteenUnitsHasNoTerminator) {
    // Exactly 13 characters fill one entry. Neither a terminator nor a further entry is added, and
    // 26 characters likewise give two long entries, not three.
    Built built = Build("abcdefghi.txt");
    ASSERT_TRUE(built.records);
    ASSERT_EQ(built.nCount, 2);
    ExpectLongEntryFrame(built.Record(0), 0x41, built.Record(1));
    EXPECT_EQ(Units(built.Record(0)), UnitsOf("abcdefghi.txt"));

    Built twentySix = Build("abcdefghijklmnopqrstuv.wxy");
    ASSERT_EQ(twentySix.nCount, 3);
    EXPECT_EQ(Units(twentySix.Record(1)), UnitsOf("abcdefghijklm"));
    EXPECT_EQ(Units(twentySix.Record(0)), UnitsOf("nopqrstuv.wxy"));
}

TEST_F(NameRecords, OnlyTheFileNamePartOfAPathIsUsed) {
    Built built = Build("C:\\music\\song.wma");
    ASSERT_TRUE(built.records);
    ASSERT_EQ(built.nCount, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(built.Record(1)), 11), "SONG    WMA");
    // Had the directory been kept, its characters would take up these units; only the 8 of
    // "song.wma" may appear.
    std::vector<uint16_t> expected = UnitsOf("song.wma");
    expected.push_back(0);
    expected.resize(13, 0xFFFF);
    EXPECT_EQ(Units(built.Record(0)), expected);
}

TEST_F(NameRecords, EmptyExtensionAndForcedLongName) {
    Built makefile = Build("Makefile");
    ASSERT_TRUE(makefile.records);
    // The short text "MAKEFILE." has a dot, but the record stores no dot, only three spaces for
    // the extension. The short entry is always the last record, hence nCount - 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(makefile.Record(makefile.nCount - 1)), 11), "MAKEFILE   ");

    // README.TXT alone would yield one record; the force argument adds the long entry.
    Built forced = Build("README.TXT", 1);
    ASSERT_TRUE(forced.records);
    ASSERT_EQ(forced.nCount, 2);
    EXPECT_EQ(Unit(forced.Record(0), 0), 'R');
}

TEST_F(NameRecords, RefusedNameGivesNullAndLeavesTheCount) {
    QMX560_SetError(0);
    // A marker value: a refusal must return null and leave the caller's count alone.
    int nCount = 77;
    Status status;
    EXPECT_EQ(BuildNameRecords(0, "C:\\home\\.profile", &nCount, 0, &status), nullptr);
    Record(status);  // as an export does
    EXPECT_EQ(nCount, 77);
    EXPECT_EQ(QMX560_GetError(), 13);
}

TEST(NameRecordsDoubleByte, PairsBecomeOneUnitAndLeadByteE5IsStoredAs05) {
    test::FixedClock clock;
    test::FixedCodePage codePage(true);
    int nCount = 0;
    // In FAT a first byte of 0xE5 marks a deleted entry, so a name that really starts with it is
    // stored with 0x05. Only the short entry needs this; the long entry keeps the pair as 0xE580.
    std::unique_ptr<uint8_t[]> records(BuildNameRecords(0, "\xE5\x80\x82\xA0.txt", &nCount, 0));
    ASSERT_TRUE(records);
    ASSERT_EQ(nCount, 2);
    const uint8_t *lpbShort = records.get() + kSlotSize;
    EXPECT_EQ(0, std::memcmp(lpbShort, "\x05\x80\x82\xA0    TXT", 11));
    EXPECT_EQ(lpbShort[0], 0x05);
    // Two pairs and four single characters make six units, so the seventh is the terminator.
    const uint16_t awExpected[] = {0xE580, 0x82A0, '.', 't', 'x', 't', 0};
    for (int i = 0; i < 7; ++i) {
        static constexpr int kOffsets[] = {1, 3, 5, 7, 9, 14, 16};
        const uint8_t *p = records.get() + kOffsets[i];
        EXPECT_EQ(static_cast<uint16_t>(p[0] | p[1] << 8), awExpected[i]) << "unit " << i;
    }
    char szText[kShortNameSize];
    // The way back must turn 0x05 into 0xE5 again, or the name would change on a round trip.
    ShortNameToText(lpbShort, szText);
    EXPECT_STREQ(szText, "\xE5\x80\x82\xA0.TXT");
}

// ---- checksum and back to text ----------------------------------------------

uint8_t ReferenceChecksum(const uint8_t *lpbName) {
    // Rotates the sum right by one bit, then adds the next byte modulo 256. For "A " the sum goes
    // from 0x41 to 0xA0 by rotation, and adding 0x20 gives 0xC0. The cast drops the carry, which
    // must not reach the next rotation.
    uint8_t bSum = 0;
    for (int i = 0; i < 11; ++i) bSum = static_cast<uint8_t>(((bSum & 1) ? 0x80 : 0) + (bSum >> 1) + lpbName[i]);
    return bSum;
}

TEST(ShortNameChecksum, MatchesTheLongNameChecksumOfFat) {
    const auto *lpbReadme = reinterpret_cast<const uint8_t *>("README  TXT");
    // A fixed value, so the checksum is not judged by the reference function alone.
    EXPECT_EQ(ShortNameChecksum(lpbReadme), 0x73);
    // The run of 0xFF forces overflow in the additions, and the last name shows that the stored
    // 0x05 is summed, not the 0xE5 it means.
    for (const char *lpszName : {"LONGFILEMP3", "A          ", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
                                 "\x05\x80\x82\xA0    TXT"}) {
        const auto *lpb = reinterpret_cast<const uint8_t *>(lpszName);
        EXPECT_EQ(ShortNameChecksum(lpb), ReferenceChecksum(lpb)) << lpszName;
    }
}

TEST(ShortNameToText, NameFieldsBackToText) {
    // Not an exact inverse of the short text conversion: an empty extension gives "MAKEFILE"
    // without a dot, while an empty base still gives ".TXT". The "\x05" literals are split because
    // a hex escape would otherwise take the following A, B and C as digits.
    const struct {
        const char *lpszField;
        const char *lpszText;
    } cases[] = {
        {"README  TXT", "README.TXT"},
        {"MAKEFILE   ", "MAKEFILE"},
        {"LONGFILEMP3", "LONGFILE.MP3"},
        {"A       B  ", "A.B"},
        {"A B     C D", "A.C"},  // each part ends at its first space
        {"\x05" "ABC    TXT", "\xE5" "ABC.TXT"},
        {"        TXT", ".TXT"},
    };
    for (const auto &c : cases) {
        char sz[kShortNameSize + 4];
        std::memset(sz, 'Z', sizeof sz);
        ShortNameToText(reinterpret_cast<const uint8_t *>(c.lpszField), sz);
        EXPECT_STREQ(sz, c.lpszText) << c.lpszField;
    }
}

}  // namespace
}  // namespace qmx560
