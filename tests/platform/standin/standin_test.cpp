// standin_test.cpp - both driver backends end to end through the C API against the
// driver stand-in over the simulated bus: the driver probe and its warning, scans
// under the id pairs, the pipe halts at open, time-outs in the transfer records,
// the status word and the success flag against the bytes field, registration and
// unregistration of the legacy driver, and the firmware version read at open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "connection/qmx560_usb_lib.h"
#include "connection/transport.h"
#include "platform/driver_records.h"
#include "platform/standin/driver_standin.h"
#include "qmx560sim.h"
#include "qmx560usb.h"
#include "sim/player/player.h"
#include "sim/sim_bus.h"
#include "sim/sim_install.h"
#include "support/driver_log.h"
#include "support/recording_windows.h"

namespace qmx560 {
namespace {

using test::DriverRequest;

// The process id keeps test programs running side by side out of each other's folders.
std::string MediaDir() {
    return (std::filesystem::temp_directory_path() / ("qmx560-standin-" + std::to_string(getpid()))).string();
}

// Tests call Start first, because Attach, Bus, Driver and StandIn all need the installed
// simulation. TearDown undoes this in the opposite order.
class StandInTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The log was built on the installed driver, so it is dropped before that driver is
        // uninstalled.
        m_log.reset();
        QMX560SIM_Uninstall();
        // With an error code, remove_all does not throw, and tests that attached no player have no
        // folder to remove.
        std::error_code error;
        std::filesystem::remove_all(MediaDir(), error);
    }
    // Installs the stand-in, attaches players under the given ids, starts the library.
    void Start(unsigned int dwVersion, bool bLegacy) {
        // A failed ASSERT in a helper leaves only the helper; the test body that called it goes
        // on.
        ASSERT_EQ(1, QMX560SIM_Install(dwVersion, bLegacy ? 1 : 0));
        Bus().EnableLog();
        LogDriver();
        QMX560_StartDLL();
        // Drops the requests of the driver probe made by QMX560_StartDLL, so counts in the tests
        // begin with their own calls.
        Driver().ClearLog();
    }
    void Attach(unsigned int dwVendorId, unsigned int dwProductId, unsigned int dwUniqueId,
                const char *lpszFirmware = "1.43") {
        // Each player claims a folder of its own.
        std::filesystem::create_directories(MediaDir());
        // The folder is named after the unique id, so ids must differ within a test, even between
        // different vendor and product pairs.
        std::string dir = MediaDir() + "/" + std::to_string(dwUniqueId);
        ASSERT_EQ(1, QMX560SIM_AttachPlayer(dwVendorId, dwProductId, dwUniqueId, dir.c_str(), lpszFirmware));
    }
    // Logs the requests to the installed stand-in from now on.
    void LogDriver() { m_log.emplace(sim::InstalledDriver()); }
    test::DriverLog &Driver() { return *m_log; }
    // What the stand-in itself holds open.
    platform::DriverStandIn &StandIn() { return *sim::InstalledDriver(); }
    sim::SimBus &Bus() { return *sim::InstalledBus(); }
    // The scans of the log as vendor/product pairs.
    std::vector<std::pair<uint32_t, uint32_t>> Scans(uint32_t dwCode) {
        // Pairs stay in the order of the requests, so comparing the whole vector checks the scan
        // order as well as the count.
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (const DriverRequest &r : Driver().Requests(dwCode)) pairs.push_back({r.dwVendorId, r.dwProductId});
        return pairs;
    }
    // The transfer requests with options 1 (halts).
    std::vector<DriverRequest> Halts(uint32_t dwCode) {
        // Halts share the request code of ordinary transfers and are told apart by the options
        // value alone.
        std::vector<DriverRequest> halts;
        for (const DriverRequest &r : Driver().Requests(dwCode))
            if (r.dwOptions == 1) halts.push_back(r);
        return halts;
    }
    test::RecordingWindows windows;
    // Optional because there is no driver to log until QMX560SIM_Install has run.
    std::optional<test::DriverLog> m_log;
};

// ---- the driver probe ----

struct ProbeCase {
    unsigned int dwVersion;
    const char *lpszWarning;  // middle piece of the warning, null for none
};
// GoogleTest finds this overload by argument-dependent lookup and prints the version instead of
// the raw bytes of the struct.
void PrintTo(const ProbeCase &c, std::ostream *os) { *os << c.dwVersion; }

