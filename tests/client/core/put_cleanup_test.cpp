// put_cleanup_test.cpp - what the client's put leaves on the player when it does
// not finish (Ctrl-C mid-transfer or with the last block, a failed data transfer,
// a cancelled replacement, a firmware that keeps short names only), while any
// listing of the put loses its slot packets: a device model forwards every
// transfer to an emulated player on the same bus and drops the slot packets of the
// chosen listings. Whatever is dropped, the files that were there before stay, a
// put that could not see the directory whole sends nothing, and a file the put made
// goes only when a complete listing shows which one it is; otherwise the report
// names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "interrupts.h"
#include "names.h"
#include "progress.h"
#include "qmx560sim.h"
#include "forwarding_model.h"
#include "qmx560usb.h"
#include "session.h"
#include "support/host_dir.h"
#include "transfers.h"

using namespace qmx560::cli;

namespace {

using model::kModelId;
using model::kPlayerId;

// Forwards to the player; drops the slot packets of listings nFirstDrop up to
// nFirstDrop + nDrops - 1 (counted from 1), and at the data of a download raises
// SIGINT (Ctrl-C) or fails a transfer.
struct DroppingModel {
    int nFirstDrop = 0;
    int nDrops = 1;
    enum { None, InterruptFirstBlock, FailSecondBlock } dataFault = None;

    int nListings = 0;
    bool bHeaderNext = false;   // the next bulk in is a dropped listing's header
    bool bFailSlotRead = false;  // the next bulk in is its first slot packet
    int nDataBlocks = -1;       // blocks since the last write command; -1 outside one

    static qmx560::sim::SimBus &Bus() { return model::PlayerBus(); }
    static bool IsCommand(const unsigned char *p, unsigned int dwLength, char cSubCode) {
        return dwLength == 512 && p[0] == '#' && p[3] == ':' && p[5] == static_cast<unsigned char>(cSubCode);
    }
    static bool IsListing(const unsigned char *p, unsigned int dwLength) {
        if (!IsCommand(p, dwLength, 'G')) return false;
        unsigned int nLength = (p[1] << 8) | p[2];
        return (nLength == 4 && p[6] == '.') || (nLength == 5 && p[6] == 'G' && p[7] == '.');
    }

    int BulkOut(unsigned int dwEndpoint, const unsigned char *lpData, unsigned int dwLength, unsigned int dwTimeout) {
        if (IsListing(lpData, dwLength)) {
            ++nListings;
            bHeaderNext = nListings >= nFirstDrop && nListings < nFirstDrop + nDrops;
            nDataBlocks = -1;
        } else if (IsCommand(lpData, dwLength, 'W')) {
            nDataBlocks = 0;
        } else if (nDataBlocks >= 0) {
            ++nDataBlocks;
            if (dataFault == InterruptFirstBlock && nDataBlocks == 1) std::raise(SIGINT);
            if (dataFault == FailSecondBlock && nDataBlocks == 2) {
                // The transfer fails; the player is taken out of its data phase as a
                // reselection would.
                static const unsigned char kAbort[8] = {0x40, 0x01, 0, 0, 0, 0, 0, 0};
                Bus().Control(kPlayerId, kAbort, nullptr, 0, dwTimeout);
                nDataBlocks = -1;
                return -1;
            }
        }
        return Bus().Bulk(kPlayerId, dwEndpoint, const_cast<unsigned char *>(lpData), dwLength, dwTimeout);
    }

