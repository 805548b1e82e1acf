// progress_life_test.cpp - one owner of the progress window's life: the record
// pointer the dialog procedure works on is set while an operation's window lives
// and cleared once it is destroyed, on success and failure paths alike; a paused
// transfer waits between its pumps instead of spinning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/qmx560_usb_version.h"
#include "progress/qmx560_usb_progress.h"
#include "qmx560_texts.h"
#include "support/fixed_clock.h"
#include "support/host_dir.h"
#include "support/recording_windows.h"
#include "support/test_transport.h"

namespace qmx560 {
namespace {

class ProgressLifeTest : public test::ScriptedDeviceTest {
protected:
    test::RecordingWindows windows;
    test::FixedClock clock;
    test::HostDir host{"qmx560_progress_life"};
    bool bSawRecord = false;

    void SetUp() override {
        g_dwFirmwareVersion = 0x14300;
        // The pointer is set while the window lives.
        windows.onPump = [&](int) { bSawRecord = bSawRecord || g_lpProgress != nullptr; };
    }
    void AckIndex(int nIndex) { dev.AnswerStatus(0, {0x99, 0, static_cast<uint8_t>(nIndex)}); }
    // Upload: the two acknowledgements, then the data.
    void ScriptUpload(size_t nBytes) {
        dev.AnswerStatus(0);
        dev.AnswerStatus(0);
        for (size_t n = 0; n < nBytes; n += 16384) dev.answers.push_back(std::vector<uint8_t>(16384, 0x5A));
    }
    // Presses Pause once the first block has moved, keeps it paused for
    // nPausedPumps pumps, then presses it again.
    void PauseFor(int nPausedPumps, int *lpnPaused) {
        windows.onPump = [this, nPausedPumps, lpnPaused](int) {
            bSawRecord = bSawRecord || g_lpProgress != nullptr;
            if (g_lpProgress == nullptr) return;
            if (g_lpProgress->dwFlags & PROGRESS_PAUSE) {
                if (++*lpnPaused == nPausedPumps) windows.Press(windows.LastCreated(), IDC_PAUSE);
            } else if (*lpnPaused == 0 && g_lpProgress->nLastPercent > 0) {
                windows.Press(windows.LastCreated(), IDC_PAUSE);
            }
        };
    }
};

TEST_F(ProgressLifeTest, RecordPointerIsClearedWhenEachOperationsWindowGoes) {
    std::string path = host.MakeFile("song.mp3", 3 * 16384);
    AckIndex(1);
    ASSERT_EQ(1, QMX560_Download(nullptr, h, 0, path.c_str()));
    EXPECT_TRUE(bSawRecord);
    EXPECT_EQ(nullptr, g_lpProgress) << "download";

    bSawRecord = false;
    ScriptUpload(2 * 16384);
    ASSERT_EQ(1, QMX560_Upload(nullptr, h, 0, 1, (host.Path() + "back.bin").c_str(), nullptr, 2 * 16384, 0));
    EXPECT_TRUE(bSawRecord);
    EXPECT_EQ(nullptr, g_lpProgress) << "upload";

    bSawRecord = false;
    dev.AnswerStatus(0, {50});
    dev.AnswerStatus(0, {99});
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_Format(nullptr, h, 0));
    EXPECT_TRUE(bSawRecord);
    EXPECT_EQ(nullptr, g_lpProgress) << "format";
}

TEST_F(ProgressLifeTest, RecordPointerIsClearedAfterFailuresToo) {
    std::string path = host.MakeFile("song.mp3", 3 * 16384);
    AckIndex(1);
    dev.writeResult = [](size_t n, uint32_t len) { return n == 2 ? -1 : static_cast<int>(len); };
    EXPECT_EQ(0, QMX560_Download(nullptr, h, 0, path.c_str()));
    EXPECT_TRUE(bSawRecord);
    EXPECT_EQ(nullptr, g_lpProgress) << "a failed block";

    bSawRecord = false;
    dev.writeResult = nullptr;
    dev.AnswerStatus(0, {10});  // then no answer: the format fails half-way
    EXPECT_EQ(0, QMX560_Format(nullptr, h, 0));
    EXPECT_TRUE(bSawRecord);
    EXPECT_EQ(nullptr, g_lpProgress) << "a format cut short";
}

TEST_F(ProgressLifeTest, PausedDownloadWaitsBetweenPumps) {
    std::string path = host.MakeFile("song.mp3", 4 * 16384);
    AckIndex(1);
    int nPaused = 0;
    PauseFor(6, &nPaused);
    ASSERT_EQ(1, QMX560_Download(nullptr, h, 0, path.c_str()));
    EXPECT_EQ(6, nPaused);
    EXPECT_EQ(6 * kPauseWaitMs, clock.dwSlept) << "one wait before each paused pump";
    EXPECT_EQ(5u, dev.sent.size()) << "every block still went after the pause";
}

TEST_F(ProgressLifeTest, PausedUploadWaitsBetweenPumps) {
    ScriptUpload(4 * 16384);
    int nPaused = 0;
    PauseFor(6, &nPaused);
    ASSERT_EQ(1, QMX560_Upload(nullptr, h, 0, 1, (host.Path() + "back.bin").c_str(), nullptr, 4 * 16384, 0));
    EXPECT_EQ(6, nPaused);
    // The receive loop pumps at the top of each turn: the first paused pump comes
    // before the first wait.
    EXPECT_EQ(5 * kPauseWaitMs, clock.dwSlept);
    EXPECT_EQ(4 * 16384u, test::HostDir::Content(host.Path() + "back.bin").size());
}

}  // namespace
}  // namespace qmx560
