// player_test.cpp - the player emulator's base from the device side, through its
// ops table: the command reader on odd input, dispatch by target and sub-code,
// answer framing for old and new firmware, data phases in both directions, the
// abort request and the reset at selection; and the simulated bus's attach order,
// faults and log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "sim/player/player.h"
#include "sim/sim_bus.h"

namespace qmx560::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// A command packet "#", L, ":", letter, body..., "." padded to 512 bytes.
Bytes Command(uint8_t bLetter, const std::string &body) {
    // Filling with 0xEE first makes the padding after the full stop recognisable: a handler that
    // gets too long a payload shows these bytes, as the irregular packet in the dispatch test
    // does.
    Bytes packet(512, 0xEE);
    packet[0] = '#';
    // The length counts from the colon to the full stop: colon, letter and full stop make 3, plus
    // the body. Command('Y', "") gives 3, and body "GGab" gives 7.
    PutBE16(&packet[1], static_cast<uint32_t>(body.size() + 3));
    packet[3] = ':';
    packet[4] = bLetter;
    // The body may hold at most 506 bytes, since 5 bytes go before it and the full stop after it
    // in the 512.
    std::memcpy(&packet[5], body.data(), body.size());
    packet[5 + body.size()] = '.';
    return packet;
}

class PlayerTest : public ::testing::Test {
protected:
    // The firmware text is a constructor argument because the player frames its answers by it; a
    // derived fixture picks another version before the player exists.
    explicit PlayerTest(const char *lpszFirmware = "1.43") {
        PlayerOptions options;
        options.dir = "/nonexistent-media";
        options.firmware = lpszFirmware;
        player = std::make_unique<Player>(options);
        ops = Player::Ops();
        // The ops table is plain C and gets the player as an untyped pointer, so ctx is valid just
        // as long as the fixture's player lives.
        ctx = player.get();
    }
    int Send(const Bytes &packet) {
        // Returns what the device reports: the byte count when the write was taken, also for a
        // packet that is then refused through its answer.
        return ops.BulkOut(ctx, 2, packet.data(), static_cast<unsigned>(packet.size()), 1000);
    }
    // Reads one 512-byte answer; empty when the read fails.
    Bytes Read(unsigned int dwLength = 512) {
        Bytes answer(dwLength);
        int n = ops.BulkIn(ctx, 0x83, answer.data(), dwLength, 1000);
        if (n < 0) return {};
        // Cut to what really arrived, so that a test can see a short read, such as 488 bytes when
        // 16384 were asked for.
        answer.resize(static_cast<size_t>(n));
        return answer;
    }
    std::unique_ptr<Player> player;
    QMX560SIM_DEVICE_OPS ops;
    void *ctx;
};

TEST_F(PlayerTest, IdentifiesItselfWithFourFieldsAndTheVersionText) {
    Send(Command('Y', ""));
    Bytes answer = Read();
    ASSERT_EQ(512u, answer.size());
    std::string text = "MORVENDAL QMX560 FILE SYSTEM SIM FLASH CARD USB 1.43";
    EXPECT_EQ(text, player->IdentificationText());
    EXPECT_EQ('#', answer[0]);
    // Here the length covers colon, text and full stop: 52 characters give 54, and the full stop
    // stands at index 56. Unlike the answers made with Answer(), this one has no status byte, so
    // the text starts at index 4.
    EXPECT_EQ(text.size() + 2, GetBE16(&answer[1]));
    EXPECT_EQ(':', answer[3]);
    EXPECT_EQ(text, std::string(answer.begin() + 4, answer.begin() + 4 + static_cast<long>(text.size())));
    EXPECT_EQ('.', answer[4 + text.size()]);
    EXPECT_TRUE(Read().empty()) << "one answer per command; then the read times out";
}

// Unknown commands and packets that are no commands are refused, never ignored.
struct OddCase {
    const char *lpszName;
    Bytes packet;
    uint8_t bCode;
};
// The test framework finds this by argument type and prints the name of a failing case instead of
// its 512 bytes; it has to stay in the namespace of OddCase.
void PrintTo(const OddCase &c, std::ostream *os) { *os << c.lpszName; }