    int BulkIn(unsigned int dwEndpoint, unsigned char *lpBuffer, unsigned int dwLength, unsigned int dwTimeout) {
        if (bFailSlotRead) {
            bFailSlotRead = false;
            return -1;
        }
        int nResult = Bus().Bulk(kPlayerId, dwEndpoint, lpBuffer, dwLength, dwTimeout);
        if (bHeaderNext && nResult >= 14) {
            bHeaderNext = false;
            // The player's slot packets are taken from it and never reach the host.
            unsigned int nSlots = (lpBuffer[8] << 8) | lpBuffer[9];
            std::vector<unsigned char> scratch(512);
            for (unsigned int n = 0; n < (nSlots + 15) / 16; ++n)
                Bus().Bulk(kPlayerId, dwEndpoint, scratch.data(), 512, dwTimeout);
            bFailSlotRead = nSlots > 0;
        }
        return nResult;
    }
};


enum class Scenario {
    CancelMidTransfer,
    CancelWithTheLastBlock,
    DataTransferFails,
    ReplacementCancelled,
    ShortNamesOnlyLastBlock,  // firmware 1.2: every file goes under an interim name first
};

// Listings of a put, counted from 1 (the client asks twice per look at the
// directory: once for the counts, once for the records): 1-2 the name looked up
// (an interim name is looked up in the listing the run keeps, unless that one came
// incomplete); then two for the clean-up, and two more when those came incomplete.
bool Interim(Scenario scenario) {
    return scenario == Scenario::ReplacementCancelled || scenario == Scenario::ShortNamesOnlyLastBlock;
}
// A look at the directory is one listing: the put's first look is listing 1, and
// its clean-up lists at most twice (once more when the first came incomplete).
int FirstCleanupListing(Scenario) { return 2; }
constexpr int kCleanupListings = 2;

struct Case {
    std::string strName;
    Scenario scenario;
    int nFirstDrop;  // the first listing whose slot packets are lost (0: none)
    int nDrops;      // and how many in a row
};

void PrintTo(const Case &c, std::ostream *lpStream) { *lpStream << c.strName; }

// Every scenario without a drop, with each listing dropped in turn, and with every
// listing of the clean-up dropped.
std::vector<Case> Cases() {
    static const std::pair<const char *, Scenario> kScenarios[] = {
        {"CancelMidTransfer", Scenario::CancelMidTransfer},
        {"CancelWithTheLastBlock", Scenario::CancelWithTheLastBlock},
        {"DataTransferFails", Scenario::DataTransferFails},
        {"ReplacementCancelled", Scenario::ReplacementCancelled},
        {"ShortNamesOnlyLastBlock", Scenario::ShortNamesOnlyLastBlock}};
    std::vector<Case> cases;
    for (const auto &[lpszName, scenario] : kScenarios) {
        int nCleanup = FirstCleanupListing(scenario);
        cases.push_back({std::string(lpszName) + "NoDrop", scenario, 0, 0});
        for (int k = 1; k <= nCleanup + 1; ++k)
            cases.push_back({std::string(lpszName) + "Drop" + std::to_string(k), scenario, k, 1});
        cases.push_back({std::string(lpszName) + "DropCleanup", scenario, nCleanup, kCleanupListings});
    }
    return cases;
}

class PutCleanupTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        unsetenv("QMX560_SIM");
        setenv("XDG_STATE_HOME", m_host.Path().c_str(), 1);
        ASSERT_EQ(1, QMX560SIM_Install(602, 0));
        ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x1234, 0x5678, kPlayerId, (m_host.Path() + "media").c_str(),
                                                ShortNamesOnly() ? "1.2" : "1.43"));
        m_ops = model::ModelOps<DroppingModel>();
        ASSERT_EQ(1, QMX560SIM_AttachDevice(0x11BB, 0x9003, kModelId, "USB", "USB\\VID_11BB&PID_9003\\0001", &m_ops,
                                            &m_model));
        InstallWindowCallback(true);
        InstallInterruptHandler();
        Options options;
        options.bQuiet = true;
        m_session = std::make_unique<Session>(options);
        m_session->Open();
        for (const std::string &strName : Kept())
            PutFile(*m_session, m_host.MakeFile(strName, 3000, 'k'), strName, false, strName);
    }

    // The names a complete listing shows.
    std::vector<std::string> Names() {
        m_model.nFirstDrop = 0;
        Listing listing = m_session->List();
        EXPECT_TRUE(listing.Complete());
        std::vector<std::string> names;
        for (const QMX560_ENTRY &entry : listing.files) names.push_back(DisplayName(entry));
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool ShortNamesOnly() { return GetParam().scenario == Scenario::ShortNamesOnlyLastBlock; }
    // The files there before the put (names the firmware keeps as given).
    static std::vector<std::string> Kept() {
        if (ShortNamesOnly()) return {"KEPT1.MP3", "KEPT2.MP3", "KEPT3.MP3"};
        return {"Kept one.mp3", "Kept two.mp3", "Kept three.mp3"};
    }
    qmx560::test::HostDir m_host{"qmx560_put_cleanup"};
    DroppingModel m_model;
    QMX560SIM_DEVICE_OPS m_ops{};
    std::unique_ptr<Session> m_session;
};

