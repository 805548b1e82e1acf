// player_packets_test.cpp - the player's file-system commands fed packets no library
// would send (cut short, wrong lengths, random payloads, stray stream lengths): it
// answers each with a refusal or a well-formed answer, never reads past what
// arrived, and still lists its volume afterwards. Also the listing's header and
// slot packets as the host reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "sim/player/player.h"

namespace qmx560::e2e {
namespace {

using Packet = std::vector<uint8_t>;

class PlayerPacketsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char szTemplate[] = "/tmp/qmx560-player-fs-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szTemplate));
        m_sDir = szTemplate;
        Make(sim::kPlayerDefaultFirmware);
    }
    void Make(const char *lpszFirmware) {
        sim::PlayerOptions options;
        options.dir = m_sDir;
        options.firmware = lpszFirmware;
        m_lpPlayer = std::make_unique<sim::Player>(options);
    }
    void TearDown() override {
        m_lpPlayer.reset();
        std::error_code error;
        std::filesystem::remove_all(m_sDir, error);
    }
    sim::Player &P() { return *m_lpPlayer; }
    void Send(const Packet &packet) {
        EXPECT_EQ(static_cast<int>(packet.size()), P().BulkOut(2, packet.data(), static_cast<uint32_t>(packet.size())));
    }
    // A command packet: "#", L, ":", target, sub-code, payload, "." (L as the library writes it).
    static Packet Command(char cTarget, const std::string &sub, const Packet &payload) {
        Packet p(512, 0);
        p[0] = '#';
        PutBE16(&p[1], static_cast<uint32_t>(2 + sub.size() + payload.size() + 1));
        p[3] = ':';
        p[4] = static_cast<uint8_t>(cTarget);
        std::memcpy(&p[5], sub.data(), sub.size());
        if (!payload.empty()) std::memcpy(&p[5 + sub.size()], payload.data(), payload.size());
        p[5 + sub.size() + payload.size()] = '.';
        return p;
    }
    Packet Receive() {
        Packet p(512, 0);
        int n = P().BulkIn(0x83, p.data(), 512);
        p.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return p;
    }
    std::string m_sDir;
    std::unique_ptr<sim::Player> m_lpPlayer;
};

TEST_F(PlayerPacketsTest, ListingHeaderThenSlotPackets) {
    // A directory without files still sends its slots after the header, to the
    // one-byte listing and to the two-byte one alike.
    Packet payload(2 + 32, 0);  // the records' byte count, then one short entry
    PutBE16(payload.data(), 32);
    std::memcpy(&payload[2], "SUBDIR     ", 11);
    payload[2 + 11] = 0x10;
    Send(Command('M', "DM", payload));
    EXPECT_EQ(0, Receive()[4]);

    for (const char *lpszListing : {"G", "GG"}) {
        Send(Command('M', lpszListing, {}));
        Packet header = Receive();
        ASSERT_EQ(512u, header.size());
        EXPECT_EQ(0, header[4]);
        EXPECT_EQ(0, GetBE16(&header[6]));   // F
        EXPECT_EQ(2, GetBE16(&header[8]));   // S: the volume label and the directory
        EXPECT_EQ(64, GetBE16(&header[10]));
        Packet slots = Receive();
        ASSERT_EQ(512u, slots.size());
        EXPECT_EQ(0x08, slots[11] & 0x08);  // the volume label
        EXPECT_EQ(0, std::memcmp(&slots[32], "SUBDIR     ", 11));
        EXPECT_EQ(0, slots[64]);  // padded with empty slots
        EXPECT_EQ(0u, P().Pending());
    }
}

TEST_F(PlayerPacketsTest, OlderFirmwareDoesNotKnowDirectoriesOrMediumInformation) {
    Make("1.42");
    Send(Command('M', "DC", {0, 0}));
    Packet answer = Receive();
    EXPECT_EQ(1, answer[4]);
    EXPECT_EQ(38, answer[5]);
    Send(Command('M', "GG", {}));
    answer = Receive();
    EXPECT_EQ(1, answer[4]);
    EXPECT_EQ(0, GetBE16(&answer[6]));  // counts of a listing that has nothing
    EXPECT_EQ(0, GetBE16(&answer[8]));
    Send(Command('M', "I", {}));
    EXPECT_EQ(0, Receive()[4]);
    Make("1.41");
    Send(Command('M', "I", {}));
    answer = Receive();
    EXPECT_EQ(1, answer[4]);
    EXPECT_EQ(38, answer[5]);
}

TEST_F(PlayerPacketsTest, RandomPacketsAreRefusedOrAnsweredAndThePlayerGoesOn) {
    const std::vector<std::string> subs = {"G", "GG", "I", "W", "R", "E", "N", "P", "DC", "DM", "DR", "DN", "DG"};
    std::mt19937 random(560);
    for (int nRound = 0; nRound < 3000; ++nRound) {
        const std::string &sub = subs[random() % subs.size()];
        Packet payload(random() % 40);
        for (auto &b : payload) b = static_cast<uint8_t>(random());
        Packet p = Command(random() % 2 ? 'M' : 'S', sub, payload);
        switch (random() % 4) {
        case 0: PutBE16(&p[1], 2); break;                                     // an irregular header
        case 1: PutBE16(&p[1], static_cast<uint32_t>(random() % 0x10000)); break;  // any length
        case 2: p.resize(random() % 16); break;                               // cut short
        default: break;
        }
        if (p.size() < 5) p.resize(5, 0);
        p[0] = '#';
        p[3] = ':';
        Send(p);
        // A stream that announced further packets gets a few random ones.
        for (int n = 0; n < 3 && P().InDataPhase(); ++n) {
            Packet more(512);
            for (auto &b : more) b = static_cast<uint8_t>(random());
            Send(more);
        }
        for (int n = 0; n < 200 && P().Pending() > 0 && !Receive().empty(); ++n) {
        }
        P().Reset();
    }
    // Whatever it was sent, it still lists its volumes.
    for (char cTarget : {'M', 'S'}) {
        Send(Command(cTarget, "GG", {}));
        Packet header = Receive();
        ASSERT_EQ(512u, header.size());
        EXPECT_EQ(0, header[4]);
        P().Reset();
    }
}

}  // namespace
}  // namespace qmx560::e2e
