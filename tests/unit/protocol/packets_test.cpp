// packets_test.cpp - the command packets on the wire: the fixed forms, the
// irregular streams over several packets, and what is refused without sending.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "protocol/qmx560_usb_packet.h"
#include "support/test_transport.h"

namespace qmx560 {
namespace {

using Bytes = std::vector<uint8_t>;

// Sends commands through a scripted device and compares the captured bytes, from single packets to
// streams that run over several. A command starts with 0x23, a two-byte length, 0x3A and its
// letters, and ends with 0x2E, in packets of 512 bytes. The senders return 1 on success and 0 when
// they refuse or the transport fails, which the later tests provoke. Broken limits either assert
// or return 0, depending on the build, so only one of the two last tests is compiled.
class PacketsTest : public test::ScriptedDeviceTest {
protected:
    // at() throws for a packet that was never sent, where plain indexing would read outside the
    // list. nBytes must not exceed the packet's size.
    Bytes Head(size_t nPacket, size_t nBytes) const {
        return Bytes(dev.sent.at(nPacket).begin(), dev.sent.at(nPacket).begin() + static_cast<long>(nBytes));
    }
};

TEST_F(PacketsTest, FixedFormsMatchTheWorkedExamples) {
    std::memset(g_abPacket, 0xAB, sizeof g_abPacket);
    // The length field counts from the separator 0x3A through the end mark, which is the used
    // bytes minus 3: 6 - 3 = 3 here, then 7 - 3 = 4 and 10 - 3 = 7 below.
    ASSERT_EQ(1, QMX560_SendCommandNone(h, 'Y', nullptr, 0));
    EXPECT_EQ((Bytes{0x23, 0x00, 0x03, 0x3A, 0x59, 0x2E}), Head(0, 6));
    // bytes behind the end mark keep what the buffer held
    for (size_t i = 6; i < 512; ++i) ASSERT_EQ(0xAB, dev.sent[0][i]) << i;

    ASSERT_EQ(1, QMX560_SendCommand(h, 0, 'G', nullptr, 0));
    EXPECT_EQ((Bytes{0x23, 0x00, 0x04, 0x3A, 0x4D, 0x47, 0x2E}), Head(1, 7));

    const uint8_t payload[] = {0x00, 0x05};
    // The two-byte sub-code goes out low byte first, 0x4344 as 0x44 0x43, whereas lengths go out
    // high byte first.
    ASSERT_EQ(1, QMX560_SendCommandEx(h, 1, 0x4344, payload, 2));
    EXPECT_EQ((Bytes{0x23, 0x00, 0x07, 0x3A, 0x53, 0x44, 0x43, 0x00, 0x05, 0x2E}), Head(2, 10));
    for (const Bytes &packet : dev.sent) EXPECT_EQ(512u, packet.size());
}

TEST_F(PacketsTest, InnerLengthFormWritesBothLengths) {
    Bytes payload(64, 0x11);
    // The command uses 74 bytes, so the outer length is 74 - 3 = 71. The inner length counts the
    // payload alone, 0x0040. The payload starts at 9, which puts the end mark at 9 + 64 = 73.
    ASSERT_EQ(1, QMX560_SendCommandEx2(h, 0, 0x4D44, payload.data(), 64));
    const Bytes &p = dev.sent[0];
    EXPECT_EQ(0x00, p[1]);
    EXPECT_EQ(71, p[2]);
    EXPECT_EQ(0x44, p[5]);
    EXPECT_EQ(0x4D, p[6]);
    EXPECT_EQ(0x00, p[7]);
    EXPECT_EQ(0x40, p[8]);
    EXPECT_EQ(0x11, p[9]);
    EXPECT_EQ(0x2E, p[73]);
}

TEST_F(PacketsTest, TargetLettersFollowTheTable) {
    const char *letters = "GCMSU";
    for (int nTarget = -2; nTarget <= 2; ++nTarget) {
        ASSERT_EQ(1, QMX560_SendCommand(h, nTarget, 'E', nullptr, 0));
        // Adding 2 turns the target into an index from 0 to 4: -2 gives G, 0 gives M and 2 gives
        // U.
        EXPECT_EQ(letters[nTarget + 2], dev.sent.back()[4]);
    }
}

TEST_F(PacketsTest, LargestPayloadsKeepTheEndMarkInside) {
    Bytes payload(506, 0x5A);
    // The forms differ in header size, so their largest payloads differ too: 5 + 506, 6 + 505, 7 +
    // 504 and 9 + 502 all come to 511, the last offset in the packet.
    ASSERT_EQ(1, QMX560_SendCommandNone(h, 'Z', payload.data(), 506));
    EXPECT_EQ(0x2E, dev.sent.back()[511]);
    ASSERT_EQ(1, QMX560_SendCommand(h, 0, 'A', payload.data(), 505));
    EXPECT_EQ(0x2E, dev.sent.back()[511]);
    ASSERT_EQ(1, QMX560_SendCommandEx(h, 0, 0x4141, payload.data(), 504));
    EXPECT_EQ(0x2E, dev.sent.back()[511]);
    ASSERT_EQ(1, QMX560_SendCommandEx2(h, 0, 0x4141, payload.data(), 502));
    EXPECT_EQ(0x2E, dev.sent.back()[511]);
}

// One stream layout and where its end mark must land, with packets and offsets counted from 0. A
// stream that exactly fills a packet needs one more for the end mark alone: 8 + 504 is 512, so the
// mark is in packet 1 at offset 0.
struct IrregularCase {
    const char *lpszName;
    bool bTwoByte;
    int nHeadLen;
    int nStreamLen;
    size_t nPackets;
    size_t nEndPacket;
    size_t nEndOffset;
};

// GoogleTest finds this by its name and prints the case name with it instead of the raw bytes of
// the struct.
void PrintTo(const IrregularCase &c, std::ostream *os) { *os << c.lpszName; }

class IrregularTest : public PacketsTest, public ::testing::WithParamInterface<IrregularCase> {};

TEST_P(IrregularTest, StreamRunsOverPackets) {
    const IrregularCase &c = GetParam();
    Bytes head(static_cast<size_t>(c.nHeadLen), 0x48);
    Bytes stream(static_cast<size_t>(c.nStreamLen));
    // Setting the lowest bit makes the stream bytes odd, so none of them equals the end mark 0x2E
    // and a misplaced mark cannot go unnoticed.
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + 1) | 0x01;
    int nResult = c.bTwoByte ? QMX560_SendCommandExIrregular(h, 0, 0x4E44, 2, head.data(), c.nHeadLen,
                                                               stream.data(), c.nStreamLen)
                             : QMX560_SendCommandIrregular(h, 0, 'W', 2, head.data(), c.nHeadLen, stream.data(),
                                                           c.nStreamLen);
    ASSERT_EQ(1, nResult);
    ASSERT_EQ(c.nPackets, dev.sent.size());
    const Bytes &first = dev.sent[0];
    // The 2 passed as the fourth argument goes into the header length as given; neither the head
    // nor the stream is counted there.
    EXPECT_EQ((Bytes{0x23, 0x00, 0x02, 0x3A, 0x4D}), Head(0, 5));
    size_t nPos = c.bTwoByte ? 7 : 6;
    nPos += static_cast<size_t>(c.nHeadLen);
    // The stream length includes the end mark and goes out high byte first: 300 bytes give 301,
    // sent as 0x01 0x2D.
    EXPECT_EQ((c.nStreamLen + 1) >> 8, first[nPos]);
    EXPECT_EQ((c.nStreamLen + 1) & 0xFF, first[nPos + 1]);
    nPos += 2;
    // the stream bytes follow in order across packets
    size_t nPacket = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        // Packets after the first have no header, so the stream goes on at offset 0.
        if (nPos == 512) nPacket++, nPos = 0;
        ASSERT_EQ(stream[i], dev.sent[nPacket][nPos]) << i;
        ++nPos;
    }
    EXPECT_EQ(0x2E, dev.sent[c.nEndPacket][c.nEndOffset]);
}