class OddPacketTest : public PlayerTest, public ::testing::WithParamInterface<OddCase> {};

TEST_P(OddPacketTest, IsRefusedWithACode) {
    // The write itself succeeds in full. The refusal travels in the answer that follows, not in
    // the transfer's result.
    EXPECT_EQ(static_cast<int>(GetParam().packet.size()), Send(GetParam().packet));
    Bytes answer = Read();
    ASSERT_EQ(512u, answer.size());
    // Length 4 is colon, status 1, code and full stop. Status 0 in the same place means success,
    // and an answer's data starts where the code stands here.
    const uint8_t abExpected[7] = {'#', 0, 4, ':', 1, GetParam().bCode, '.'};
    EXPECT_EQ(0, std::memcmp(abExpected, answer.data(), sizeof abExpected));
}

Bytes WithLength(Bytes packet, uint16_t wLength) {
    PutBE16(&packet[1], wLength);
    return packet;
}

// Code 38 goes to packets that have mark, colon and letter but no handler; code 11 to those that
// lack one of the three. A length of 0xFFFF still gives 38, so an impossible length alone does not
// make a packet unreadable. The four-byte case ends before its letter.
INSTANTIATE_TEST_SUITE_P(
    Packets, OddPacketTest,
    ::testing::Values(OddCase{"unknown", Command('M', "Z"), 38}, OddCase{"unknown target", Command('Q', "G"), 38},
                      OddCase{"no start mark", Bytes(512, 0), 11}, OddCase{"four bytes", Bytes{'#', 0, 3, ':'}, 11},
                      OddCase{"no colon", Bytes{'#', 0, 3, ';', 'Y', '.'}, 11},
                      OddCase{"length past the packet", WithLength(Command('M', "Z"), 0xFFFF), 38},
                      OddCase{"one byte", Bytes{'#'}, 11}));

TEST_F(PlayerTest, ZeroLengthWriteIsNoCommand) {
    // A null buffer goes with the zero length, so the device must return before it looks at the
    // data.
    EXPECT_EQ(0, ops.BulkOut(ctx, 2, nullptr, 0, 1000));
    EXPECT_EQ(0u, player->Pending());
    EXPECT_TRUE(Read().empty()) << "nothing to answer: the read fails at once";
}

class OldPlayerTest : public PlayerTest {
protected:
    OldPlayerTest() : PlayerTest("1.2") {}
};

TEST_F(OldPlayerTest, AnswersCarryAOneByteLength) {
    EXPECT_EQ(0x12000u, player->FirmwareVersion());
    // Status byte and 300 data bytes between colon and full stop would need the length 303, which
    // does not fit into one byte.
    player->Answer(0, Bytes(300, 7));  // more than a one-byte length can say
    Bytes answer = Read();
    EXPECT_EQ(0, answer[1]);
    // The length is capped at 255 and does not wrap to 303 - 256 = 47. The full stop moves with it
    // to index 257, which leaves 252 of the data bytes in front of it.
    EXPECT_EQ(0xFF, answer[2]);
    EXPECT_EQ('.', answer[0xFF + 2]);
}

TEST_F(PlayerTest, DispatchPrefersTheTwoByteSubCodeAndHandsThePayload) {
    std::vector<std::string> seen;
    // Builds a handler that notes its own name and the payload it was given. It sends no answer,
    // so nothing is queued by the commands sent below until the refused one.
    auto record = [&](const char *lpszName) {
        return [&seen, lpszName](Player &, const PlayerCommand &c) {
            seen.push_back(std::string(lpszName) + ":" + std::string(c.lpPayload, c.lpPayload + c.nPayload) +
                           (c.bFramed ? "" : " (unframed)"));
        };
    };
    // The first argument is a set of target letters, the second the sub-code. The short code is
    // registered first to show that the longer match wins regardless of that order.
    player->Commands().Add("MS", "G", record("G"));
    player->Commands().Add("MS", "GG", record("GG"));
    Send(Command('M', "G"));
    Send(Command('S', "GG"));
    // "Gx" matches no two-byte code, so the reader falls back to "G" and hands over "xy"; "GGab"
    // matches "GG" and leaves "ab".
    Send(Command('M', "Gxy"));
    Send(Command('M', "GGab"));
    Bytes irregular = Command('S', "G");
    PutBE16(&irregular[1], 2);  // an irregular header: the length says nothing of the packet
    // Length 2 is below the minimum of 3, so the payload runs to the end of the transfer: of 12
    // bytes, the six after "G" remain, the full stop and five of padding.
    irregular.resize(12);
    Send(irregular);
    std::vector<std::string> expected = {"G:", "GG:", "G:xy", "GG:ab", "G:.\xEE\xEE\xEE\xEE\xEE (unframed)"};
    EXPECT_EQ(expected, seen);
    Send(Command('U', "G"));
    EXPECT_EQ(38, Read()[5]) << "registered for M and S only";
}

