// unplug_test.cpp - the player unplugged from inside the message pump, at each pump
// of each operation that shows a window while it works. The operation fails with
// error 4 (or, unplugged after its last transfer, has truly succeeded); its
// windows are gone, no host file of its making is left, not even half of one; the
// player plugged in again opens, its volume fsck.fat-clean and its tree as before
// or as after a clean run.
#include <functional>
#include <string>
#include <vector>

#include "fault_session.h"
#include "support/peer_tools.h"

namespace qmx560::faults {
namespace {

// The functions capture nothing, because the table outlives the sessions; what before finds
// reaches run through g_nSong. A null lpszHostOut means the operation creates no host file, and it
// switches off the host file checks.
struct LongOp {
    const char *lpszName;
    std::function<void(Session &)> before;
    std::function<int(Session &)> run;
    const char *lpszHostOut = nullptr;
};

// The song's position in the listing, which is how Upload and Delete name a file. FindSong looks
// it up anew in each session, before run reads it.
int g_nSong = -1;
void FindSong(Session &s) { g_nSong = s.IndexOf("song.mp3"); }
int Upload(Session &s, int nMode) {
    return QMX560_Upload(nullptr, s.h, QMX560_TARGET_M, g_nSong, s.HostPath("out.bin").c_str(), nullptr,
                         static_cast<unsigned>(s.song.size()), nMode);
}

const std::vector<LongOp> &LongOps() {
    // Built at the first call, because INSTANTIATE_TEST_SUITE_P below asks for the size while
    // static objects are still being set up. A row's position is the test parameter.
    static const std::vector<LongOp> ops = {
        {"Download", nullptr,
         [](Session &s) { return QMX560_Download(nullptr, s.h, QMX560_TARGET_M, s.HostPath("new track.mp3").c_str()); }},
        {"UploadPlain", FindSong, [](Session &s) { return Upload(s, QMX560_UPLOAD_PLAIN); }, "out.bin"},
        {"UploadMvf", FindSong, [](Session &s) { return Upload(s, QMX560_UPLOAD_MVF); }, "out.bin"},
        {"UploadAdpcm", FindSong, [](Session &s) { return Upload(s, QMX560_UPLOAD_ADPCM); }, "out.bin"},
        {"Delete", FindSong,
         [](Session &s) { return QMX560_Delete(nullptr, s.h, QMX560_TARGET_M, g_nSong, "song.mp3"); }},
        {"Format", nullptr, [](Session &s) { return QMX560_Format(nullptr, s.h, QMX560_TARGET_M); }},
        {"FormatLow", nullptr, [](Session &s) { return QMX560_FormatLow(nullptr, s.h, QMX560_TARGET_M); }},
        {"UpgradeBootCode", nullptr,
         [](Session &s) { return QMX560_UpgradeFirmware(nullptr, s.h, 1, 0, s.HostPath("boot.img").c_str(), "boot"); }},
        {"UpgradeCodec", nullptr,
         [](Session &s) { return QMX560_UpgradeFirmware(nullptr, s.h, 0, 0, s.HostPath("codec.img").c_str(), "codec"); }},
        {"DownloadFont", nullptr, [](Session &s) { return QMX560_DownloadFont(nullptr, s.h, s.HostPath("new.fnt").c_str()); }},
        {"UploadFont", nullptr,
         [](Session &s) { return QMX560_UploadFont(nullptr, s.h, s.HostPath("out.bin").c_str(), nullptr, s.dwFontSize); },
         "out.bin"},
        {"UploadRawDataLogical", nullptr,
         [](Session &s) {
             return QMX560_UploadRawDataLogical(nullptr, s.h, QMX560_TARGET_M, 0, 8, s.HostPath("out.bin").c_str(),
                                                nullptr, 4096);
         },
         "out.bin"},
        {"UploadRawDataPhysical", nullptr,
         [](Session &s) {
             return QMX560_UploadRawDataPhysical(nullptr, s.h, QMX560_TARGET_M, 0, 8, s.HostPath("out.bin").c_str(),
                                                 nullptr, 4096);
         },
         "out.bin"},
    };
    return ops;
}

class UnplugAtPump : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        if (!test::HaveTool("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
    }
};

// A clean run counts the pumps and records the tree before and after; then each pump number gets a
// session of its own, with the player detached at that pump. A clean run of 3 pumps gives sessions
// for pumps 1, 2 and 3. This relies on the operation pumping alike in each session.
TEST_P(UnplugAtPump, EveryPump) {
    const LongOp &op = LongOps()[GetParam()];
    int nPumps = 0;
    Tree before, after;
    {
        Session s;
        ASSERT_NO_FATAL_FAILURE(s.Start());
        ASSERT_NO_FATAL_FAILURE(s.Prepare());
        before = s.Snapshot();
        if (op.before) op.before(s);
        // Installed after Prepare and op.before, so that their messages do not shift the pump
        // numbers; the loop below installs it at the same point. The count must be read before
        // reset() destroys the recorder.
        s.windows = std::make_unique<test::RecordingWindows>();
        ASSERT_EQ(1, op.run(s)) << "error " << QMX560_GetError();
        nPumps = s.windows->Pumps();
        s.windows.reset();
        ASSERT_NO_FATAL_FAILURE(s.Reopen());
        after = s.Snapshot();
    }
    ASSERT_GT(nPumps, 0) << "the operation pumps no messages";
    RecordProperty("pumps", nPumps);
    int nSucceeded = 0;
    for (int nPump = 1; nPump <= nPumps; ++nPump) {
        SCOPED_TRACE(std::string(op.lpszName) + ", unplugged at pump " + std::to_string(nPump) + " of " +
                     std::to_string(nPumps));
        Session s;
        ASSERT_NO_FATAL_FAILURE(s.Start());
        ASSERT_NO_FATAL_FAILURE(s.Prepare());
        if (op.before) op.before(s);
        s.windows = std::make_unique<test::RecordingWindows>();
        // Runs inside op.run, in the middle of its work. It holds nPump by reference, and the
        // reset() further down drops it within the same iteration.
        s.windows->onPump = [&](int n) {
            if (n == nPump) QMX560SIM_Detach(kId);
        };
        // Counted with the session already running, so that the files the session itself holds
        // belong to the baseline.
        int nDescriptors = s.OpenDescriptors();
        int nResult = op.run(s);
        EXPECT_EQ(0, s.WindowsAlive()) << "windows left alive";
        EXPECT_EQ(nDescriptors, s.OpenDescriptors()) << "a file left open";
        if (nResult == 0) {
            EXPECT_EQ(QMX560USB_ERR_USB, QMX560_GetError());
            if (op.lpszHostOut) {
                EXPECT_FALSE(Exists(s.HostPath(op.lpszHostOut))) << "a half-written host file";
            }
        } else {
            ++nSucceeded;
        }
        // Read now, because the second run below writes to the same path. A failure leaves this
        // empty, which also skips that second run.
        Bytes got = op.lpszHostOut && nResult == 1 ? ReadBytes(s.HostPath(op.lpszHostOut)) : Bytes{};
        s.windows.reset();
        EXPECT_FALSE(s.Plugged());
        ASSERT_NO_FATAL_FAILURE(s.Reopen());  // plugged in again, opened
        if (!got.empty()) {
            // The same read again, undisturbed, in this session (raw sectors hold its times).
            ASSERT_EQ(1, op.run(s));
            EXPECT_EQ(ReadBytes(s.HostPath(op.lpszHostOut)), got) << "a success with other bytes";
        }
        s.ExpectFsckClean();
        Tree now = s.Snapshot();
        if (nResult == 1) {
            EXPECT_EQ(after, now) << "a success that did not happen whole";
        } else {
            // A failed call may still have taken effect, if the unplug came once the change was
            // complete. So either tree is accepted, but no mixture of the two.
            EXPECT_TRUE(now == before || now == after) << "the tree is neither as before nor as after";
        }
        // A fatal failure inside a helper returns from that helper alone; without this check the
        // loop would go on through the remaining pumps.
        if (HasFatalFailure()) return;
    }
    RecordProperty("succeeded", nSucceeded);
}

// Range leaves out its end, so the parameters are the valid indexes 0 to size() - 1.
INSTANTIATE_TEST_SUITE_P(Operations, UnplugAtPump, ::testing::Range<size_t>(0, LongOps().size()),
                         [](const auto &info) { return std::string(LongOps()[info.param].lpszName); });

}  // namespace
}  // namespace qmx560::faults