class ProbeTest : public StandInTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, VersionChoosesBackendAndWarnsBelowSix) {
    const ProbeCase &c = GetParam();
    // The legacy driver is installed in every case, so there is a backend to fall back to below
    // 600. Start() is not used because it would clear the probe's requests from the log.
    ASSERT_EQ(1, QMX560SIM_Install(c.dwVersion, 1));
    LogDriver();
    QMX560_StartDLL();
    EXPECT_EQ(c.dwVersion, g_dwDriverVersion);
    // The limit itself belongs to the newer backend: 600 selects it, 599 does not.
    EXPECT_EQ(c.dwVersion >= 600 ? &g_Wd6Transport : &g_LegacyTransport, &CurrentTransport());
    // The probe closes the handle it opened to ask for the version, whichever backend it chose.
    EXPECT_EQ(0, StandIn().OpenHandles());
    auto boxes = windows.MessageBoxes();
    if (c.lpszWarning == nullptr) {
        EXPECT_TRUE(boxes.empty());
        // A silent probe is not enough: the version must have been asked for exactly once, and the
        // request must have succeeded.
        ASSERT_EQ(1u, Driver().Requests(platform::kWd6Version).size());
        EXPECT_EQ(0u, Driver().Requests(platform::kWd6Version)[0].dwStatus);
    } else {
        ASSERT_EQ(1u, boxes.size());
        // The number is split into hundreds and remainder, and the remainder is not padded: 599
        // reads "v5.99", while 502 reads "v5.2".
        EXPECT_EQ(std::string("You are using version WinDriver ") + c.lpszWarning +
                      "\nPlease use WinDriver 6.0 or higher version",
                  boxes[0].text);
        EXPECT_EQ("Warning - VERSION", boxes[0].caption);
    }
}

// 600 and 599 lie on either side of the limit. Version 0 also takes the legacy path and is
// reported as "v0.0".
INSTANTIATE_TEST_SUITE_P(Versions, ProbeTest,
                         ::testing::Values(ProbeCase{602, nullptr}, ProbeCase{600, nullptr},
                                           ProbeCase{599, "v5.99 (< 6.00)"}, ProbeCase{502, "v5.2 (< 6.00)"},
                                           ProbeCase{0, "v0.0 (< 6.00)"}));

TEST_F(StandInTest, AbsentDeviceFilesFailTheOpenWithErrorOne) {
    // Version 0 without the legacy driver leaves no device file to open, so the player attached
    // next cannot be reached.
    Start(0, false);
    Attach(0x11BB, 0x9003, 1);
    HQMX560 h = nullptr;
    EXPECT_EQ(0, QMX560_Open(&h));
    EXPECT_EQ(1, QMX560_GetError());
    EXPECT_EQ(nullptr, h);
    // The single log entry is the failed attempt to open the device file; no request could follow
    // it.
    ASSERT_EQ(1u, Driver().Log().size());
    EXPECT_EQ("\\\\.\\WINDRVR", Driver().Log()[0].file);
    EXPECT_EQ(platform::kInvalidDriverHandle, Driver().Log()[0].hDriver);
}

// ---- scans under the id pairs (both backends) ----

struct BackendCase {
    // Each backend has request codes of its own. Carrying them in the parameter lets one test body
    // check both.
    unsigned int dwVersion;
    uint32_t dwScan;
    uint32_t dwTransfer;
    uint32_t dwClaim;  // interface selection or registration
};
void PrintTo(const BackendCase &c, std::ostream *os) { *os << c.dwVersion; }

class BackendTest : public StandInTest, public ::testing::WithParamInterface<BackendCase> {};

