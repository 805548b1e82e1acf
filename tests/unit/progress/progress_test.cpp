// progress_test.cpp - the progress window: creation texts, percentage and count
// lines, the rate line with its units and damping, Cancel and Pause, the pump,
// the window layer that shows nothing; and the delete window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "progress/qmx560_usb_progress.h"
#include "protocol/qmx560_usb_packet.h"
#include "qmx560_texts.h"
#include "support/fixed_clock.h"
#include "support/recording_windows.h"

namespace qmx560 {
namespace {

using test::RecordingWindows;
using test::WindowCall;

// Drives a progress record through creation, range setting, position updates and destruction, with
// a recording window layer and a hand-set clock, then compares the logged window calls and the
// record's fields. A pump follows creation and a range change, while an update with nothing new to
// show makes no window call, so call and pump counts tell whether something was displayed. The
// range is set before positions are sent, because that resets the last percentage and the last
// rate, which later updates are compared with. The current record and the last rate are globals
// that the tests read and sometimes set directly.
class ProgressWindow : public ::testing::Test {
protected:
    RecordingWindows windows;
    test::FixedClock clock;
    QMX560_PROGRESS progress{};
    QMX560_HWND hOwner = reinterpret_cast<QMX560_HWND>(static_cast<uintptr_t>(0x20000));

