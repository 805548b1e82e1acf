// qmx560_usb_progress.cpp - the transfer progress window: its record and
// procedure, the percentage and count texts, the damped rate with its units, the
// message pump, and the owner of one window's life.
#include "progress/qmx560_usb_progress.h"

#include <cstdio>
#include <cstring>

#include "common/qmx560_assert.h"
#include "platform/clock.h"
#include "platform/texts.h"
#include "protocol/qmx560_usb_packet.h"
#include "qmx560_texts.h"

namespace qmx560 {

// Draws the progress of a long operation and lets the user's Cancel or Pause reach the loop that
// runs it. Creation binds a record to the window, SetProgressRange starts a phase, and
// UpdateProgress turns positions into text, bar and rate. Button presses arrive only while
// messages are pumped: ProgressDlgProc then sets flags in the record behind g_lpProgress, and the
// loop must test them itself. The last rate is global, so it is shared by all windows.
QMX560_PROGRESS *g_lpProgress = nullptr;
uint32_t g_dwLastRate = 0;

namespace {

constexpr int kIndexTextSize = 30;
constexpr int kLineTextSize = 64;
constexpr const char *kRateUnits[] = {QMX560_TEXT_UNIT_KB, QMX560_TEXT_UNIT_MB, QMX560_TEXT_UNIT_GB};

void IndexText(int nIndex, char (&szIndex)[kIndexTextSize]) {
    szIndex[0] = '\0';
    if (nIndex >= 0) std::snprintf(szIndex, sizeof szIndex, "%d", nIndex);
}

// The title into the packet buffer, then title, status and index onto the window.
void ShowTexts(QMX560_HWND hDlg, const QMX560_PROGRESS &progress) {
    char szIndex[kIndexTextSize];
    IndexText(progress.nIndex, szIndex);
    // The packet buffer serves as scratch space, so no packet still needed may be in it when a
    // window is created.
    char *lpszTitle = reinterpret_cast<char *>(g_abPacket);
    if (platform::StringTable().Load(static_cast<unsigned int>(progress.nTitleId), lpszTitle, kPacketSize) <= 0)
        lpszTitle[0] = '\0';
    platform::WindowLayer &windows = platform::Windows();
    windows.SetTitle(hDlg, lpszTitle);
    windows.SetItemText(hDlg, IDC_STATUS, progress.lpszStatus);
    windows.SetItemText(hDlg, IDC_INDEX, szIndex);
}

}  // namespace

void FormatRateText(uint32_t dwRate, char *lpszText, int nSize) {
    int nUnit = 0;
    uint32_t dwMod = 0;
    // Scaling starts above 1000 but divides by 1024, so 1001 becomes 0 with 97 hundredths of the
    // next unit. Only the last division's remainder is kept: 1500 gives 1 and 46. The limit of 2
    // keeps nUnit inside kRateUnits.
    while (dwRate > 1000 && nUnit < 2) {
        dwMod = ((dwRate % 1024) * 100) >> 10;
        dwRate >>= 10;
        ++nUnit;
    }
    if (!QMX560_ASSERT(dwMod < 100)) dwMod = 99;
    const int nRate = static_cast<int>(dwRate);
    const int nMod = static_cast<int>(dwMod);
    // Hundredths below 10 need their own text: 1100 gives 1 and 7, meaning 1.07 and not 1.7.
    if (dwMod == 0)
        std::snprintf(lpszText, static_cast<size_t>(nSize), QMX560_TEXT_RATE_WHOLE, nRate, kRateUnits[nUnit]);
    else if (dwMod < 10)
        std::snprintf(lpszText, static_cast<size_t>(nSize), QMX560_TEXT_RATE_TENTHS0, nRate, nMod, kRateUnits[nUnit]);
    else
        std::snprintf(lpszText, static_cast<size_t>(nSize), QMX560_TEXT_RATE_FRACTION, nRate, nMod, kRateUnits[nUnit]);
}

QMX560_HWND CreateProgressWindow(QMX560_HWND hOwner, QMX560_PROGRESS *lpProgress) {
    platform::WindowLayer &windows = platform::Windows();
    QMX560_HWND hDlg =
        windows.CreateDialog(IDD_PROGRESS, hOwner, ProgressDlgProc, reinterpret_cast<intptr_t>(lpProgress));
    // The handle is stored only after creation returns, so the initialisation message runs before
    // the record has it; ShowTexts therefore takes hDlg as a parameter.
    lpProgress->hDlg = hDlg;
    if (hDlg) {
        windows.AddItemStyle(hDlg, IDC_STATUS, platform::kSsPathEllipsis);
        ShowTexts(hDlg, *lpProgress);
        windows.Show(hDlg);
    }
    PumpMessages(hDlg);
    return hDlg;
}

intptr_t QMX560_CALLBACK ProgressDlgProc(QMX560_HWND hDlg, unsigned int uMsg, uintptr_t wParam, intptr_t lParam) {
    if (uMsg == platform::kWmInitDialog) {
        QMX560_PROGRESS *lpProgress = reinterpret_cast<QMX560_PROGRESS *>(lParam);
        // A later window replaces this pointer, and commands from either window then act on the
        // newer record.
        g_lpProgress = lpProgress;
        if (!lpProgress) return 1;
        ShowTexts(hDlg, *lpProgress);
        platform::Windows().SetBarRange(hDlg, IDC_PROGRESS_BAR, 0, lpProgress->dwRange);
        return 1;
    }
    if (uMsg == platform::kWmCommand) {
        // The low 16 bits of wParam hold the control id; the upper ones carry the notification
        // code.
        switch (wParam & 0xFFFF) {
        case IDC_CANCEL:
            if (g_lpProgress) g_lpProgress->dwFlags |= PROGRESS_CANCEL;
            return 1;
        case IDC_PAUSE:
            if (g_lpProgress) g_lpProgress->dwFlags ^= PROGRESS_PAUSE;
            return 1;
        default:
            return 0;
        }
    }
    return 0;
}

void SetProgressRange(QMX560_PROGRESS *lpProgress, uint32_t dwFrom, uint32_t dwTo, const char *lpszStatus) {
    g_dwLastRate = 0;
    if (dwTo < dwFrom) {
        lpProgress->dwLow = dwTo;
        lpProgress->dwHigh = dwFrom;
    } else {
        lpProgress->dwLow = dwFrom;
        lpProgress->dwHigh = dwTo;
    }
    // No real percentage equals -1, so even a first result of 0 percent counts as a change and is
    // drawn.
    lpProgress->nLastPercent = -1;
    QMX560_HWND hDlg = lpProgress->hDlg;
    if (hDlg) {
        platform::WindowLayer &windows = platform::Windows();
        windows.SetBarRange(hDlg, IDC_PROGRESS_BAR, dwFrom, dwTo);
        if (lpszStatus) windows.SetItemText(hDlg, IDC_STATUS, lpszStatus);
        windows.SetItemText(hDlg, IDC_RATE, nullptr);
    }
    PumpMessages(hDlg);
}

void UpdateProgress(QMX560_PROGRESS *lpProgress, uint32_t dwPos, uint32_t dwStartTick) {
    QMX560_HWND hDlg = lpProgress->hDlg;
    platform::WindowLayer &windows = platform::Windows();
    bool bChanged = false;

    // An empty range would divide by zero below, and a position at the lower bound leaves the text
    // as it is.
    if (lpProgress->dwLow < lpProgress->dwHigh && dwPos > lpProgress->dwLow) {
        char szText[kLineTextSize];
        if (lpProgress->dwFlags & PROGRESS_COUNT) {
            std::snprintf(szText, sizeof szText, QMX560_TEXT_COUNT, dwPos, lpProgress->dwHigh);
            bChanged = true;
        } else {
            // The product needs 64 bits, since 32 would overflow beyond 42949672 units. With
            // bounds 1000 and 5000, position 2000 gives 100000 / 4000 = 25 percent.
            const uint64_t qwDone = static_cast<uint64_t>(dwPos - lpProgress->dwLow) * 100;
            const int nPercent = static_cast<int>(qwDone / (lpProgress->dwHigh - lpProgress->dwLow));
            if (nPercent != lpProgress->nLastPercent) {
                lpProgress->nLastPercent = nPercent;
                std::snprintf(szText, sizeof szText, QMX560_TEXT_PERCENT, nPercent);
                bChanged = true;
            }
        }
        if (bChanged && hDlg) {
            windows.SetItemText(hDlg, IDC_PERCENT, szText);
            windows.SetBarPos(hDlg, IDC_PROGRESS_BAR, dwPos);
        }
    }

    const uint32_t dwNow = platform::Time().Tick();
    if (dwNow > dwStartTick) {
        // This is the average since dwStartTick: 2048000 bytes in 4000 ms give 512.
        const uint32_t dwRate = (dwPos - lpProgress->dwLow) / (dwNow - dwStartTick);
        // A rate equal to the last one shown or up to 2 below it is not redrawn: after 100, 98 is
        // skipped while 97 and 101 appear. The test for at least 2 keeps the unsigned subtraction
        // from wrapping.
        const bool bDamped = g_dwLastRate >= 2 && g_dwLastRate - 2 <= dwRate && dwRate <= g_dwLastRate;
        if (dwRate != 0 && !bDamped) {
            g_dwLastRate = dwRate;
            char szRate[kLineTextSize];
            FormatRateText(dwRate, szRate, sizeof szRate);
            if (hDlg) windows.SetItemText(hDlg, IDC_RATE, szRate);
            bChanged = true;
        }
    }

    if (bChanged) PumpMessages(hDlg);
}

void PumpMessages(QMX560_HWND hDlg) { platform::Windows().Pump(hDlg); }

ProgressWindow::ProgressWindow(QMX560_HWND hOwner, int nTitleId, int nIndex, const char *lpszStatus,
                               uint32_t dwRange) {
    // Zeroing comes first because the flags, the handle and the position range are not set below.
    std::memset(&m_progress, 0, sizeof m_progress);
    m_progress.nTitleId = nTitleId;
    m_progress.nIndex = nIndex;
    m_progress.lpszStatus = lpszStatus;
    m_progress.dwRange = dwRange;
    CreateProgressWindow(hOwner, &m_progress);
}

void ProgressWindow::WaitPaused() {
    // Sleeping before pumping means that a press made during the wait is already in the flags when
    // the caller tests them again.
    platform::Time().Sleep(kPauseWaitMs);
    Pump();
}

void ProgressWindow::Destroy() {
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    DestroyProgressWindow(m_progress.hDlg);
    m_progress.hDlg = nullptr;
    // Another window may have been initialised since; its record must stay connected.
    if (g_lpProgress == &m_progress) g_lpProgress = nullptr;
}

void DestroyProgressWindow(QMX560_HWND hDlg) {
    if (hDlg) platform::Windows().Destroy(hDlg);
}

}  // namespace qmx560