TEST_P(BackendTest, ThreeScansWithAUserPairTwoWithout) {
    Start(GetParam().dwVersion, true);
    // The player sits under the pair that is scanned last, so the open has to go through the whole
    // list before it succeeds.
    Attach(0x04E8, 0x1003, 21);
    for (bool bUser : {false, true}) {
        SCOPED_TRACE(bUser ? "user pair" : "no user pair");
        // Passing zeros takes the user pair out of the scans again.
        QMX560_SetUserUSBID(bUser ? 0x1234 : 0, bUser ? 0x5678 : 0);
        Driver().ClearLog();
        HQMX560 h = nullptr;
        ASSERT_EQ(1, QMX560_Open(&h));
        std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x11BB, 0x9003}, {0x04E8, 0x1003}};
        // The user's pair is tried ahead of the two built-in ones, which keep their order.
        if (bUser) expected.insert(expected.begin(), {0x1234, 0x5678});
        EXPECT_EQ(expected, Scans(GetParam().dwScan));
        unsigned int v, p, u;
        // Reports the ids of the device that was found, not those of the user pair that was tried
        // first.
        EXPECT_EQ(1, QMX560_GetOpenUSBInfo(h, &v, &p, &u));
        EXPECT_EQ(0x04E8u, v);
        EXPECT_EQ(0x1003u, p);
        EXPECT_EQ(21u, u);
        QMX560_Close(h);
        QMX560_Free(h);
    }
    EXPECT_EQ(0, StandIn().OpenHandles());
}

TEST_P(BackendTest, FirstOfSeveralDevicesIsOpenedAndCapacityCutsTheCopy) {
    Start(GetParam().dwVersion, true);
    // The ids are deliberately not ascending: the results below show that the order of attachment
    // decides, not the number.
    Attach(0x11BB, 0x9003, 30);
    Attach(0x04E8, 0x1003, 10);  // another pair between them
    Attach(0x11BB, 0x9003, 20);
    Attach(0x11BB, 0x9003, 40);
    // Two slots more than the capacity passed below, all zero, so that a write past the limit
    // would show.
    unsigned int adwIds[4] = {0, 0, 0, 0};
    // The return value counts the matching devices, not the ids copied: 3 found, 2 stored.
    EXPECT_EQ(3u, QMX560_GetUniqueID(0x11BB, 0x9003, adwIds, 2));
    EXPECT_EQ(30u, adwIds[0]);
    EXPECT_EQ(20u, adwIds[1]);
    EXPECT_EQ(0u, adwIds[2]) << "nothing copied beyond the capacity";
    EXPECT_EQ(0, StandIn().OpenHandles()) << "the scan closes its own handle";

    // The second round shows that closing and freeing leave the device available and the choice
    // unchanged.
    for (int i = 0; i < 2; ++i) {
        HQMX560 h = nullptr;
        ASSERT_EQ(1, QMX560_Open(&h));
        unsigned int v, p, u;
        QMX560_GetOpenUSBInfo(h, &v, &p, &u);
        EXPECT_EQ(30u, u);
        QMX560_Close(h);
        QMX560_Free(h);
    }
}

TEST_P(BackendTest, TransfersCarryTheTimeOutsAndEndpointAddresses) {
    Start(GetParam().dwVersion, true);
    Attach(0x11BB, 0x9003, 5);
    // The read time-out comes first and the write time-out second: the send below carries 1000 and
    // the receive 5000.
    QMX560_SetTimeout(5000, 1000);
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    // The claim is made on the handle that stays open with the device. It has to be read before
    // the log is cleared.
    platform::DriverHandle hWD = Driver().Requests(GetParam().dwClaim).back().hDriver;
    Driver().ClearLog();

    const uint8_t abY[6] = {'#', 0, 3, ':', 'Y', '.'};
    uint8_t abPacket[512] = {};
    std::memcpy(abPacket, abY, sizeof abY);
    EXPECT_EQ(512, QMX560_SendUSB(h, abPacket, 512));
    EXPECT_EQ(512, QMX560_RecvUSB(h, abPacket, 512));
    EXPECT_EQ('#', abPacket[0]);
    // The caller sees 0 for a time-out, while the transfer record below holds -1.
    EXPECT_EQ(0, QMX560_RecvUSB(h, abPacket, 512)) << "nothing left to answer: a time-out at once";

    auto transfers = Driver().Requests(GetParam().dwTransfer);
    // The receive that timed out counts as well: one send and two receives.
    ASSERT_EQ(3u, transfers.size());
    EXPECT_EQ(0x02u, transfers[0].dwPipe);
    EXPECT_EQ(0u, transfers[0].dwRead);
    EXPECT_EQ(1000u, transfers[0].dwTimeout);
    EXPECT_EQ(512, transfers[0].nResult);
    EXPECT_EQ(0x83u, transfers[1].dwPipe);
    EXPECT_EQ(1u, transfers[1].dwRead);
    EXPECT_EQ(5000u, transfers[1].dwTimeout);
    EXPECT_EQ(-1, transfers[2].nResult);
    for (const DriverRequest &r : transfers) EXPECT_NE(hWD, r.hDriver) << "transfers go on handles of their own";
    EXPECT_EQ(1, StandIn().OpenHandles()) << "each transfer closes its own handle; only hWD stays";
    QMX560_Close(h);
    QMX560_Free(h);
}