TEST_F(PlayerTest, DownloadPhaseTakesBareBlocksAfterTheAcknowledgement) {
    Bytes received;
    bool bEnded = false;
    player->Commands().Add("M", "W", [&](Player &p, const PlayerCommand &) {
        // The acknowledgement is queued before the phase opens, and the host may send its blocks
        // without having read it: it still comes out first below, ahead of the closing answer.
        p.Answer(0);
        p.ReceiveData(1024, [&](const uint8_t *lpData, size_t n) { received.insert(received.end(), lpData, lpData + n); },
                      [&] {
                          bEnded = true;
                          p.Answer(0, Bytes{'o', 'k'});
                      });
    });
    Send(Command('M', "W"));
    EXPECT_TRUE(player->InDataPhase());
    Bytes block(512, 0x23);  // looks like a command, is data
    // With 0x23 being '#', the block has the start mark and the colon of a command. Were it read
    // as one, the byte count would stall and a refusal would be queued.
    block[3] = ':';
    Send(block);
    // 512 of 1024 bytes are in; the end callback has to wait for the second block.
    EXPECT_FALSE(bEnded);
    Send(Bytes(512, 0x11));
    EXPECT_TRUE(bEnded);
    EXPECT_FALSE(player->InDataPhase());
    EXPECT_EQ(1024u, received.size());
    EXPECT_EQ(0x23, received[0]);
    EXPECT_EQ(0x11, received[1023]);
    EXPECT_EQ(0, Read()[4]);
    Bytes last = Read();
    EXPECT_EQ('o', last[5]);
    Send(Command('M', "Z"));
    EXPECT_EQ(38, Read()[5]) << "back to reading commands";
}

TEST_F(PlayerTest, UploadPhaseFollowsItsAnswersAndCountsBytes) {
    // The handler queues everything in one go: two answers, 1000 data bytes and a last answer. The
    // reads then take these in the order in which they were queued.
    player->Commands().Add("M", "R", [](Player &p, const PlayerCommand &) {
        p.Answer(0);
        p.Answer(0, Bytes{9});
        // The counter lives in the mutable closure and runs on from one call to the next, so the
        // data shows whether a later read continues where the one before stopped.
        uint8_t bNext = 0;
        p.SendData(1000, [bNext](uint8_t *lpBuffer, size_t n) mutable {
            for (size_t i = 0; i < n; ++i) lpBuffer[i] = bNext++;
        });
        p.Answer(0, Bytes{'e'});
    });
    Send(Command('M', "R"));
    EXPECT_EQ(512u, Read().size());
    EXPECT_EQ(9, Read()[5]);
    // The order matters: the first read takes 512 of the 1000 bytes, the second asks for far more
    // than the 488 left. The answer behind the phase must not be joined to that short read.
    Bytes first = Read(512), second = Read(16384);
    EXPECT_EQ(512u, first.size());
    ASSERT_EQ(488u, second.size()) << "the phase ends at its byte count";
    // Byte number 512 of the counting pattern is 512 mod 256 = 0.
    EXPECT_EQ(static_cast<uint8_t>(512 & 0xFF), second[0]);
    EXPECT_EQ('e', Read()[5]);
}

