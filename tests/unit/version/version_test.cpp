// version_test.cpp - the firmware version: number parsing, field skipping, the
// identification answer's shapes and defaults, and the host's expected version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/qmx560_usb_version.h"
#include "support/test_transport.h"

namespace qmx560 {
namespace {

struct ParseCase {
    const char *lpszText;
    uint32_t dwVersion;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// The digits before the point go above the low 16 bits, up to four after it fill those from the
// top: "1.43" is 1 << 16 plus 0x4300, and "1.2" equals "1.20".
TEST_P(ParseTest, DigitsBecomeNibbles) {
    const ParseCase &c = GetParam();
    EXPECT_EQ(c.dwVersion, ParseVersionNumber(c.lpszText, static_cast<int>(std::strlen(c.lpszText))));
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseTest,
                         ::testing::Values(ParseCase{"1.2", 0x12000}, ParseCase{"1.25", 0x12500},
                                           ParseCase{"1.43", 0x14300}, ParseCase{"2", 0x20000},
                                           ParseCase{"12.3456", 0x123456}, ParseCase{"1.23456", 0x12345},
                                           ParseCase{"1.4a", 0x14000}, ParseCase{".5", 0x5000},
                                           ParseCase{"v1.43", 0}, ParseCase{"0.0", 0}, ParseCase{"", 0},
                                           ParseCase{"12345.6", 0x12340000}, ParseCase{"1.4 junk", 0x14000}));

TEST(Version, ParseStopsAtTheCount) {
    EXPECT_EQ(0x10000u, ParseVersionNumber("1.43", 1));
    EXPECT_EQ(0x14000u, ParseVersionNumber("1.43", 3));
    // A negative count reads nothing, just like an empty text.
    EXPECT_EQ(0u, ParseVersionNumber("1.43", -1));
}

TEST(Version, SkipFieldsSeparatedBySingleSpaces) {
    // The length passed below is 5, which leaves out the terminating zero of the literal.
    const uint8_t ab[] = "ab  c";
    int nPos = 0;
    ASSERT_TRUE(SkipVersionField(ab, 5, &nPos));
    EXPECT_EQ(3, nPos);
    ASSERT_TRUE(SkipVersionField(ab, 5, &nPos)) << "two spaces enclose an empty field";
    EXPECT_EQ(4, nPos);
    // The last field has no space behind it: the position goes to the end, 5, and the call still
    // succeeds. One more call fails and leaves the position alone.
    ASSERT_TRUE(SkipVersionField(ab, 5, &nPos));
    EXPECT_EQ(5, nPos);
    EXPECT_FALSE(SkipVersionField(ab, 5, &nPos));
    EXPECT_EQ(5, nPos);
}

// An identification answer: "#", 0, L, ":", text, "." with L = text length + 2.
std::vector<uint8_t> Identification(const std::string &text, uint8_t bHighLength = 0) {
    // Starting from a std::string matters: adding a char to the bare literal would move a pointer,
    // and a zero byte has to be appended as a char to be kept. The text may have up to 253
    // characters before the low length byte overflows.
    std::string framed = std::string("#") + static_cast<char>(bHighLength) +
                         static_cast<char>(text.size() + 2) + ":" + text + ".";
    return std::vector<uint8_t>(framed.begin(), framed.end());
}

const std::string kId = "MORVENDAL QMX560 FILE SYSTEM";

struct AnswerCase {
    // Also becomes part of the test's name, so it may hold letters and digits but no spaces.
    const char *lpszName;
    std::string text;
    uint32_t dwVendorId;
    uint32_t dwProductId;
    uint32_t dwVersion;
    const char *lpszStored;  // expected version text
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.lpszName; }

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {
protected:
    test::ScriptedTransport transport;
};

TEST_P(AnswerTest, DerivesVersion) {
    const AnswerCase &c = GetParam();
    test::ScriptedDevice &dev = transport.Device();
    dev.dwVendorId = c.dwVendorId;
    dev.dwProductId = c.dwProductId;
    // The answer has to be scripted before the open, because opening already runs the
    // identification exchange.
    dev.Answer(Identification(c.text));
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    EXPECT_EQ(c.dwVersion, QMX560_GetFirmwareVersion());
    // With no expected version set, the version in force is the device's own.
    EXPECT_EQ(c.dwVersion, g_dwFirmwareVersion);
    ASSERT_NE(nullptr, QMX560_GetFirmwareVersionString());
    EXPECT_STREQ(c.lpszStored, QMX560_GetFirmwareVersionString());
    EXPECT_EQ(0, QMX560_GetError());
    // the exchange is the plain "Y" command
    ASSERT_EQ(1u, dev.sent.size());
    EXPECT_EQ((std::vector<uint8_t>{0x23, 0x00, 0x03, 0x3A, 0x59, 0x2E}),
              std::vector<uint8_t>(dev.sent[0].begin(), dev.sent[0].begin() + 6));
}

// The version is the fifth field after the identification. With four fields, or a fifth that does
// not parse, 0x12500 is assumed; with three 0x12000, or 0x11000 for the device 04E8:1003; with
// fewer 0. A text that does not begin with the exact identification is not stored at all. The long
// text is stored cut to 63 characters, yet its version, which lies behind the cut, is still found.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(
        AnswerCase{"FullAnswer", kId + " a b c d 1.43", 0x11BB, 0x9003, 0x14300, "MORVENDAL QMX560 FILE SYSTEM a b c d 1.43"},
        AnswerCase{"IdentificationOnly", kId, 0x11BB, 0x9003, 0, "MORVENDAL QMX560 FILE SYSTEM"},
        AnswerCase{"OtherLetterCase", "MORVENDAL QMX560 File System a b c d 1.43", 0x11BB, 0x9003, 0, ""},
        AnswerCase{"TooShort", "MORVENDAL", 0x11BB, 0x9003, 0, ""},
        AnswerCase{"NoSpaceAfterId", kId + "-a b c d 1.43", 0x11BB, 0x9003, 0, "MORVENDAL QMX560 FILE SYSTEM-a b c d 1.43"},
        AnswerCase{"TwoFields", kId + " a b", 0x11BB, 0x9003, 0, "MORVENDAL QMX560 FILE SYSTEM a b"},
        AnswerCase{"ThreeFields", kId + " a b c", 0x11BB, 0x9003, 0x12000, "MORVENDAL QMX560 FILE SYSTEM a b c"},
        AnswerCase{"ThreeFieldsOldDevice", kId + " a b c", 0x04E8, 0x1003, 0x11000, "MORVENDAL QMX560 FILE SYSTEM a b c"},
        AnswerCase{"FourFields", kId + " a b c d", 0x11BB, 0x9003, 0x12500, "MORVENDAL QMX560 FILE SYSTEM a b c d"},
        AnswerCase{"UnparsableVersion", kId + " a b c d x1.5", 0x11BB, 0x9003, 0x12500,
                   "MORVENDAL QMX560 FILE SYSTEM a b c d x1.5"},
        AnswerCase{"LongTextCutAt63", kId + " alpha beta gamma delta-epsilon-zeta-eta 1.42", 0x11BB, 0x9003, 0x14200,
                   "MORVENDAL QMX560 FILE SYSTEM alpha beta gamma delta-epsilon-zet"}),
    [](const ::testing::TestParamInfo<AnswerCase> &info) { return info.param.lpszName; });

TEST(Version, LengthIsTheLowByteOnly) {
    test::ScriptedTransport transport;
    // The text has 40 characters, so the low byte is 42. Taken as 16 bits the length would be
    // 0x7F2A, far past the answer.
    transport.Device().Answer(Identification(kId + " a b c d 1.3", 0x7F));
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    EXPECT_EQ(0x13000u, QMX560_GetFirmwareVersion());
}

TEST(Version, ExpectedVersionOverridesTheDevice) {
    test::ScriptedTransport transport;
    QMX560_SetExpectedFirmwareVersion(0x13000);
    EXPECT_EQ(0x13000u, g_dwFirmwareVersion) << "takes effect at once";
    transport.Device().Answer(Identification(kId + " a b c d 1.43"));
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    // Two numbers are kept apart: what the device reported, and the version in force, where the
    // expected one wins even after a successful exchange.
    EXPECT_EQ(0x14300u, QMX560_GetFirmwareVersion());
    EXPECT_EQ(0x13000u, QMX560_GetExpectedFirmwareVersion());
    EXPECT_EQ(0x13000u, g_dwFirmwareVersion);

    QMX560_Close(h);
    EXPECT_EQ(nullptr, QMX560_GetFirmwareVersionString());
    // Closing clears the version in force although an expected one is still set.
    EXPECT_EQ(0u, g_dwFirmwareVersion);
    EXPECT_EQ(0x14300u, QMX560_GetFirmwareVersion()) << "the device's number survives a close";

    QMX560_SetExpectedFirmwareVersion(0);
    // Setting 0 withdraws the expectation, and the number remembered from the device takes over at
    // once, even with no device open.
    EXPECT_EQ(0x14300u, g_dwFirmwareVersion);
}

TEST(Version, FailedExchangeAppliesTheExpectedVersion) {
    test::ScriptedTransport transport;
    // Fails the write, so the command never gets out and no answer is read.
    transport.Device().writeResult = [](size_t, uint32_t) { return -1; };
    QMX560_SetExpectedFirmwareVersion(0x14200);
    HQMX560 h = transport.Open();
    EXPECT_EQ(0, QMX560_RetrieveFirmwareVersion(h));
    EXPECT_EQ(4, QMX560_GetError());
    EXPECT_EQ(nullptr, QMX560_GetFirmwareVersionString());
    EXPECT_EQ(0u, QMX560_GetFirmwareVersion());
    // The host's expectation applies although nothing was learned from the device, whose own
    // number stays 0.
    EXPECT_EQ(0x14200u, g_dwFirmwareVersion);
}

TEST(Version, RetrievalLeavesTheErrorState) {
    test::ScriptedTransport transport;
    // An error left from earlier must outlast a successful retrieval: success does not reset it to
    // 0.
    QMX560_SetError(9);
    transport.Device().Answer(Identification(kId + " a b c d 1.43"));
    HQMX560 h = transport.Open();
    EXPECT_EQ(1, QMX560_RetrieveFirmwareVersion(h));
    EXPECT_EQ(9, QMX560_GetError());
}

}  // namespace
}  // namespace qmx560