TEST_P(BackendTest, FailedTransferIsMinusOneWhateverTheBytesField) {
    Start(GetParam().dwVersion, true);
    Attach(0x11BB, 0x9003, 5);
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    Driver().FailCode(GetParam().dwTransfer, 0x20000001);
    uint8_t abPacket[512] = {'#', 0, 3, ':', 'Y', '.'};
    EXPECT_EQ(0, QMX560_SendUSB(h, abPacket, 512));
    DriverRequest last = Driver().Requests(GetParam().dwTransfer).back();
    EXPECT_EQ(512, last.nResult) << "the bus moved the bytes, and the record said so";
    Driver().FailCode(GetParam().dwTransfer, 0);
    // Receiving a full answer proves that the command arrived, even though the send was reported
    // as failed.
    EXPECT_EQ(512, QMX560_RecvUSB(h, abPacket, 512)) << "the device had taken the command";
    QMX560_Close(h);
    QMX560_Free(h);
}

TEST_P(BackendTest, ShortCountsAndDisconnectReachTheCaller) {
    Start(GetParam().dwVersion, true);
    Attach(0x11BB, 0x9003, 5);
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    uint8_t abPacket[512] = {'#', 0, 3, ':', 'Y', '.'};
    Bus().InjectFault(5, {sim::SimFault::Short, sim::SimFault::BulkOut, 0, 500});
    EXPECT_EQ(500, QMX560_SendUSB(h, abPacket, 512));
    // The division gives 1 only for a full packet of 512 bytes; 500 would give 0. The injected
    // fault has therefore been used up by one transfer.
    EXPECT_EQ(1, QMX560_SendUSB(h, abPacket, 512) / 512);
    Bus().InjectFault(5, {sim::SimFault::Short, sim::SimFault::BulkIn, 0, 500});
    EXPECT_EQ(500, QMX560_RecvUSB(h, abPacket, 512));
    // Unlike the short counts, this fault persists: later sends fail, and the scan no longer finds
    // the device.
    Bus().InjectFault(5, {sim::SimFault::Disconnect, sim::SimFault::AnyTransfer, 0, 0});
    EXPECT_EQ(0, QMX560_SendUSB(h, abPacket, 512));
    EXPECT_EQ(0, QMX560_SendUSB(h, abPacket, 512)) << "gone for good";
    unsigned int adwIds[1];
    EXPECT_EQ(0u, QMX560_GetUniqueID(0x11BB, 0x9003, adwIds, 1));
    QMX560_Close(h);
    QMX560_Free(h);
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest,
                         ::testing::Values(BackendCase{602, platform::kWd6Scan, platform::kWd6Transfer, platform::kWd6Select},
                                           BackendCase{502, platform::kLegacyScan, platform::kLegacyTransfer, platform::kLegacyRegister}));

// ---- the current driver ----

TEST_F(StandInTest, Wd6OpenSelectsAndHaltsBothInPipesWithTheReadTimeOut) {
    // The legacy driver is left out, so these requests can only come from the newer backend.
    Start(602, false);
    Attach(0x11BB, 0x9003, 9);
    QMX560_SetTimeout(5000, 1000);
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    auto selects = Driver().Requests(platform::kWd6Select);
    ASSERT_EQ(1u, selects.size());
    EXPECT_EQ(9u, selects[0].dwUniqueId);
    EXPECT_EQ(4u, selects[0].dwOutputSize);
    auto halts = Halts(platform::kWd6Transfer);
    // Only the two IN addresses are halted here, whereas the legacy open halts four pipes.
    ASSERT_EQ(2u, halts.size());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(i == 0 ? 0x82u : 0x83u, halts[i].dwPipe);
        // The direction field is 0 even though the addresses are IN endpoints, and there is no
        // buffer: a halt moves no data.
        EXPECT_EQ(0u, halts[i].dwRead);
        EXPECT_FALSE(halts[i].bBuffer);
        EXPECT_EQ(0u, halts[i].dwLength);
        // Both halts carry the read time-out, 5000, not the write time-out of 1000.
        EXPECT_EQ(5000u, halts[i].dwTimeout);
        EXPECT_EQ(9u, halts[i].dwUniqueId);
    }
    // The bus's own log confirms the order: the interface is selected before the first halt
    // reaches the device.
    auto busHalts = Bus().Log(9);
    EXPECT_EQ(sim::SimTransfer::Select, busHalts[0].kind);
    EXPECT_EQ(sim::SimTransfer::Halt, busHalts[1].kind);
    EXPECT_EQ(0x82u, busHalts[1].dwEndpoint);
    QMX560_Close(h);
    QMX560_Free(h);
}