TEST_F(PlayerTest, NewCommandDropsTheUnreadRestOfAnUploadPhase) {
    int nAborted = 0;
    player->Commands().Add("M", "R", [&](Player &p, const PlayerCommand &) {
        p.Answer(0);
        // The last argument is the abort callback; the end callback before it is null. After 1024
        // of 4096 bytes have been read, 3072 are still waiting.
        p.SendData(
            4096, [](uint8_t *lpBuffer, size_t n) { std::memset(lpBuffer, 7, n); }, nullptr, [&] { ++nAborted; });
    });
    Send(Command('M', "R"));
    EXPECT_EQ(512u, Read().size());
    EXPECT_EQ(7, Read(1024)[0]) << "the host takes less than the phase holds";
    // Even a command that is then refused drops the phase. The abort callback has run by the time
    // the write returns, before anything is read.
    Send(Command('M', "Z"));
    EXPECT_EQ(1, nAborted);
    EXPECT_EQ(38, Read()[5]) << "the answer to the new command comes next";
}

TEST_F(PlayerTest, AbortRequestDropsTheDataPhaseOnly) {
    int nAborted = 0;
    player->Commands().Add("M", "R", [&](Player &p, const PlayerCommand &) {
        p.Answer(0);
        p.SendData(
            1 << 20, [](uint8_t *lpBuffer, size_t n) { std::memset(lpBuffer, 1, n); }, nullptr, [&] { ++nAborted; });
    });
    player->Commands().Add("M", "W", [&](Player &p, const PlayerCommand &) {
        p.ReceiveData(1 << 20, nullptr, nullptr, [&] { ++nAborted; });
    });
    // USB setup packets: 0x40 is a vendor request from host to device, the second byte is the
    // request number, and value, index and length are zero.
    const uint8_t abAbort[8] = {0x40, 0x01, 0, 0, 0, 0, 0, 0};
    const uint8_t abOther[8] = {0x40, 0x02, 0, 0, 0, 0, 0, 0};
    Send(Command('M', "R"));
    EXPECT_EQ(512u, Read().size());
    EXPECT_EQ(512u, Read().size());
    EXPECT_EQ(-1, ops.ControlOut(ctx, abOther, nullptr, 0, 1000)) << "other requests stall";
    EXPECT_EQ(0, ops.ControlOut(ctx, abAbort, nullptr, 0, 1000));
    // Exactly one abort: the stalled request before it left the phase running.
    EXPECT_EQ(1, nAborted);
    EXPECT_TRUE(Read().empty());

    Send(Command('M', "W"));
    EXPECT_EQ(0, ops.ControlOut(ctx, abAbort, nullptr, 0, 1000));
    EXPECT_EQ(2, nAborted);
    // Without the abort this packet would be swallowed as the first 512 bytes of the download.
    Send(Command('M', "Z"));
    EXPECT_EQ(38, Read()[5]) << "the next packet is a command again";
}

TEST_F(PlayerTest, SelectionResetsTheProtocolState) {
    int nResets = 0;
    player->OnReset([&] { ++nResets; });
    player->Commands().Add("M", "W", [](Player &p, const PlayerCommand &) {
        p.Answer(0);
        p.ReceiveData(512, nullptr);
    });
    // Leaves two things behind for the reset to clear: an unread acknowledgement and an open phase
    // of 512 bytes.
    Send(Command('M', "W"));
    ops.Select(ctx);
    EXPECT_EQ(1, nResets);
    EXPECT_EQ(0u, player->Pending());
    EXPECT_FALSE(player->InDataPhase());
    Send(Command('Y', ""));
    // Index 4 tells the two apart: the identification has the first letter of its text there, an
    // acknowledgement the status 0.
    EXPECT_EQ('M', Read()[4]) << "the identification, not a stale acknowledgement";
}

TEST_F(PlayerTest, WrongEndpointsFail) {
    Bytes packet = Command('Y', "");
    EXPECT_EQ(-1, ops.BulkOut(ctx, 3, packet.data(), 512, 1000));
    // Puts an answer in the queue, so that the next read fails because of its endpoint and not for
    // want of data. The last read shows that the failed one did not use the answer up.
    Send(packet);
    Bytes answer(512);
    EXPECT_EQ(-1, ops.BulkIn(ctx, 0x82, answer.data(), 512, 1000));
    EXPECT_EQ(512, ops.BulkIn(ctx, 0x83, answer.data(), 512, 1000));
}

