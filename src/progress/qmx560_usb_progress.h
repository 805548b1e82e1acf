// qmx560_usb_progress.h - the progress windows: the transfer progress window
// (template 1009: title, index, status, percentage, bar, rate and Cancel) with
// its record, texts, damped rate and message pump, and the delete window
// (template 144: the file's name and index). Everything is drawn through the
// window layer (platform/window_layer.h) and works the same when that layer
// shows nothing.
//
// Calling order for one progress window: CreateProgressWindow, SetProgressRange
// (at least once, again between phases if wanted), any number of UpdateProgress
// and PumpMessages, then DestroyProgressWindow on every path. Operations hold the
// window through ProgressWindow, the one owner of that life. A transfer loop
// reads dwFlags of its record between blocks: PROGRESS_CANCEL means stop,
// PROGRESS_PAUSE means move no data while pumping.
#pragma once

#include <cstdint>

#include "platform/window_layer.h"
#include "qmx560usb.h"

namespace qmx560 {

inline constexpr uint32_t PROGRESS_COUNT = 0x1;   // show "pos / high" instead of a percentage
inline constexpr uint32_t PROGRESS_CANCEL = 0x2;  // Cancel was pressed; never cleared
inline constexpr uint32_t PROGRESS_PAUSE = 0x4;   // paused (command 1001 toggles it)

// One per window, owned by the operation that shows it (on its stack). Zero it,
// set nTitleId, nIndex, lpszStatus, dwRange (and dwFlags where wanted), then pass
// it to CreateProgressWindow.
struct QMX560_PROGRESS {
    QMX560_HWND hDlg;        // the window; null when it could not be created
    int32_t nTitleId;        // string id of the title (IDS_*)
    int32_t nIndex;          // shown in the INDEX control; negative shows nothing
    const char *lpszStatus;  // the STATUS text, borrowed while the window lives
    uint32_t dwRange;        // the bar's upper bound at creation (lower bound 0)
    uint32_t dwFlags;        // PROGRESS_COUNT, PROGRESS_CANCEL, PROGRESS_PAUSE
    int32_t nLastPercent;    // last percentage shown; -1 after SetProgressRange
    uint32_t dwLow;          // the position range, sorted
    uint32_t dwHigh;
    uint32_t dwReserved;     // zero; nothing reads it
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(QMX560_PROGRESS) == 40, "QMX560_PROGRESS is ten 32-bit fields");
#endif

// The record of the most recently initialised progress window; the dialog
// procedure works on it. Null again once ProgressWindow destroys that window.
extern QMX560_PROGRESS *g_lpProgress;
// The last rate shown, in bytes per millisecond; reset by SetProgressRange.
extern uint32_t g_dwLastRate;

// Creates and shows the progress window owned by hOwner (may be null) for the
// record, stores the handle in lpProgress->hDlg and returns it (null when the
// window cannot be created; every later call then draws nothing). The title is
// loaded into g_abPacket, so creating a window overwrites the packet buffer.
QMX560_HWND CreateProgressWindow(QMX560_HWND hOwner, QMX560_PROGRESS *lpProgress);

// The progress window's procedure: initialisation, Cancel (command 2) sets
// PROGRESS_CANCEL and command 1001 toggles PROGRESS_PAUSE in *g_lpProgress.
intptr_t QMX560_CALLBACK ProgressDlgProc(QMX560_HWND hDlg, unsigned int uMsg, uintptr_t wParam, intptr_t lParam);

// Sets the position range (the bounds in either order), forgets the last
// percentage and rate, sets the status text when not null, clears the rate line
// and pumps messages.
void SetProgressRange(QMX560_PROGRESS *lpProgress, uint32_t dwFrom, uint32_t dwTo, const char *lpszStatus);

// Shows position dwPos: the percentage (or "pos / high") and the bar when the
// text changes, and the rate since dwStartTick (a tick count; 0 for no rate),
// damped. Pumps messages only when a text changed.
void UpdateProgress(QMX560_PROGRESS *lpProgress, uint32_t dwPos, uint32_t dwStartTick);

// Dispatches every pending message of the thread without waiting; hDlg (may be
// null) is the window whose dialog keys are handled.
void PumpMessages(QMX560_HWND hDlg);

// Destroys the window; a null handle does nothing.
void DestroyProgressWindow(QMX560_HWND hDlg);

// The rate line's text for a rate in bytes per millisecond ("512 KB/s",
// "0.97 MB/s", "1.42 GB/s"), NUL-terminated within nSize bytes.
void FormatRateText(uint32_t dwRate, char *lpszText, int nSize);

// The milliseconds a paused transfer waits between two pumps.
inline constexpr uint32_t kPauseWaitMs = 20;

// One progress window's whole life, for every operation that shows one
// (transfers, format, firmware upgrade, fonts): the record zeroed and filled,
// the window created and given its range at construction, destroyed on every
// path when the object goes, and g_lpProgress cleared with it, so that no
// pointer to a finished operation's record remains.
class ProgressWindow {
public:
    ProgressWindow(QMX560_HWND hOwner, int nTitleId, int nIndex, const char *lpszStatus, uint32_t dwRange);
    ~ProgressWindow() { Destroy(); }
    ProgressWindow(const ProgressWindow &) = delete;
    ProgressWindow &operator=(const ProgressWindow &) = delete;

    void SetRange(uint32_t dwFrom, uint32_t dwTo, const char *lpszStatus) {
        SetProgressRange(&m_progress, dwFrom, dwTo, lpszStatus);
    }
    void Update(uint32_t dwPos, uint32_t dwStartTick) { UpdateProgress(&m_progress, dwPos, dwStartTick); }
    void Pump() { PumpMessages(m_progress.hDlg); }
    bool Cancelled() const { return (m_progress.dwFlags & PROGRESS_CANCEL) != 0; }
    bool Paused() const { return (m_progress.dwFlags & PROGRESS_PAUSE) != 0; }
    // One turn of a paused loop: waits kPauseWaitMs, then pumps, so that a pause
    // does not spin the processor.
    void WaitPaused();
    QMX560_PROGRESS &Record() { return m_progress; }
    QMX560_HWND Window() const { return m_progress.hDlg; }
    // Destroys the window now; the destructor then does nothing more.
    void Destroy();

private:
    QMX560_PROGRESS m_progress;
    bool m_bDestroyed = false;
};

// The delete window: shows the file's name text and its index (negative shows
// nothing) while a delete waits for the device. It has no procedure, so its
// Cancel button does nothing. Null when it cannot be created.
QMX560_HWND CreateDeleteWindow(QMX560_HWND hOwner, int nIndex, const char *lpszName);
// Destroys the delete window; a null handle does nothing.
void DestroyDeleteWindow(QMX560_HWND hDlg);

}  // namespace qmx560