    void SetUp() override {
        progress.nTitleId = IDS_DOWNLOADING;
        progress.nIndex = 7;
        progress.lpszStatus = "C:\\music\\song.wma";
        progress.dwRange = 1000;
        // The tick starts well above zero so that start ticks such as dwTick - 10 do not wrap
        // around.
        clock.dwTick = 50000;
    }
    QMX560_HWND Create() { return CreateProgressWindow(hOwner, &progress); }
    std::string Percent() const { return windows.ItemText(progress.hDlg, IDC_PERCENT); }
    std::string Rate() const { return windows.ItemText(progress.hDlg, IDC_RATE); }
    // The clearing done by SetProgressRange counts as a write too, so a check either takes the
    // count beforehand or expects 1 after a range change.
    size_t RateWrites() const { return windows.ItemHistory(progress.hDlg, IDC_RATE).size(); }
    // A position reached one millisecond after the start, so the rate is dwPos - dwLow.
    void UpdateAtRate(uint32_t dwPos) { UpdateProgress(&progress, dwPos, clock.dwTick - 1); }
};

TEST_F(ProgressWindow, CreationShowsTitleStatusIndexAndRangeThenPumpsOnce) {
    // The title text is loaded into the packet buffer. Filling the buffer with non-zero bytes
    // first means the string comparison below holds only if the terminating zero is written as
    // well.
    std::memset(g_abPacket, 'x', sizeof g_abPacket);
    QMX560_HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    EXPECT_EQ(progress.hDlg, hDlg);
    EXPECT_EQ(g_lpProgress, &progress);
    EXPECT_STREQ(reinterpret_cast<const char *>(g_abPacket), "Downloading");

    // The title, status and index appear twice because the initialisation message and the creator
    // both write them. The path style is set before the creator writes the status again, the
    // window is shown once its texts are in place, and the single pump comes last.
    const std::vector<std::string> expected = {
        "create template=1009 owner=" + std::to_string(windows.Number(hOwner)) + " hwnd=1",
        // the initialisation message, during creation
        "title hwnd=1 \"Downloading\"",
        "text hwnd=1 id=1005 \"C:\\music\\song.wma\"",
        "text hwnd=1 id=1006 \"7\"",
        "range hwnd=1 id=1003 0..1000",
        // then the creator itself
        "style hwnd=1 id=1005 0x8000",
        "title hwnd=1 \"Downloading\"",
        "text hwnd=1 id=1005 \"C:\\music\\song.wma\"",
        "text hwnd=1 id=1006 \"7\"",
        "show hwnd=1",
        "pump hwnd=1",
    };
    EXPECT_EQ(windows.Log(), expected);
    EXPECT_EQ(windows.ItemStyle(hDlg, IDC_STATUS), platform::kSsPathEllipsis);
}

TEST_F(ProgressWindow, NegativeIndexShowsNothingAndZeroShowsZero) {
    for (const auto &[nIndex, lpszText] : {std::pair{-1, ""}, {-100, ""}, {0, "0"}, {65535, "65535"}}) {
        progress = {};
        progress.nTitleId = IDS_UPLOADING;
        progress.nIndex = nIndex;
        progress.lpszStatus = "x";
        QMX560_HWND hDlg = Create();
        EXPECT_EQ(windows.ItemText(hDlg, IDC_INDEX), lpszText) << nIndex;
        // Two writes even for a negative index: the empty text is set by the initialisation
        // message and again by the creator, so the line is emptied and not just left alone.
        EXPECT_EQ(windows.ItemHistory(hDlg, IDC_INDEX).size(), 2u);
        EXPECT_EQ(windows.Title(hDlg), "Uploading...");
    }
}

TEST_F(ProgressWindow, PercentageIsRewrittenOnlyWhenItChanges) {
    Create();
    // Percentages are cut, not rounded: 1 * 100 / 3 gives 33 and 2 * 100 / 3 gives 66, where
    // rounding would give 67.
    SetProgressRange(&progress, 0, 3, nullptr);
    const uint32_t dwNow = clock.dwTick;  // start tick == now: no rate
    UpdateProgress(&progress, 1, dwNow);
    EXPECT_EQ(Percent(), "33 %");
    EXPECT_EQ(windows.BarPos(progress.hDlg, IDC_PROGRESS_BAR), 1u);
    UpdateProgress(&progress, 2, dwNow);
    EXPECT_EQ(Percent(), "66 %");
    const int nPumps = windows.Pumps();
    const size_t nCalls = windows.Calls().size();
    UpdateProgress(&progress, 2, dwNow);  // same percentage: no text, no bar, no pump
    EXPECT_EQ(windows.Calls().size(), nCalls);
    EXPECT_EQ(windows.Pumps(), nPumps);
    UpdateProgress(&progress, 3, dwNow);
    EXPECT_EQ(Percent(), "100 %");
    EXPECT_EQ(windows.ItemHistory(progress.hDlg, IDC_PERCENT), (std::vector<std::string>{"33 %", "66 %", "100 %"}));
    EXPECT_EQ(Rate(), "");
}

TEST_F(ProgressWindow, PositionsAtTheLowBoundOrAnEmptyRangeShowNothing) {
    Create();
    SetProgressRange(&progress, 100, 200, nullptr);
    const size_t nCalls = windows.Calls().size();
    UpdateProgress(&progress, 100, clock.dwTick - 10);  // at dwLow: no percentage, rate 0
    UpdateProgress(&progress, 50, clock.dwTick);        // below dwLow
    EXPECT_EQ(windows.Calls().size(), nCalls);

    SetProgressRange(&progress, 0, 0, nullptr);  // an empty transfer
    const size_t nAfterRange = windows.Calls().size();
    UpdateProgress(&progress, 0, clock.dwTick);
    // Position 5 lies above the low bound, so the update has to notice that the range is empty
    // before it divides by high minus low, which is 0 here.
    UpdateProgress(&progress, 5, clock.dwTick);
    EXPECT_EQ(windows.Calls().size(), nAfterRange);
    EXPECT_EQ(Percent(), "");  // the template's " 0 %" stays
}

TEST_F(ProgressWindow, RangeIsSortedForPositionsButGivenToTheBarAsIs) {
    Create();
    // A left-over rate is put in place so that the 0 checked below proves the range change resets
    // it. A rate kept from an earlier phase could damp the first rate of the next one.
    g_dwLastRate = 55;
    // The bounds arrive in falling order. The record holds them sorted, because percentage and
    // rate are measured upwards from the low bound, while the bar gets them in the caller's order.
    SetProgressRange(&progress, 0xFFFFFFFFu, 0, "next phase");
    EXPECT_EQ(progress.dwLow, 0u);
    EXPECT_EQ(progress.dwHigh, 0xFFFFFFFFu);
    EXPECT_EQ(progress.nLastPercent, -1);
    EXPECT_EQ(g_dwLastRate, 0u);
    EXPECT_EQ(windows.BarLow(progress.hDlg, IDC_PROGRESS_BAR), 0xFFFFFFFFu);
    EXPECT_EQ(windows.BarHigh(progress.hDlg, IDC_PROGRESS_BAR), 0u);
    EXPECT_EQ(windows.ItemText(progress.hDlg, IDC_STATUS), "next phase");
    const std::vector<std::string> log = windows.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "text hwnd=1 id=1002 (null)");  // the rate line cleared
    EXPECT_EQ(log.back(), "pump hwnd=1");

    // The product of a large position cannot overflow.
    UpdateProgress(&progress, 0xFFFFFFFFu, clock.dwTick);
    EXPECT_EQ(Percent(), "100 %");
    // 0x80000000 * 100 needs more than 32 bits; divided by 0xFFFFFFFF it is just over 50. The
    // position also moves backwards here, and the lower percentage is still written.
    UpdateProgress(&progress, 0x80000000u, clock.dwTick);
    EXPECT_EQ(Percent(), "50 %");

