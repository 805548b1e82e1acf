// window_callback_test.cpp - the host-callback window layer: the events the
// progress and delete windows give, presses returned at a pump, message boxes,
// and installing and removing the layer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/window_layer.h"
#include "progress/qmx560_usb_progress.h"
#include "qmx560_texts.h"
#include "qmx560usb.h"
#include "support/fixed_clock.h"
#include "support/recording_windows.h"

namespace qmx560 {
namespace {

// Checks what a host callback receives when it serves as the window layer, and how its return
// value comes back as a button press or a message box answer. Record turns each event into one
// line of text in Seen, and the tests compare those lines with the expected sequence. The fixture
// installs Record before a test and removes it afterwards, so Seen has to stay alive while it is
// installed. What was set before a window is shown arrives together in its created event; later
// changes come as events of their own.
struct Seen {
    std::vector<std::string> events;
    int nPumps = 0;
    // Pumps are counted from 1, so the default 0 matches none and no press is returned.
    int nPressAtPump = 0;  // pump number that answers with nPress
    int nPress = 0;
    // With 0 the MessageBox call returns 1, as the first box in DeleteWindowAndMessageBoxes shows;
    // 7 comes back as 7.
    int nBoxResult = 0;
    std::map<unsigned int, int> numbers;  // window ids are process-wide: number them from 1 here
};

// Keeps a null pointer apart from an empty string, which shows as two quotes.
std::string Str(const char *lpsz) { return lpsz ? "\"" + std::string(lpsz) + "\"" : "(null)"; }

int Record(void *lpContext, const QMX560_WINDOW_EVENT *e) {
    Seen &seen = *static_cast<Seen *>(lpContext);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return an int.
    EXPECT_EQ(e->dwSize, sizeof(QMX560_WINDOW_EVENT));
    int nNumber = 0;
    if (e->dwWindowId != 0) {
        // emplace leaves the entry of a known id alone, so a window keeps its number. The size is
        // read before the insertion: the first new id gets 0 + 1, the next one 1 + 1. Id 0 stands
        // for no window and stays w0.
        auto it = seen.numbers.emplace(e->dwWindowId, static_cast<int>(seen.numbers.size()) + 1).first;
        nNumber = it->second;
    }
    const std::string w = "w" + std::to_string(nNumber);
    switch (e->nKind) {
    case QMX560_WINDOW_EVENT_CREATED:
        seen.events.push_back("created " + w + " tpl=" + std::to_string(e->nTemplateId) + " title=" +
                              Str(e->lpszTitle) + " index=" + Str(e->lpszIndex) + " status=" + Str(e->lpszStatus) +
                              " range=" + std::to_string(e->dwLow) + ".." + std::to_string(e->dwHigh));
        return 0;
    case QMX560_WINDOW_EVENT_TEXT:
        seen.events.push_back("text " + w + " id=" + std::to_string(e->nControlId) + " line=" +
                              std::to_string(e->nLine) + " " + Str(e->lpszText));
        return 0;
    case QMX560_WINDOW_EVENT_RANGE:
        seen.events.push_back("range " + w + " " + std::to_string(e->dwLow) + ".." + std::to_string(e->dwHigh));
        return 0;
    case QMX560_WINDOW_EVENT_POSITION:
        seen.events.push_back("pos " + w + " " + std::to_string(e->dwPosition));
        return 0;
    case QMX560_WINDOW_EVENT_DESTROYED: seen.events.push_back("destroyed " + w); return 0;
    case QMX560_WINDOW_EVENT_MESSAGE_BOX:
        seen.events.push_back("box " + w + " " + Str(e->lpszText) + " " + Str(e->lpszCaption) + " " +
                              std::to_string(e->dwFlags));
        return seen.nBoxResult;
    case QMX560_WINDOW_EVENT_PUMP:
        seen.events.push_back("pump " + w);
        // The count goes up before the comparison, so with nPressAtPump at 2 the second pump
        // returns the press and the others return 0.
        return ++seen.nPumps == seen.nPressAtPump ? seen.nPress : 0;
    default: ADD_FAILURE() << "kind " << e->nKind; return 0;
    }
}

class WindowCallback : public ::testing::Test {
protected:
    test::FixedClock clock;
    Seen seen;
    void SetUp() override {
        clock.dwTick = 10000;
        QMX560_SetWindowCallback(Record, &seen);
    }
    // Runs even when an ASSERT ends the test body early. Without it the callback would stay
    // installed with a pointer to a Seen that no longer exists.
    void TearDown() override { QMX560_SetWindowCallback(nullptr, nullptr); }
};

TEST_F(WindowCallback, ProgressWindowEventsInOrder) {
    QMX560_PROGRESS progress{};
    progress.nTitleId = IDS_UPLOADING;
    progress.nIndex = 3;
    progress.lpszStatus = "C:\\out\\song.wma";
    progress.dwRange = 4096;
    QMX560_HWND hDlg = CreateProgressWindow(nullptr, &progress);
    ASSERT_NE(hDlg, nullptr);
    SetProgressRange(&progress, 0, 4096, nullptr);
    // 2048 of 4096 is 50 percent, and 2048 bytes in 2 ticks is 1024, shown as 1 MB/s. Both lines
    // and the bar share one pump. The repeat below has the same percentage, and its equal rate is
    // damped.
    UpdateProgress(&progress, 2048, clock.dwTick - 2);
    UpdateProgress(&progress, 2048, clock.dwTick - 2);  // nothing changed: no event at all
    DestroyProgressWindow(hDlg);
    const std::vector<std::string> expected = {
        "created w1 tpl=1009 title=\"Uploading...\" index=\"3\" status=\"C:\\out\\song.wma\" range=0..4096",
        "pump w1",
        "range w1 0..4096",
        "text w1 id=1002 line=5 \"\"",
        "pump w1",
        "text w1 id=1004 line=4 \"50 %\"",
        "pos w1 2048",
        "text w1 id=1002 line=5 \"1 MB/s\"",
        "pump w1",
        "destroyed w1",
    };
    EXPECT_EQ(seen.events, expected);
}

TEST_F(WindowCallback, CancelReturnedAtAPumpReachesTheRecord) {
    QMX560_PROGRESS progress{};
    progress.nTitleId = IDS_DOWNLOADING;
    seen.nPressAtPump = 2;
    seen.nPress = QMX560_WINDOW_PRESS_CANCEL;
    QMX560_HWND hDlg = CreateProgressWindow(nullptr, &progress);  // pump 1
    EXPECT_EQ(progress.dwFlags, 0u);
    PumpMessages(hDlg);  // pump 2
    EXPECT_EQ(progress.dwFlags, PROGRESS_CANCEL);

    seen.nPressAtPump = 3;
    seen.nPress = QMX560_WINDOW_PRESS_PAUSE;
    PumpMessages(nullptr);  // names no window: the newest shown one gets it
    EXPECT_EQ(progress.dwFlags, PROGRESS_CANCEL | PROGRESS_PAUSE);
    // nPress is still Pause, so this press flips that flag back off while Cancel stays set.
    seen.nPressAtPump = 4;
    PumpMessages(hDlg);
    EXPECT_EQ(progress.dwFlags, PROGRESS_CANCEL);
    DestroyProgressWindow(hDlg);

    seen.nPressAtPump = 5;
    seen.nPress = QMX560_WINDOW_PRESS_CANCEL;
    PumpMessages(hDlg);  // gone: nothing to press
    // The destroyed handle no longer leads to a window id, so the pump is reported with id 0.
    EXPECT_EQ(seen.events.back(), "pump w0");
}

TEST_F(WindowCallback, DeleteWindowAndMessageBoxes) {
    // The delete window pumps while it is being created, so the press has to be prepared before
    // that call.
    seen.nPressAtPump = 1;
    seen.nPress = QMX560_WINDOW_PRESS_CANCEL;  // the delete window ignores it
    QMX560_HWND hDlg = CreateDeleteWindow(nullptr, -1, "SONG.WMA");
    EXPECT_EQ(platform::Windows().MessageBox(hDlg, "QMX560USB_ERR_INTERNAL", nullptr, platform::kMbOk), 1);
    seen.nBoxResult = 7;
    // The flags reach the event unchanged: kMbIconWarning is the 48 in the expected line, and the
    // null owner gives w0.
    EXPECT_EQ(platform::Windows().MessageBox(nullptr, "text", "Warning - VERSION", platform::kMbIconWarning), 7);
    DestroyDeleteWindow(hDlg);
    const std::vector<std::string> expected = {
        "created w1 tpl=144 title=\"Deleting...\" index=\"\" status=\"SONG.WMA\" range=0..0",
        "pump w1",
        "box w1 \"QMX560USB_ERR_INTERNAL\" (null) 0",
        "box w0 \"text\" \"Warning - VERSION\" 48",
        "destroyed w1",
    };
    EXPECT_EQ(seen.events, expected);
}

TEST_F(WindowCallback, WindowNeverShownGivesNoEvents) {
    // Goes straight to the layer and leaves out the showing step. As the window was never
    // announced, neither its text nor its destruction is reported.
    QMX560_HWND hDlg = platform::Windows().CreateDialog(IDD_FORMAT_WAIT, nullptr, nullptr, 0);
    ASSERT_NE(hDlg, nullptr);
    platform::Windows().SetItemText(hDlg, 5, "x");
    platform::Windows().Destroy(hDlg);
    EXPECT_TRUE(seen.events.empty());
}

TEST(WindowCallbackInstall, NullPutsBackTheLayerFromBefore) {
    // Has to exist before the callback is installed, since it is the layer expected back at the
    // end.
    test::RecordingWindows recording;
    Seen seen;
    QMX560_SetWindowCallback(Record, &seen);
    EXPECT_NE(&platform::Windows(), &recording);
    Seen other;
    // If this second call saved the callback layer as the one from before, the single removal
    // below would not bring the recording layer back.
    QMX560_SetWindowCallback(Record, &other);  // only swaps the callback
    PumpMessages(nullptr);
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(other.events, std::vector<std::string>{"pump w0"});
    QMX560_SetWindowCallback(nullptr, nullptr);
    EXPECT_EQ(&platform::Windows(), &recording);
    PumpMessages(nullptr);
    EXPECT_EQ(recording.Pumps(), 1);
    QMX560_SetWindowCallback(nullptr, nullptr);  // not installed: nothing changes
    EXPECT_EQ(&platform::Windows(), &recording);
}

}  // namespace
}  // namespace qmx560