TEST_F(StandInTest, Wd6SelectionOfAnAbsentDeviceFailsWithoutAnError) {
    Start(602, false);
    // The 7 is a marker. Finding it unchanged after the failed opens shows that this path does not
    // set an error.
    QMX560_SetError(7);
    HQMX560 h = nullptr;
    EXPECT_EQ(0, QMX560_OpenEx(&h, 0x11BB, 0x9003, 77));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(7, QMX560_GetError());
    auto selects = Driver().Requests(platform::kWd6Select);
    ASSERT_EQ(1u, selects.size());
    // The selection was sent and refused by the driver; the open did not fail before reaching it.
    EXPECT_NE(0u, selects[0].dwStatus);
    EXPECT_EQ(0, StandIn().OpenHandles());
    // Open without ids also leaves the error untouched here, while the legacy driver reports 2 in
    // the same situation.
    EXPECT_EQ(0, QMX560_Open(&h)) << "nothing attached: no device under any pair";
    EXPECT_EQ(7, QMX560_GetError());
}

// ---- the legacy driver ----

TEST_F(StandInTest, LegacyOpenWithNothingAttachedRegistersIdZeroFailsWithTwo) {
    Start(0, true);
    HQMX560 h = nullptr;
    EXPECT_EQ(0, QMX560_Open(&h));
    EXPECT_EQ(2, QMX560_GetError());
    EXPECT_EQ(nullptr, h);
    auto scans = Scans(platform::kLegacyScan);
    ASSERT_FALSE(scans.empty());
    EXPECT_EQ(std::make_pair(0x04E8u, 0x1003u), scans.back());
    // The legacy path sends a registration even though its scans found nothing, with unique id 0.
    // The device handle 0 that comes back is what marks the failure.
    auto registrations = Driver().Requests(platform::kLegacyRegister);
    ASSERT_EQ(1u, registrations.size());
    EXPECT_EQ(0u, registrations[0].dwUniqueId);
    EXPECT_EQ(0u, registrations[0].hDevice);
    EXPECT_EQ(0u, registrations[0].dwOutputSize) << "legacy requests have no output buffer";
    EXPECT_EQ(1u, Driver().Requests(platform::kLegacyConfig).size());
    // The driver handle opened for the attempt is closed again on the failing path.
    EXPECT_EQ(0, StandIn().OpenHandles());
}

