// bus_pace_test.cpp - the simulated bus's pace on a clock of the test's own: the
// setting's text, the cost of a transfer, the running deadline (host work counted,
// a sleep's overrun not charged twice, a late transfer charged from its own start,
// a sleep too short for the clock carried), the bytes each kind of transfer is
// charged on the bus, and the pace QMX560_SIM_BUS and QMX560SIM_SetBusPace set.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "sim/qmx560_sim_env.h"
#include "sim/sim_bus.h"
#include "sim/sim_bus_pace.h"
#include "sim/sim_install.h"
#include "support/host_dir.h"

namespace qmx560::sim {
namespace {

// A clock that moves only when told to or when slept on; a sleep wakes
// nOversleep late, and one shorter than nShortest does not happen at all.
class FakeClock final : public PaceClock {
public:
    int64_t NowNs() override { return tNow; }
    void SleepUntilNs(int64_t tDeadline) override {
        if (tDeadline - tNow < nShortest) return;
        sleeps.push_back(tDeadline);
        tNow = std::max(tNow, tDeadline) + nOversleep;
    }
    int64_t tNow = 1'000'000'000;
    int64_t nOversleep = 0;
    int64_t nShortest = 0;
    std::vector<int64_t> sleeps;
};

TEST(BusPace, ReadsTheSetting) {
    struct Case {
        const char *lpszText;
        bool bValid;
        BusPaceSetting pace;
    };
    const Case cases[] = {
        {"high", true, {40'000'000, 125}},
        {"HIGH", true, {40'000'000, 125}},
        {"full", true, {1'000'000, 1000}},
        {"Full", true, {1'000'000, 1000}},
        {"5000000", true, {5'000'000, 0}},
        {"5000000:250", true, {5'000'000, 250}},
        {"0:125", true, {0, 125}},
        {"0", true, {0, 0}},
        {"4294967295:4294967295", true, {4294967295u, 4294967295u}},
        {"4294967296", false, {}},
        {"1:4294967296", false, {}},
        {"99999999999999999999999", false, {}},
        {"", false, {}},
        {"fast", false, {}},
        {"highspeed", false, {}},
        {"high ", false, {}},
        {" 1000", false, {}},
        {"40MB", false, {}},
        {"-5", false, {}},
        {"+5", false, {}},
        {"1.5", false, {}},
        {"1000:", false, {}},
        {":125", false, {}},
        {"1000:125:5", false, {}},
        {"1000:-1", false, {}},
    };
    for (const Case &c : cases) {
        BusPaceSetting pace{7, 7};
        EXPECT_EQ(c.bValid, ParseBusPace(c.lpszText, &pace)) << '"' << c.lpszText << '"';
        EXPECT_EQ(c.bValid ? c.pace : (BusPaceSetting{7, 7}), pace) << '"' << c.lpszText << '"';
    }
    BusPaceSetting pace;
    EXPECT_FALSE(ParseBusPace(nullptr, &pace));
}

TEST(BusPace, CostIsLatencyPlusBytesAtTheRate) {
    struct Case {
        BusPaceSetting pace;
        uint64_t nBytes;
        uint64_t qwCostNs;
    };
    const Case cases[] = {
        {kBusPaceHigh, 16384, 125'000 + 409'600},
        {kBusPaceHigh, 512, 125'000 + 12'800},
        {kBusPaceHigh, 0, 125'000},
        {kBusPaceFull, 512, 1'000'000 + 512'000},
        {kBusPaceFull, 16384, 1'000'000 + 16'384'000},
        {{0, 125}, 1 << 20, 125'000},
        {{3, 0}, 1, 333'333'334},                           // rounded up
        {{1, 0}, 0xFFFFFFFFu, 0xFFFFFFFFull * 1'000'000'000},  // no overflow
        {{4294967295u, 0}, 4294967294u, 999'999'999 + 1},    // just under a second, rounded up
        {{0, 0}, 16384, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.qwCostNs, BusPaceCostNs(c.pace, c.nBytes))
            << c.pace.dwBytesPerSecond << " B/s, " << c.pace.dwLatencyUs << " us, " << c.nBytes << " bytes";
}

TEST(BusPace, SleepsTheRestOfTheCostAfterTheHostsOwnWork) {
    FakeClock clock;
    BusPace pace(clock);
    EXPECT_FALSE(pace.On());
    pace.Set(kBusPaceHigh);
    EXPECT_TRUE(pace.On());
    int64_t t0 = pace.Begin();
    clock.tNow += 100'000;  // the model's work inside the transfer
    pace.Settle(t0, 16384);
    ASSERT_EQ(1u, clock.sleeps.size());
    EXPECT_EQ(t0 + 534'600, clock.sleeps[0]);
    EXPECT_EQ(t0 + 534'600, clock.tNow);

    // Work longer than the cost: no sleep at all.
    int64_t t1 = pace.Begin();
    clock.tNow += 600'000;
    pace.Settle(t1, 16384);
    EXPECT_EQ(1u, clock.sleeps.size());

    // The next transfer is charged from its own start, not from the last deadline.
    clock.tNow += 5'000'000;  // the host away between transfers
    int64_t t2 = pace.Begin();
    pace.Settle(t2, 512);
    ASSERT_EQ(2u, clock.sleeps.size());
    EXPECT_EQ(t2 + 137'800, clock.sleeps[1]);

    pace.Set({});
    EXPECT_FALSE(pace.On());
}

TEST(BusPace, OverrunSleepsDoNotDrift) {
    FakeClock clock;
    clock.nOversleep = 60'000;
    BusPace pace(clock);
    pace.Set(kBusPaceHigh);
    int64_t t0 = clock.tNow;
    for (int i = 0; i < 1000; ++i) {
        int64_t tBegin = pace.Begin();
        clock.tNow += 1'000;  // host work, charged
        pace.Settle(tBegin, 16384);
        clock.tNow += 2'000;  // host work between transfers, charged
    }
    // Each sleep's overrun is taken off the next transfer: one overrun in all.
    EXPECT_EQ(t0 + 1000 * (534'600 + 2'000) + 60'000, clock.tNow);
}

TEST(BusPace, AnOverrunIsCreditedUpToItsBound) {
    FakeClock clock;
    clock.nOversleep = 5'000'000;  // a process held off the processor
    BusPace pace(clock);
    pace.Set(kBusPaceFull);
    pace.Settle(pace.Begin(), 0);
    int64_t tBegin = pace.Begin();
    pace.Settle(tBegin, 16384);
    ASSERT_EQ(2u, clock.sleeps.size());
    EXPECT_EQ(tBegin - BusPace::kMaxOverrunNs + 17'384'000, clock.sleeps[1]);
}

TEST(BusPace, ASleepTooShortForTheClockIsCarried) {
    FakeClock clock;
    clock.nShortest = 1'000'000;  // a clock that sleeps whole milliseconds
    BusPace pace(clock);
    pace.Set({0, 300});
    int64_t t0 = clock.tNow;
    for (int i = 0; i < 16; ++i) pace.Settle(pace.Begin(), 0);
    // Sixteen transfers of 0.3 ms: the bus stays busy across the ones that did
    // not sleep, and sleeps when the debt reaches a millisecond.
    EXPECT_EQ((std::vector<int64_t>{t0 + 1'200'000, t0 + 2'400'000, t0 + 3'600'000, t0 + 4'800'000}), clock.sleeps);
}

// ---- on the bus ----

// A model whose every transfer takes nWork of the fake clock and answers nAnswer
// bytes (or fails).
struct Model {
    FakeClock *lpClock = nullptr;
    int64_t nWork = 0;
    int nAnswer = 0;
};
QMX560SIM_DEVICE_OPS ModelOps() {
    QMX560SIM_DEVICE_OPS ops{};
    ops.BulkOut = [](void *c, unsigned, const unsigned char *, unsigned, unsigned) {
        auto *m = static_cast<Model *>(c);
        m->lpClock->tNow += m->nWork;
        return m->nAnswer;
    };
    ops.BulkIn = [](void *c, unsigned, unsigned char *b, unsigned n, unsigned) {
        auto *m = static_cast<Model *>(c);
        m->lpClock->tNow += m->nWork;
        std::memset(b, 0x5A, n);
        return m->nAnswer;
    };
    ops.ControlOut = [](void *c, const unsigned char *, const unsigned char *, unsigned, unsigned) {
        auto *m = static_cast<Model *>(c);
        m->lpClock->tNow += m->nWork;
        return m->nAnswer;
    };
    return ops;
}

TEST(BusPace, TheBusChargesTheBytesEachTransferMoved) {
    FakeClock clock;
    SimBus bus(clock);
    Model model{&clock, 10'000, 0};
    ASSERT_TRUE(bus.Attach({0x11BB, 0x9003, 1, "USB", "x"}, ModelOps(), &model));
    std::vector<uint8_t> buffer(16384);
    const uint8_t abSetup[8] = {0x40, 1, 0, 0, 0, 0, 0, 0};

    // Unpaced: the bus never sleeps.
    model.nAnswer = 16384;
    EXPECT_EQ(16384, bus.Bulk(1, 0x02, buffer.data(), 16384, 1000));
    EXPECT_TRUE(clock.sleeps.empty());

    bus.SetPace(kBusPaceFull);
    EXPECT_EQ(kBusPaceFull, bus.Pace());
    struct Case {
        const char *lpszWhat;
        uint32_t dwEndpoint;  // 0: control
        uint32_t dwLength;
        int nAnswer;
        int64_t nCostNs;
    };
    const Case cases[] = {
        {"bulk out", 0x02, 16384, 16384, 1'000'000 + 16'384'000},
        {"bulk out, the device took part", 0x02, 16384, 512, 1'000'000 + 512'000},
        {"bulk in, a short answer", 0x81, 16384, 13, 1'000'000 + 13'000},
        {"bulk in, failed", 0x81, 512, -1, 1'000'000},
        {"control with data", 0, 4, 4, 1'000'000 + 12'000},
        {"control, failed", 0, 4, -1, 1'000'000 + 8'000},
    };
    for (const Case &c : cases) {
        model.nAnswer = c.nAnswer;
        size_t nSleeps = clock.sleeps.size();
        int64_t tBegin = clock.tNow;
        int nDone = c.dwEndpoint == 0 ? bus.Control(1, abSetup, buffer.data(), c.dwLength, 1000)
                                      : bus.Bulk(1, c.dwEndpoint, buffer.data(), c.dwLength, 1000);
        EXPECT_EQ(c.nAnswer, nDone) << c.lpszWhat;
        ASSERT_EQ(nSleeps + 1, clock.sleeps.size()) << c.lpszWhat;
        EXPECT_EQ(tBegin + c.nCostNs, clock.sleeps.back()) << c.lpszWhat;
    }

    // A transfer to no device costs its latency too, as a real bus's would.
    size_t nSleeps = clock.sleeps.size();
    EXPECT_EQ(-1, bus.Bulk(9, 0x02, buffer.data(), 512, 1000));
    EXPECT_EQ(nSleeps + 1, clock.sleeps.size());
}

// ---- the setting ----

// The unique id of the first player the environment asked for.
uint32_t FirstPlayerId() {
    QMX560SIM_PLAYER player{};
    return QMX560SIM_GetPlayer(0, &player) ? player.dwUniqueId : 0;
}

class BusPaceSettingTest : public ::testing::Test {
protected:
    void TearDown() override {
        QMX560SIM_Uninstall();
        unsetenv(kSimEnvironment);
        unsetenv(kSimBusEnvironment);
    }
    // Starts the library with QMX560_SIM and QMX560_SIM_BUS set; what it said on
    // standard error.
    std::string StartWith(const char *lpszPace) {
        setenv(kSimEnvironment, (scratch.Path() + "player").c_str(), 1);
        setenv(kSimBusEnvironment, lpszPace, 1);
        ::testing::internal::CaptureStderr();
        QMX560_StartDLL();
        QMX560_StartDLL();  // a second start keeps the simulation
        return ::testing::internal::GetCapturedStderr();
    }
    test::HostDir scratch{"qmx560-bus-pace"};
};

TEST_F(BusPaceSettingTest, TheEnvironmentPacesTheBus) {
    EXPECT_EQ("", StartWith("full"));
    ASSERT_NE(nullptr, InstalledBus());
    EXPECT_EQ(kBusPaceFull, InstalledBus()->Pace());
    EXPECT_NE(nullptr, InstalledPlayer(FirstPlayerId()));
}

TEST_F(BusPaceSettingTest, AnUnknownPaceIsSaidOnceAndTheBusRunsUnpaced) {
    std::string said = StartWith("fast");
    EXPECT_EQ("QMX560_SIM_BUS=fast is not a bus pace (high, full, RATE or RATE:LATENCY_US, in bytes per second and "
              "microseconds): the simulated bus runs unpaced\n",
              said);
    ASSERT_NE(nullptr, InstalledBus());
    EXPECT_EQ(BusPaceSetting{}, InstalledBus()->Pace());
    EXPECT_NE(nullptr, InstalledPlayer(FirstPlayerId())) << "the player is there all the same";
}

TEST(BusPaceApi, SetsThePaceOfTheInstalledBus) {
    EXPECT_EQ(0, QMX560SIM_SetBusPace(40000000, 125)) << "no simulation installed";
    ASSERT_EQ(1, QMX560SIM_Install(602, 0));
    EXPECT_EQ(BusPaceSetting{}, InstalledBus()->Pace()) << "unpaced after install";
    EXPECT_EQ(1, QMX560SIM_SetBusPace(40000000, 125));
    EXPECT_EQ(kBusPaceHigh, InstalledBus()->Pace());
    EXPECT_EQ(1, QMX560SIM_SetBusPace(0, 0));
    EXPECT_EQ(BusPaceSetting{}, InstalledBus()->Pace());
    QMX560SIM_Uninstall();
}

}  // namespace
}  // namespace qmx560::sim