// One-byte sub-code, no head: the stream starts at 8, so the first packet has 504 bytes of room.
INSTANTIATE_TEST_SUITE_P(
    Streams, IrregularTest,
    ::testing::Values(IrregularCase{"HeadToTenFitsOnePacket", false, 2, 300, 1, 0, 310},
                      IrregularCase{"ExactlyFillsFirstPacket", false, 0, 504, 2, 1, 0},
                      IrregularCase{"EndMarkInsideSecondPacket", false, 0, 504 + 502, 2, 1, 502},
                      IrregularCase{"TwoByteSubCodeWithHead", true, 2, 32, 1, 0, 43},
                      IrregularCase{"ThreePackets", false, 0, 504 + 512 + 10, 3, 2, 10},
                      IrregularCase{"SecondPacketExactlyFilled", false, 0, 504 + 512, 3, 2, 0}),
    [](const ::testing::TestParamInfo<IrregularCase> &info) { return info.param.lpszName; });

TEST_F(PacketsTest, TransportFailureOnSecondPacketStopsTheStream) {
    // Sends are numbered from 0, so the second one fails. The whole command, 8 + 2000 + 1 bytes,
    // would take four packets; the failed one is recorded too, which makes two.
    dev.writeResult = [](size_t n, uint32_t len) { return n == 1 ? -1 : static_cast<int>(len); };
    Bytes stream(2000, 1);
    EXPECT_EQ(0, QMX560_SendCommandIrregular(h, 0, 'W', 2, nullptr, 0, stream.data(), 2000));
    EXPECT_EQ(2u, dev.sent.size());
}