TEST_P(PutCleanupTest, DropsOnlyWhatItMade) {
    const Case &c = GetParam();
    bool bReplace = c.scenario == Scenario::ReplacementCancelled;
    bool bWhole = c.scenario == Scenario::CancelWithTheLastBlock || Interim(c.scenario);  // the data all arrived
    std::string strName = bReplace ? "Kept two.mp3" : "New recording.mp3";
    std::string strLocal = m_host.MakeFile("new.mp3", bWhole ? 1000 : 100000, 'x');
    m_model.dataFault =
        c.scenario == Scenario::DataTransferFails ? DroppingModel::FailSecondBlock : DroppingModel::InterruptFirstBlock;
    m_model.nListings = 0;
    m_model.nFirstDrop = c.nFirstDrop;
    m_model.nDrops = c.nDrops;

    std::string strText;
    int nExit = 0;
    // The put looks at the directory afresh, as a new run does: the listings
    // counted above are its own.
    m_session->DirectoryChanged();
    try {
        PutFile(*m_session, strLocal, strName, bReplace, strLocal);
    } catch (const Failure &failure) {
        nExit = failure.Exit();
        strText = failure.Message();
    }
    int nListingsOfThePut = m_model.nListings;
    m_model.dataFault = DroppingModel::None;
    if (nListingsOfThePut < c.nFirstDrop) GTEST_SKIP() << "this put made " << nListingsOfThePut << " listings";

    // A put whose first look at the directory came incomplete cannot tell whether
    // the name is taken: it ends there as a transfer failure, and nothing is sent.
    bool bUnseen = c.nFirstDrop == 1;
    int nExpectedExit = c.scenario == Scenario::DataTransferFails || bUnseen ? kExitTransfer : kExitInterrupted;
    EXPECT_EQ(nExpectedExit, nExit) << strText;
    if (bUnseen) {
        EXPECT_NE(std::string::npos, strText.find("listing came incomplete")) << strText;
    }
    std::vector<std::string> names = Names();
    std::vector<std::string> kept = Kept();
    for (const std::string &strKept : kept)
        EXPECT_NE(std::find(names.begin(), names.end(), strKept), names.end()) << strKept << "\n" << strText;
    if (bReplace) {
        Found kept;  // the old file is untouched: its own size
        ASSERT_TRUE(m_session->Lookup("Kept two.mp3", &kept));
        EXPECT_EQ(3000u, kept.entry.dwFileSize);
    }
    std::vector<std::string> made;
    for (const std::string &name : names)
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) made.push_back(name);
    // Only when every listing of the clean-up was lost is the put unsure: then it
    // deletes nothing and names the file that may hold a partial copy, which is
    // there when the data all arrived (the player drops a partial file itself).
    bool bBlind = c.nDrops == kCleanupListings && !bUnseen;
    size_t nMayHold = strText.find(" on the player may hold a partial file");
    EXPECT_EQ(bBlind, nMayHold != std::string::npos) << strText;
    if (bBlind && bWhole) {
        ASSERT_EQ(1u, made.size());
        EXPECT_NE(std::string::npos, strText.find("\n" + made[0] + " on the player may hold a partial file")) << strText;
    } else {
        EXPECT_TRUE(made.empty()) << made[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Drops, PutCleanupTest, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return info.param.strName; });

}  // namespace