TEST_F(StandInTest, LegacyOpenHaltsFourTimesAndCloseUnregistersBeforeClosing) {
    Start(502, true);
    Attach(0x11BB, 0x9003, 3);
    QMX560_SetTimeout(5000, 1000);
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    auto registrations = Driver().Requests(platform::kLegacyRegister);
    ASSERT_EQ(1u, registrations.size());
    uint32_t hDevice = registrations[0].hDevice;
    EXPECT_NE(0u, hDevice);
    EXPECT_EQ(1, QMX560_IsValidHandle(h));

    auto halts = Halts(platform::kLegacyTransfer);
    ASSERT_EQ(4u, halts.size());
    // Pipes and time-outs are matched by index: OUT addresses take the write time-out 1000, and
    // addresses with bit 7 set take the read time-out 5000.
    const uint32_t adwPipes[4] = {0x02, 0x82, 0x03, 0x83};
    const uint32_t adwTimeouts[4] = {1000, 5000, 1000, 5000};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(adwPipes[i], halts[i].dwPipe);
        EXPECT_EQ(adwTimeouts[i], halts[i].dwTimeout);
        EXPECT_EQ(hDevice, halts[i].hDevice);
        EXPECT_FALSE(halts[i].bBuffer);
    }
    // Kept from the registration so that the close can be checked against the same driver handle.
    platform::DriverHandle hWD = registrations[0].hDriver;

    // Cleared so that the log holds only what QMX560_Close does.
    Driver().ClearLog();
    QMX560_Close(h);
    const auto &log = Driver().Log();
    // Exactly two entries, in this order: the unregister request needs the driver handle, so it
    // has to go out before the handle is closed.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(DriverRequest::Request, log[0].kind);
    EXPECT_EQ(platform::kLegacyUnregister, log[0].dwCode);
    EXPECT_EQ(hDevice, log[0].hDevice);
    EXPECT_EQ(hWD, log[0].hDriver);
    EXPECT_EQ(1, log[0].nResult) << "the handle was known";
    EXPECT_EQ(DriverRequest::Close, log[1].kind);
    EXPECT_EQ(hWD, log[1].hDriver);
    EXPECT_EQ(0, StandIn().OpenHandles());

    uint8_t abPacket[512] = {};
    ASSERT_EQ(1, QMX560_Open(&h));
    QMX560_Close(h);
    // The record has been closed but not yet freed, so it may still be passed in; the receive
    // fails with 0 and does not reach the player.
    EXPECT_EQ(0, QMX560_RecvUSB(h, abPacket, 512)) << "a closed record names no registered device";
    QMX560_Free(h);
}

// ---- the firmware version read at open ----

struct FirmwareCase {
    unsigned int dwVersion;
    const char *lpszFirmware;
    // Number of fields in the player's identification text. It decides whether the expected
    // version follows the firmware text or the id pair.
    int nFields;
    unsigned int dwVendorId, dwProductId;
    unsigned int dwExpected;
};
void PrintTo(const FirmwareCase &c, std::ostream *os) {
    *os << c.dwVersion << " \"" << c.lpszFirmware << "\" fields " << c.nFields;
}

class FirmwareTest : public StandInTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareTest, OpenReadsTheEmulatorsVersion) {
    const FirmwareCase &c = GetParam();
    Start(c.dwVersion, true);
    // The player is built by hand because Attach() has no parameter for the number of fields.
    sim::PlayerOptions options;
    options.dir = MediaDir();
    options.firmware = c.lpszFirmware;
    options.nIdentFields = c.nFields;
    options.dwVendorId = c.dwVendorId;
    options.dwProductId = c.dwProductId;
    sim::Player player(options);
    // The 4 is the unique id, used again to detach the player at the end.
    platform::UsbDeviceInfo info{c.dwVendorId, c.dwProductId, 4, "USB", "USB\\VID_11BB&PID_9003\\4"};
    ASSERT_TRUE(Bus().Attach(info, sim::Player::Ops(), &player));
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    // The major digit comes first, then two digits of the minor part: "1.43" gives 0x14300 and
    // "1.2" gives 0x12000.
    EXPECT_EQ(c.dwExpected, QMX560_GetFirmwareVersion());
    ASSERT_NE(nullptr, QMX560_GetFirmwareVersionString());
    EXPECT_EQ(player.IdentificationText(), QMX560_GetFirmwareVersionString());
    QMX560_Close(h);
    QMX560_Free(h);
    // The bus holds a pointer to the local player, so it is detached before the player goes out of
    // scope.
    Bus().Detach(4);
}

// With three fields, "1.43" is not used and the pair decides: 0x12000 for 0x11BB/0x9003, 0x11000
// for 0x04E8/0x1003. Four fields with an empty firmware text give 0x12500.
INSTANTIATE_TEST_SUITE_P(
    Versions, FirmwareTest,
    ::testing::Values(FirmwareCase{602, "1.2", 4, 0x11BB, 0x9003, 0x12000}, FirmwareCase{602, "1.3", 4, 0x11BB, 0x9003, 0x13000},
                      FirmwareCase{602, "1.42", 4, 0x11BB, 0x9003, 0x14200},
                      FirmwareCase{602, "1.43", 4, 0x11BB, 0x9003, 0x14300},
                      FirmwareCase{502, "1.43", 4, 0x11BB, 0x9003, 0x14300},
                      FirmwareCase{602, "", 4, 0x11BB, 0x9003, 0x12500},
                      FirmwareCase{602, "1.43", 3, 0x11BB, 0x9003, 0x12000},
                      FirmwareCase{602, "1.43", 3, 0x04E8, 0x1003, 0x11000}));

