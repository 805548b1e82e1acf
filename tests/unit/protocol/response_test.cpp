// response_test.cpp - the response check: framing, status, the length field's
// width by firmware version, and the error state it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/qmx560_boundary.h"
#include "firmware/qmx560_usb_version.h"
#include "protocol/qmx560_usb_packet.h"

namespace qmx560 {
namespace {

// Runs a table of device answers through CheckResponse and Finish, and compares the result and the
// two error values left behind. Each answer is built in a full 512-byte packet, and the firmware
// version is a global that must be set before the check, because it decides how the length field
// is read.
struct ResponseCase {
    const char *lpszName;
    uint32_t dwFirmware;
    std::vector<uint8_t> bytes;
    int nEndMarkAt;  // -1: none placed
    int nResult;
    int nInternal;   // expected internal code after a failure
};

void PrintTo(const ResponseCase &c, std::ostream *os) { *os << c.lpszName; }

class ResponseTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseTest, ChecksAnswer) {
    const ResponseCase &c = GetParam();
    uint8_t abAnswer[512];
    // The filler differs from the end mark, so a check for the mark cannot succeed on bytes the
    // case did not set.
    std::memset(abAnswer, 0x77, sizeof abAnswer);
    std::memcpy(abAnswer, c.bytes.data(), c.bytes.size());
    // Placed after the copy, so it may replace a copied byte: in LengthTwo it takes offset 4,
    // where the other cases have their status.
    if (c.nEndMarkAt >= 0) abAnswer[c.nEndMarkAt] = '.';
    g_dwFirmwareVersion = c.dwFirmware;
    // Neither value is expected by a failing case, so unchanged values show that nothing was
    // recorded.
    QMX560_SetInternalError(99);
    QMX560_SetError(3);
    EXPECT_EQ(c.nResult, Finish(CheckResponse(abAnswer)));  // recorded as an export does
    if (c.nResult == 1) {
        EXPECT_EQ(3, QMX560_GetError()) << "success leaves the error state";
        EXPECT_EQ(99, QMX560_GetInternalError());
    } else {
        EXPECT_EQ(5, QMX560_GetError());
        EXPECT_EQ(c.nInternal, QMX560_GetInternalError());
    }
}

// The end mark belongs at length + 2: 0x0103 is 259, hence 261. Versions 0x12FFF and 0 use only
// the low length byte. Length 0x01FE points to 512, just behind the packet, and the answer is
// accepted without a mark.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResponseTest,
    ::testing::Values(
        ResponseCase{"Success", 0x13000, {0x23, 0x00, 0x03, 0x3A, 0x00, 0x2E}, -1, 1, 0},
        ResponseCase{"TwoByteLength", 0x13000, {0x23, 0x01, 0x03, 0x3A, 0x00}, 261, 1, 0},
        ResponseCase{"OldFirmwareIgnoresHighByte", 0x12FFF, {0x23, 0x7F, 0x03, 0x3A, 0x00, 0x2E}, -1, 1, 0},
        ResponseCase{"RefusalWithCode", 0x13000, {0x23, 0x00, 0x04, 0x3A, 0x01, 0x15, 0x2E}, -1, 0, 21},
        ResponseCase{"RefusalTooShortForCode", 0x13000, {0x23, 0x00, 0x03, 0x3A, 0x01, 0x2E}, -1, 0, 0},
        ResponseCase{"UnknownStatus", 0x13000, {0x23, 0x00, 0x03, 0x3A, 0x02, 0x2E}, -1, 0, -1},
        ResponseCase{"LengthTwo", 0x13000, {0x23, 0x00, 0x02, 0x3A, 0x00}, 4, 0, -1},
        ResponseCase{"NoStartMark", 0x13000, {0x24, 0x00, 0x03, 0x3A, 0x00, 0x2E}, -1, 0, -1},
        ResponseCase{"NoSeparator", 0x13000, {0x23, 0x00, 0x03, 0x3B, 0x00, 0x2E}, -1, 0, -1},
        ResponseCase{"EndMarkBeyondPacket", 0x13000, {0x23, 0x01, 0xFE, 0x3A, 0x00}, -1, 1, 0},
        ResponseCase{"LongestLengthRefusal", 0x13000, {0x23, 0xFF, 0xFF, 0x3A, 0x01, 0x07}, -1, 0, 7},
        ResponseCase{"MissingEndMark", 0x13000, {0x23, 0x00, 0x05, 0x3A, 0x00, 0x01, 0x02, 0x03}, -1, 0, -1},
        ResponseCase{"NoVersionKnownReadsLowByte", 0, {0x23, 0x55, 0x03, 0x3A, 0x00, 0x2E}, -1, 1, 0}),
    [](const ::testing::TestParamInfo<ResponseCase> &info) { return info.param.lpszName; });

}  // namespace
}  // namespace qmx560