    // A status of null keeps the status line.
    SetProgressRange(&progress, 0, 10, nullptr);
    EXPECT_EQ(windows.ItemText(progress.hDlg, IDC_STATUS), "next phase");
    EXPECT_EQ(Percent(), "50 %");  // the percentage line keeps its text
}

TEST_F(ProgressWindow, CountModeShowsPositionAndBoundOnEveryUpdate) {
    progress.dwFlags = PROGRESS_COUNT;
    Create();
    SetProgressRange(&progress, 0, 10, nullptr);
    UpdateProgress(&progress, 4, clock.dwTick);
    UpdateProgress(&progress, 4, clock.dwTick);
    UpdateProgress(&progress, 10, clock.dwTick);
    EXPECT_EQ(windows.ItemHistory(progress.hDlg, IDC_PERCENT),
              (std::vector<std::string>{"4 / 10", "4 / 10", "10 / 10"}));
    // Count mode leaves the last percentage at its reset value, so the repeated position 4 is not
    // recognised as a repeat and is written again.
    EXPECT_EQ(progress.nLastPercent, -1);
}

// A rate above 1000 is divided by 1024, at most twice; two decimals are cut, and a zero fraction
// is left out. 1126 leaves 102, and 102 * 100 / 1024 is 9, hence 1.09; 1034 leaves 10, which gives
// 0, hence plain 1 MB/s. The first remainder is dropped before the second division: 1500000
// becomes 1464, then 1 with 440 left, hence 1.42 although the exact quotient is about 1.4305.
// 1025000 stops at 1000 MB/s because the limit itself is not scaled again.
TEST(RateText, WorkedRates) {
    const struct {
        uint32_t dwRate;
        const char *lpszText;
    } cases[] = {
        {1, "1 KB/s"},          {512, "512 KB/s"},          {1000, "1000 KB/s"},  {1001, "0.97 MB/s"},
        {1024, "1 MB/s"},       {1126, "1.09 MB/s"},        {1034, "1 MB/s"},        {1075, "1.04 MB/s"},  {1536, "1.50 MB/s"},
        {1025000, "1000.97 MB/s"}, {1500000, "1.42 GB/s"},  {1048576, "1 GB/s"},
        {0xFFFFFFFFu, "4095.99 GB/s"},  // still above 1000 after two scalings: stays in GB/s
    };
    for (const auto &c : cases) {
        char sz[32];
        FormatRateText(c.dwRate, sz, sizeof sz);
        EXPECT_STREQ(sz, c.lpszText) << c.dwRate;
    }
}

TEST_F(ProgressWindow, RateLineFromPositionAndElapsedTicks) {
    Create();
    for (const auto &[dwRate, lpszText] : {std::pair<uint32_t, const char *>{512, "512 KB/s"},
                                           {1001, "0.97 MB/s"},
                                           {1500000, "1.42 GB/s"}}) {
        SetProgressRange(&progress, 0, 0xFFFFFFFFu, nullptr);
        // Four times the rate over four ticks gives the rate back exactly: 2048 bytes in 4 ms is
        // 512.
        UpdateProgress(&progress, dwRate * 4, clock.dwTick - 4);
        EXPECT_EQ(Rate(), lpszText);
        EXPECT_EQ(g_dwLastRate, dwRate);
    }
    // Measured from the low bound of the range.
    SetProgressRange(&progress, 1000, 0xFFFFFFFFu, nullptr);
    // (3048 - 1000) / 2 is 1024, shown as 1 MB/s. If the low bound were not taken off, 1524 would
    // be shown as 1.48 MB/s.
    UpdateProgress(&progress, 1000 + 2048, clock.dwTick - 2);
    EXPECT_EQ(Rate(), "1 MB/s");
}

TEST_F(ProgressWindow, NoRateWithoutElapsedTicksOrWhenItIsZero) {
    Create();
    SetProgressRange(&progress, 0, 0xFFFFFFFFu, nullptr);
    UpdateProgress(&progress, 10, clock.dwTick);      // start tick == now
    // As an unsigned difference the elapsed time wraps to 0xFFFFFFFB, and even then 10 divided by
    // it is 0, so no rate appears.
    UpdateProgress(&progress, 10, clock.dwTick + 5);  // start tick after now
    UpdateProgress(&progress, 9, clock.dwTick - 10);  // under one byte per millisecond
    EXPECT_EQ(RateWrites(), 1u);                      // only the clearing by SetProgressRange
    EXPECT_EQ(g_dwLastRate, 0u);
}

// After 700 has been shown, an equal rate and a fall of 1 or 2 are hidden, while a fall of 3 or 4
// and a rise of 1 are written. The damping is therefore one-sided: it holds back small falls, not
// small rises.
TEST_F(ProgressWindow, RateDampingAroundSevenHundred) {
    Create();
    const struct {
        uint32_t dwRate;
        bool bShown;
    } cases[] = {{696, true}, {697, true}, {698, false}, {699, false}, {700, false}, {701, true}};
    for (const auto &c : cases) {
        SetProgressRange(&progress, 0, 0xFFFFFFFFu, nullptr);
        UpdateAtRate(700);
        ASSERT_EQ(Rate(), "700 KB/s");
        const size_t nWrites = RateWrites();
        const int nPumps = windows.Pumps();
        // Positions around 700 in a range of 0xFFFFFFFF are 0 percent. With 0 as the last
        // percentage, only the rate can cause a write or a pump in the next update.
        progress.nLastPercent = 0;  // keep the percentage line out of it
        UpdateAtRate(c.dwRate);
        EXPECT_EQ(RateWrites() == nWrites + 1, c.bShown) << c.dwRate;
        EXPECT_EQ(windows.Pumps() == nPumps + 1, c.bShown) << c.dwRate;
        // A hidden rate does not become the new reference. The next one is still compared with
        // 700, so a slow fall through 699 and 698 shows when it reaches 697 and cannot drift on
        // unseen.
        EXPECT_EQ(g_dwLastRate, c.bShown ? c.dwRate : 700u) << c.dwRate;
    }
}

TEST_F(ProgressWindow, PreviousRateOfOneNeverDamps) {
    Create();
    SetProgressRange(&progress, 0, 0xFFFFFFFFu, nullptr);
    progress.nLastPercent = 0;
    UpdateAtRate(1);
    UpdateAtRate(1);
    // The empty entry is the clearing by SetProgressRange. A repeated rate of 1 is written twice,
    // whereas 700 after 700 is hidden, so the damping depends on the size of the last rate.
    EXPECT_EQ(windows.ItemHistory(progress.hDlg, IDC_RATE),
              (std::vector<std::string>{"", "1 KB/s", "1 KB/s"}));
}

TEST_F(ProgressWindow, CancelAndPauseCommands) {
    QMX560_HWND hDlg = Create();
    // Cancel only sets its flag, so a second press changes nothing. Pause flips its own flag, so a
    // second press clears it, and the Cancel flag stays as it was.
    EXPECT_EQ(windows.Press(hDlg, IDC_CANCEL), 1);
    EXPECT_EQ(windows.Press(hDlg, IDC_CANCEL), 1);
    EXPECT_EQ(progress.dwFlags, PROGRESS_CANCEL);

    EXPECT_EQ(windows.Press(hDlg, IDC_PAUSE), 1);
    EXPECT_EQ(progress.dwFlags, PROGRESS_CANCEL | PROGRESS_PAUSE);
    EXPECT_EQ(windows.Press(hDlg, IDC_PAUSE), 1);
    EXPECT_EQ(progress.dwFlags, PROGRESS_CANCEL);

    EXPECT_EQ(windows.Press(hDlg, 1), 0);  // not handled
    EXPECT_EQ(windows.Press(hDlg, IDC_RATE), 0);
    EXPECT_EQ(progress.dwFlags, PROGRESS_CANCEL);
    // The notification code in the high half does not matter.
    QMX560_PROGRESS other{};
    // The dialog procedure works on the record that g_lpProgress points at, not on one tied to the
    // window handle. The press below therefore lands in other, although hDlg was created for
    // progress.
    g_lpProgress = &other;
    EXPECT_EQ(ProgressDlgProc(hDlg, platform::kWmCommand, 0x00010000u | IDC_PAUSE, 0), 1);
    EXPECT_EQ(other.dwFlags, PROGRESS_PAUSE);
    EXPECT_EQ(ProgressDlgProc(hDlg, 0x0002, IDC_CANCEL, 0), 0);  // other messages are not handled
    EXPECT_EQ(other.dwFlags, PROGRESS_PAUSE);
}

TEST_F(ProgressWindow, CancelPressedDuringAPumpStopsATransferLoop) {
    // Pumps are counted from creation on: position 10 causes the third and position 20 the fourth,
    // so the press arrives while UpdateProgress is still running for 20.
    windows.PressAtPump(4, IDC_CANCEL);
    QMX560_HWND hDlg = Create();  // pump 1
    SetProgressRange(&progress, 0, 100, nullptr);  // pump 2
    uint32_t dwPos = 0;
    const uint32_t dwStart = clock.dwTick;
    // The press only sets a flag in the record and UpdateProgress returns as usual, so a transfer
    // loop has to look at the flag itself between two steps.
    while (!(progress.dwFlags & PROGRESS_CANCEL) && dwPos < 100) {
        dwPos += 10;
        UpdateProgress(&progress, dwPos, dwStart);  // pumps 3, 4
    }
    EXPECT_EQ(dwPos, 20u);
    DestroyProgressWindow(hDlg);
    EXPECT_FALSE(windows.Alive(hDlg));
    EXPECT_EQ(windows.Log().back(), "destroy hwnd=1");
}

TEST_F(ProgressWindow, DestroyingTheNullHandleDoesNothing) {
    DestroyProgressWindow(nullptr);
    DestroyDeleteWindow(nullptr);
    EXPECT_TRUE(windows.Calls().empty());
}

TEST_F(ProgressWindow, WindowThatCannotBeCreatedStillPumpsAndKeepsTheRecord) {
    windows.bFailCreate = true;
    EXPECT_EQ(Create(), nullptr);
    EXPECT_EQ(progress.hDlg, nullptr);
    SetProgressRange(&progress, 0, 10, "s");
    UpdateProgress(&progress, 5, clock.dwTick - 1);
    EXPECT_EQ(progress.nLastPercent, 50);
    EXPECT_EQ(g_dwLastRate, 5u);
    DestroyProgressWindow(progress.hDlg);
    // Without a window the update still works out 50 percent and a rate of 5, and pumps once for
    // both. No title, text, range or destroy call is made on the null handle, so a transfer can go
    // on without its window.
    EXPECT_EQ(windows.Log(),
              (std::vector<std::string>{"create template=1009 owner=" + std::to_string(windows.Number(hOwner)) +
                                            " hwnd=0",
                                        "pump hwnd=0", "pump hwnd=0", "pump hwnd=0"}));
}

TEST(ProgressWithNullWindows, LogicRunsTheSame) {
    // The former layer is kept and put back at the end. The checks in between are EXPECTs, which
    // carry on after a failure, so the restoring line is reached and later tests do not run on the
    // null layer.
    platform::WindowLayer *lpOld = platform::ReplaceWindows(&platform::NullWindows());
    test::FixedClock clock;
    QMX560_PROGRESS progress{};
    progress.nTitleId = IDS_FORMATING;
    progress.nIndex = -1;
    EXPECT_EQ(CreateProgressWindow(nullptr, &progress), nullptr);
    SetProgressRange(&progress, 100, 1, nullptr);
    EXPECT_EQ(progress.dwLow, 1u);
    EXPECT_EQ(progress.dwHigh, 100u);
    // Uses the sorted bounds 1 and 100: (34 - 1) * 100 / 99 is 33.
    UpdateProgress(&progress, 34, 0);
    EXPECT_EQ(progress.nLastPercent, 33);
    PumpMessages(nullptr);
    DestroyProgressWindow(nullptr);
    EXPECT_EQ(CreateDeleteWindow(nullptr, 3, "song.wma"), nullptr);
    platform::ReplaceWindows(lpOld);
}

// ---- the delete window ------------------------------------------------------

TEST(DeleteWindow, ShowsNameAndIndexPumpsOnceAndIgnoresCancel) {
    RecordingWindows windows;
    for (const auto &[nIndex, lpszIndex] : {std::pair{-1, ""}, {0, "0"}, {42, "42"}}) {
        QMX560_HWND hDlg = CreateDeleteWindow(nullptr, nIndex, "SONG.WMA");
        ASSERT_NE(hDlg, nullptr);
        EXPECT_EQ(windows.TemplateOf(hDlg), IDD_DELETE);
        EXPECT_EQ(windows.ItemText(hDlg, IDC_DELETE_NAME), "SONG.WMA");
        EXPECT_EQ(windows.ItemText(hDlg, IDC_DELETE_INDEX), lpszIndex) << nIndex;
        EXPECT_EQ(windows.Title(hDlg), "");  // the caption stays the template's
        // The pump is the last call, so the name and the index are already set when messages are
        // handled.
        EXPECT_EQ(windows.Log().back(), "pump hwnd=" + std::to_string(windows.Number(hDlg)));
        EXPECT_EQ(windows.Press(hDlg, IDC_CANCEL), 0);  // no procedure
        DestroyDeleteWindow(hDlg);
        EXPECT_FALSE(windows.Alive(hDlg));
    }
    // The recorder lives outside the loop, so its counts add up over the three windows, one pump
    // and one destroy for each.
    EXPECT_EQ(windows.Pumps(), 3);
    EXPECT_EQ(windows.Count(WindowCall::Destroy), 3);
}

}  // namespace
}  // namespace qmx560