TEST_F(PacketsTest, ShortSendCountsAsFailure) {
    dev.writeResult = [](size_t, uint32_t) { return 500; };
    // The plain send hands back the transport's count, while the command sender below turns 500 of
    // 512 into a 0.
    EXPECT_EQ(500, QMX560_SendUSB(h, g_abPacket, 512));
    EXPECT_EQ(0, QMX560_SendCommand(h, 0, 'E', nullptr, 0));
    EXPECT_EQ(0, QMX560_GetError()) << "senders record no error";
}

TEST_F(PacketsTest, EmptyStreamsAndUnknownTargetsAreRefusedWithoutSending) {
    uint8_t b = 0;
    EXPECT_EQ(0, QMX560_SendCommandIrregular(h, 0, 'W', 2, nullptr, 0, &b, 0));
    EXPECT_EQ(0, QMX560_SendCommandExIrregular(h, 0, 0x4E44, 2, nullptr, 0, nullptr, 0));
    EXPECT_EQ(0, QMX560_SendCommand(h, 3, 'E', nullptr, 0));
    EXPECT_EQ(0, QMX560_SendCommandEx(h, -3, 0x4344, nullptr, 0));
    EXPECT_EQ(0, QMX560_SendCommandEx2(h, 5, 0x4344, nullptr, 0));
    EXPECT_EQ(0, QMX560_SendCommandIrregular(h, 9, 'W', 2, nullptr, 0, &b, 1));
    // A stream length whose count with the end mark would not fit an int.
    EXPECT_EQ(0, QMX560_SendCommandIrregular(h, 0, 'W', 2, nullptr, 0, &b, INT_MAX));
    EXPECT_EQ(0, QMX560_SendCommandExIrregular(h, 0, 0x4E44, 2, nullptr, 0, &b, INT_MAX));
    EXPECT_TRUE(dev.sent.empty());
}

#if defined(QMX560_DEBUG_ASSERTS)
TEST_F(PacketsTest, BrokenLimitsAssertWithTheirText) {
    Bytes big(600);
    // Here and in the next two lines the length is one above the largest that fits. The patterns
    // are regular expressions, hence the escaped plus signs.
    EXPECT_DEATH(QMX560_SendCommandNone(h, 'Y', big.data(), 507), "nLen >= 0 && nLen\\+5 < 512");
    EXPECT_DEATH(QMX560_SendCommand(h, 0, 'W', big.data(), 506), "nLen >= 0 && nLen\\+6 < 512");
    EXPECT_DEATH(QMX560_SendCommandEx(h, 0, 0x4141, big.data(), 505), "nLen >= 0 && nLen\\+7 < 512");
    // 6 bytes of header, 504 of head and 2 of stream length make 512, which leaves no room for the
    // first stream byte.
    EXPECT_DEATH(QMX560_SendCommandIrregular(h, 0, 'W', 2, big.data(), 504, big.data(), 1), "nBufferPos < 512");
    EXPECT_DEATH(QMX560_SendCommandIrregular(h, 0, 'W', 2, big.data(), INT_MAX, big.data(), 1), "nBufferPos < 512");
    EXPECT_DEATH(QMX560_SendUSB(nullptr, big.data(), 512), "hQMX560 != \\(\\(void \\*\\)0\\)");
}
#else
TEST_F(PacketsTest, BrokenLimitsFailWithoutSending) {
    Bytes big(600);
    EXPECT_EQ(0, QMX560_SendCommandNone(h, 'Y', big.data(), 507));
    EXPECT_EQ(0, QMX560_SendCommand(h, 0, 'W', big.data(), -1));
    // 9 + 503 is 512, so the end mark would fall just behind the packet.
    EXPECT_EQ(0, QMX560_SendCommandEx2(h, 0, 0x4141, big.data(), 503));
    EXPECT_EQ(0, QMX560_SendCommandIrregular(h, 0, 'W', 2, big.data(), 504, big.data(), 1));
    // A head of INT_MAX bytes has to be refused before it is added to a position or copied, as the
    // buffer holds only 600.
    EXPECT_EQ(0, QMX560_SendCommandExIrregular(h, 0, 0x4E44, 2, big.data(), INT_MAX, big.data(), 1));
    EXPECT_EQ(0, QMX560_SendUSB(nullptr, big.data(), 512));
    EXPECT_EQ(0, QMX560_RecvUSB(nullptr, big.data(), 512));
    EXPECT_TRUE(dev.sent.empty());
}
#endif

}  // namespace
}  // namespace qmx560