TEST_F(StandInTest, FailedVersionSendLeavesTheDeviceOpenWithErrorFour) {
    Start(602, false);
    Attach(0x11BB, 0x9003, 2);
    // Injected after attaching and before opening, so it hits the first bulk send, the version
    // command sent during the open.
    Bus().InjectFault(2, {sim::SimFault::Timeout, sim::SimFault::BulkOut, 0, 0});
    HQMX560 h = nullptr;
    // The version exchange does not decide the result of the open: the handle is valid and only
    // the error code tells of the failure.
    ASSERT_EQ(1, QMX560_Open(&h));
    EXPECT_EQ(1, QMX560_IsValidHandle(h));
    EXPECT_EQ(4, QMX560_GetError());
    EXPECT_EQ(nullptr, QMX560_GetFirmwareVersionString());
    // The fault applied to one transfer, so asking again on the same handle succeeds and fills in
    // the version.
    EXPECT_EQ(1, QMX560_RetrieveFirmwareVersion(h)) << "the next exchange works";
    EXPECT_EQ(0x14300u, QMX560_GetFirmwareVersion());
    QMX560_Close(h);
    QMX560_Free(h);
}

}  // namespace
}  // namespace qmx560

namespace qmx560 {
namespace {

// A bus of one device that counts what the stand-in claims and gives up.
class CountingBus final : public platform::UsbBus {
public:
    int nSelected = 0, nReleased = 0;
    std::vector<platform::UsbDeviceInfo> List() override {
        platform::UsbDeviceInfo info;
        info.dwVendorId = 0x11BB, info.dwProductId = 0x9003, info.dwUniqueId = 9;
        info.setupClass = "USB", info.instanceId = "USB\\VID_11BB&PID_9003\\X";
        return {info};
    }
    // The increment runs only for id 9 because && stops at a false left side, and its non-zero
    // value makes the result true. Other ids are refused without being counted.
    bool Select(uint32_t dwUniqueId) override { return dwUniqueId == 9 && ++nSelected; }
    // The comparison adds 1 for the bus's own device and 0 for other ids.
    void Release(uint32_t dwUniqueId) override { nReleased += dwUniqueId == 9; }
    // Failing transfers are enough here, since an open succeeds even when its version exchange
    // fails.
    int Bulk(uint32_t, uint32_t, void *, uint32_t, uint32_t) override { return -1; }
    int Control(uint32_t, const uint8_t *, void *, uint32_t, uint32_t) override { return -1; }
    // Halts report success, so the pipe halts made at open go through.
    bool Halt(uint32_t, uint32_t, uint32_t) override { return true; }
};

struct ReleaseCase {
    uint32_t dwVersion;
    bool bLegacy;
};

class ReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseTest, ClosingGivesTheDeviceBack) {
    CountingBus bus;
    platform::DriverStandIn standin(bus, GetParam().dwVersion, GetParam().bLegacy);
    platform::DriverPort *lpOld = platform::ReplaceDriver(&standin);
    // QMX560_StartDLL is not called here, so no probe runs and the version it would have found is
    // set by hand.
    g_dwDriverVersion = GetParam().dwVersion;
    HQMX560 h = nullptr;
    ASSERT_EQ(1, QMX560_Open(&h));
    EXPECT_EQ(1, bus.nSelected);
    EXPECT_EQ(0, bus.nReleased) << "the claim lasts while the device is open";
    QMX560_Close(h);
    // Exactly one release for one claim: a second would be as wrong as none.
    EXPECT_EQ(1, bus.nReleased);
    QMX560_Free(h);
    platform::ReplaceDriver(lpOld);
}

// One case for each backend: 602 without the legacy driver, and version 0 with only the legacy
// driver.
INSTANTIATE_TEST_SUITE_P(Drivers, ReleaseTest, ::testing::Values(ReleaseCase{602, false}, ReleaseCase{0, true}));

}  // namespace
}  // namespace qmx560