TEST_F(PlayerTest, ExtensionsKeepStatePerPlayer) {
    struct Counter {
        int n = 0;
    };
    // State is looked up by type within one player, made on first use and returned by reference,
    // so the 5 is still there at the next call.
    player->Extension<Counter>().n = 5;
    EXPECT_EQ(5, player->Extension<Counter>().n);
    PlayerOptions options;
    Player other(options);
    EXPECT_EQ(0, other.Extension<Counter>().n);
}

// ---- the bus ----

struct Model {
    int nIn = 0, nOut = 0, nControl = 0, nSelect = 0;
    Bytes lastOut;
};
// The lambdas capture nothing, as they must to become C function pointers; their state comes in
// through the context pointer, a Model.
QMX560SIM_DEVICE_OPS ModelOps() {
    QMX560SIM_DEVICE_OPS ops{};
    ops.BulkOut = [](void *c, unsigned, const unsigned char *d, unsigned n, unsigned) {
        auto *m = static_cast<Model *>(c);
        ++m->nOut;
        m->lastOut.assign(d, d + n);
        return static_cast<int>(n);
    };
    ops.BulkIn = [](void *c, unsigned, unsigned char *b, unsigned n, unsigned) {
        ++static_cast<Model *>(c)->nIn;
        std::memset(b, 0x5A, n);
        return static_cast<int>(n);
    };
    ops.ControlOut = [](void *c, const unsigned char *, const unsigned char *, unsigned n, unsigned) {
        ++static_cast<Model *>(c)->nControl;
        return static_cast<int>(n);
    };
    ops.Select = [](void *c) { ++static_cast<Model *>(c)->nSelect; };
    return ops;
}

TEST(SimBus, ListsInAttachOrderAndRefusesBadAttachments) {
    SimBus bus;
    Model a, b;
    QMX560SIM_DEVICE_OPS ops = ModelOps();
    EXPECT_TRUE(bus.Attach({1, 2, 30, "USB", "x"}, ops, &a));
    EXPECT_TRUE(bus.Attach({1, 2, 10, "HID", "y"}, ops, &b));
    EXPECT_FALSE(bus.Attach({1, 2, 10, "USB", "z"}, ops, &b)) << "unique id in use";
    EXPECT_FALSE(bus.Attach({1, 2, 0, "USB", "z"}, ops, &b)) << "unique id 0";
    QMX560SIM_DEVICE_OPS partial = ops;
    partial.ControlOut = nullptr;
    // A table without one of its functions is refused at the attach, so the bus need not find the
    // gap in the middle of a transfer.
    EXPECT_FALSE(bus.Attach({1, 2, 11, "USB", "z"}, partial, &b));
    auto list = bus.List();
    ASSERT_EQ(2u, list.size());
    // Id 30 comes before id 10: the list keeps the order of attaching, not that of the ids.
    EXPECT_EQ(30u, list[0].dwUniqueId);
    EXPECT_EQ("HID", list[1].setupClass);
    EXPECT_TRUE(bus.Select(10));
    EXPECT_EQ(1, b.nSelect);
    EXPECT_FALSE(bus.Select(99));
    EXPECT_TRUE(bus.Detach(30));
    EXPECT_FALSE(bus.Detach(30));
    uint8_t abBuffer[8];
    EXPECT_EQ(-1, bus.Bulk(30, 0x83, abBuffer, 8, 100)) << "a detached device answers nothing";
}

