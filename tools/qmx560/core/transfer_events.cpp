// transfer_events.cpp - the one window callback of the qmx560 client: the
// library's window events turned into the running transfer's progress for the
// display, the observer's hook, Cancel after Ctrl-C, and message boxes held back
// (see transfer_events.h).
#include "transfer_events.h"

#include <cstdlib>

#include "host.h"
#include "interrupts.h"
#include "qmx560usb.h"

namespace qmx560::cli {

namespace {

// The window templates the public header names: the transfer progress window and
// the wait window of an old firmware's format.
constexpr int kProgressTemplate = 1009;
constexpr int kFormatWaitTemplate = 101;

struct State {
    TransferDisplay *lpDisplay = nullptr;
    std::function<bool()> observer;
    // The call that moves data.
    bool bActive = false;
    double dFraction = 0;
    // The window followed, 0 for none, and its range.
    unsigned int dwWindowId = 0;
    unsigned int dwLow = 0, dwHigh = 0;
    int nTransferIndex = -1;
    bool bTransferWindowSeen = false;
    // Message boxes held back.
    bool bCapture = false;
    std::string strCaptured;
};
State g_state;

void Show() {
    if (g_state.lpDisplay != nullptr && g_state.bActive) g_state.lpDisplay->Moved(g_state.dFraction);
}

void SetPosition(unsigned int dwPosition) {
    if (g_state.dwHigh <= g_state.dwLow) return;
    double dFraction = dwPosition <= g_state.dwLow ? 0
                                                   : static_cast<double>(dwPosition - g_state.dwLow) /
                                                         static_cast<double>(g_state.dwHigh - g_state.dwLow);
    g_state.dFraction = dFraction > 1 ? 1 : dFraction;
}

int OnWindowEvent(void *, const QMX560_WINDOW_EVENT *lpEvent) {
    if (lpEvent == nullptr) return 0;
    switch (lpEvent->nKind) {
    case QMX560_WINDOW_EVENT_CREATED:
        // The delete window only informs; the transfer and format windows carry the progress.
        if (lpEvent->nTemplateId != kProgressTemplate && lpEvent->nTemplateId != kFormatWaitTemplate) return 0;
        g_state.dwWindowId = lpEvent->dwWindowId;
        g_state.dwLow = lpEvent->dwLow;
        g_state.dwHigh = lpEvent->dwHigh;
        g_state.dFraction = 0;
        if (lpEvent->nTemplateId == kProgressTemplate && !g_state.bTransferWindowSeen) {
            g_state.bTransferWindowSeen = true;
            g_state.nTransferIndex =
                lpEvent->lpszIndex != nullptr && *lpEvent->lpszIndex ? std::atoi(lpEvent->lpszIndex) : -1;
        }
        Show();
        return 0;
    case QMX560_WINDOW_EVENT_RANGE:
        if (lpEvent->dwWindowId == g_state.dwWindowId) {
            g_state.dwLow = lpEvent->dwLow;
            g_state.dwHigh = lpEvent->dwHigh;
        }
        return 0;
    case QMX560_WINDOW_EVENT_POSITION:
        if (g_state.observer) g_state.observer();
        if (lpEvent->dwWindowId == g_state.dwWindowId) {
            SetPosition(lpEvent->dwPosition);
            Show();
        }
        return 0;
    case QMX560_WINDOW_EVENT_DESTROYED:
        if (lpEvent->dwWindowId == g_state.dwWindowId) g_state.dwWindowId = 0;
        return 0;
    case QMX560_WINDOW_EVENT_MESSAGE_BOX:
        // The library's boxes speak its own words: the client says what matters in its own.
        if (g_state.bCapture) g_state.strCaptured = lpEvent->lpszText != nullptr ? lpEvent->lpszText : "";
        return 1;
    case QMX560_WINDOW_EVENT_PUMP:
        // Ctrl-C is the Cancel button of the transfer that runs.
        return Interrupted() || (g_state.observer && g_state.observer()) ? QMX560_WINDOW_PRESS_CANCEL : 0;
    default:
        // The windows' own texts (titles, status, rate) are not shown.
        return 0;
    }
}

}  // namespace

void InstallTransferEvents(TransferDisplay *lpDisplay) {
    g_state.lpDisplay = lpDisplay;
    host::SetWindowCallback(OnWindowEvent, nullptr);
}

void BeginTransfer(const std::string &strLabel, unsigned long long qwBytes) {
    g_state.bActive = true;
    g_state.dFraction = 0;
    g_state.dwWindowId = 0;
    g_state.nTransferIndex = -1;
    g_state.bTransferWindowSeen = false;
    if (g_state.lpDisplay != nullptr) g_state.lpDisplay->Began(strLabel, qwBytes);
}

void EndTransfer() {
    if (g_state.lpDisplay != nullptr) g_state.lpDisplay->Ended();
    g_state.bActive = false;
    g_state.dwWindowId = 0;
}

int TransferIndex() { return g_state.nTransferIndex; }

double TransferFraction() { return g_state.dFraction; }

void BeginBatch(int nFiles, unsigned long long qwBytes) {
    if (g_state.lpDisplay != nullptr) g_state.lpDisplay->BatchBegan(nFiles, qwBytes);
}

void BatchSkip(unsigned long long qwBytes) {
    if (g_state.lpDisplay != nullptr) g_state.lpDisplay->BatchSkipped(qwBytes);
}

void EndBatch() {
    if (g_state.lpDisplay != nullptr) g_state.lpDisplay->BatchEnded();
}

void BatchEncoded(int nEnded, int nEncodes, unsigned long long qwBytes) {
    if (g_state.lpDisplay != nullptr) g_state.lpDisplay->BatchEncoded(nEnded, nEncodes, qwBytes);
}

void BatchWaiting(const std::string &strLabel) {
    if (g_state.lpDisplay != nullptr) g_state.lpDisplay->BatchWaiting(strLabel);
}

void SetTransferObserver(std::function<bool()> observer) { g_state.observer = std::move(observer); }

void BeginCapture() {
    g_state.bCapture = true;
    g_state.strCaptured.clear();
}

std::string EndCapture() {
    g_state.bCapture = false;
    return g_state.strCaptured;
}

}  // namespace qmx560::cli