TEST(SimBus, FaultsHitTheChosenTransferOfTheirDirection) {
    SimBus bus;
    bus.EnableLog();
    Model m;
    ASSERT_TRUE(bus.Attach({1, 2, 5, "USB", "x"}, ModelOps(), &m));
    uint8_t abData[512] = {1, 2, 3};
    // The third field is the number of matching transfers to let pass first, the fourth the byte
    // count of a short one. The write below does not use up the skip of this read fault.
    bus.InjectFault(5, {SimFault::Timeout, SimFault::BulkIn, 1, 0});
    bus.InjectFault(5, {SimFault::Short, SimFault::BulkOut, 0, 3});
    EXPECT_EQ(3, bus.Bulk(5, 0x02, abData, 512, 100));
    EXPECT_EQ(3u, m.lastOut.size()) << "the device got only the short count";
    EXPECT_EQ(512, bus.Bulk(5, 0x83, abData, 512, 100)) << "the first read is skipped";
    EXPECT_EQ(-1, bus.Bulk(5, 0x83, abData, 512, 100));
    EXPECT_EQ(1, m.nIn) << "a timed-out read never reaches the device";
    // A fault strikes once and is then spent.
    EXPECT_EQ(512, bus.Bulk(5, 0x83, abData, 512, 100));
    bus.InjectFault(5, {SimFault::Fail, SimFault::Control, 0, 0});
    const uint8_t abSetup[8] = {};
    EXPECT_EQ(-1, bus.Control(5, abSetup, nullptr, 0, 100));
    EXPECT_EQ(0, bus.Control(5, abSetup, nullptr, 0, 100));
    EXPECT_EQ(1, m.nControl);

    auto log = bus.Log(5);
    // One write, three reads and two control requests: transfers that a fault stopped are logged
    // too.
    ASSERT_EQ(6u, log.size());
    EXPECT_EQ(SimTransfer::BulkOut, log[0].kind);
    EXPECT_TRUE(log[0].bFault);
    EXPECT_EQ(Bytes({1, 2, 3}), log[0].data);
    EXPECT_EQ(100u, log[0].dwTimeout);
    EXPECT_TRUE(log[2].bFault);
    EXPECT_EQ(-1, log[2].nResult);
    EXPECT_EQ(512u, log[3].data.size());
}

// The log holds nothing unless turned on, and then the newest entries only, each
// with a prefix of its bytes: the bus keeps no copy of what it moves.
TEST(SimBus, LogIsOffByDefaultAndBoundedWhenOn) {
    SimBus bus;
    Model m;
    ASSERT_TRUE(bus.Attach({1, 2, 5, "USB", "x"}, ModelOps(), &m));
    Bytes data(16384, 0x5A);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(16384, bus.Bulk(5, 0x02, data.data(), 16384, 100));
    EXPECT_FALSE(bus.Logging());
    EXPECT_TRUE(bus.Log().empty());

    bus.EnableLog(3, 8);
    // The first byte numbers the writes, so the three entries kept can be told to be 3, 4 and 5.
    for (uint8_t b = 1; b <= 5; ++b) {
        data[0] = b;
        EXPECT_EQ(16384, bus.Bulk(5, 0x02, data.data(), 16384, 100));
    }
    ASSERT_EQ(3u, bus.Log().size());
    EXPECT_EQ(3, bus.Log().front().data[0]) << "the oldest entries went";
    EXPECT_EQ(5, bus.Log().back().data[0]);
    for (const SimTransfer &t : bus.Log()) {
        EXPECT_EQ(8u, t.data.size());
        EXPECT_EQ(16384u, t.dwLength);
        EXPECT_EQ(16384, t.nResult);
    }
    bus.DisableLog();
    EXPECT_TRUE(bus.Log().empty());
}

TEST(SimBus, DisconnectDetachesTheDevice) {
    SimBus bus;
    Model m;
    ASSERT_TRUE(bus.Attach({1, 2, 5, "USB", "x"}, ModelOps(), &m));
    uint8_t abData[512] = {};
    // With AnyTransfer the skip counts both directions: the write passes and the read after it
    // pulls the device off the bus.
    bus.InjectFault(5, {SimFault::Disconnect, SimFault::AnyTransfer, 1, 0});
    EXPECT_EQ(512, bus.Bulk(5, 0x02, abData, 512, 100));
    EXPECT_EQ(-1, bus.Bulk(5, 0x83, abData, 512, 100));
    EXPECT_FALSE(bus.Attached(5));
    EXPECT_TRUE(bus.List().empty());
}

}  // namespace
}  // namespace qmx560::sim
