// progress.cpp - the terminal progress line of the qmx560 client, drawn from the
// library's window events, Ctrl-C as Cancel, and the library's message boxes held
// back (see progress.h).
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cli_support.h"
#include "qmx560usb.h"
#include "session.h"

namespace qmx560::cli {

namespace {

// The window templates the public header names: the transfer progress window and
// the wait window of an old firmware's format.
constexpr int kProgressTemplate = 1009;
constexpr int kFormatWaitTemplate = 101;
constexpr double kRedrawSeconds = 0.1;  // ten redraws a second at most

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Batch {
    bool bActive = false;
    int nFiles = 0;
    int nStarted = 0;                 // transfers begun or skipped so far
    unsigned long long qwTotal = 0;
    unsigned long long qwFinished = 0;  // bytes of the transfers that ended or were skipped
    double dStart = 0;
};

struct State {
    bool bQuiet = false;
    bool bTerminal = false;
    // The call that moves data.
    bool bActive = false;
    std::string strLabel;
    unsigned long long qwBytes = 0;
    double dStart = 0;
    double dFraction = 0;
    // The window on the line, 0 for none, and its range.
    unsigned int dwWindowId = 0;
    unsigned int dwLow = 0, dwHigh = 0;
    int nTransferIndex = -1;
    bool bTransferWindowSeen = false;
    // The terminal's line.
    bool bShown = false;
    double dLastDraw = -1;
    // Message boxes held back.
    bool bCapture = false;
    std::string strCaptured;
    Batch batch;
};
State g_state;
std::function<bool()> g_observer;  // SetTransferObserver

size_t TerminalColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

ProgressView CurrentView(double dNow) {
    ProgressView view;
    view.strLabel = g_state.strLabel;
    double dFraction = g_state.dFraction;
    view.nPercent = static_cast<int>(dFraction * 100);
    view.qwTotal = g_state.qwBytes;
    view.qwDone = static_cast<unsigned long long>(dFraction * static_cast<double>(g_state.qwBytes));
    double dElapsed = dNow - g_state.dStart;
    double dDone = static_cast<double>(view.qwDone), dLeft = static_cast<double>(view.qwTotal - view.qwDone);
    double dLeftFraction = 1 - dFraction;
    if (g_state.batch.bActive) {
        const Batch &batch = g_state.batch;
        view.nFile = batch.nStarted;
        view.nFiles = batch.nFiles;
        view.qwBatchTotal = batch.qwTotal;
        view.qwBatchDone = batch.qwFinished + view.qwDone;
        if (view.qwBatchDone > view.qwBatchTotal) view.qwBatchDone = view.qwBatchTotal;
        dElapsed = dNow - batch.dStart;
        dDone = static_cast<double>(view.qwBatchDone);
        dLeft = static_cast<double>(view.qwBatchTotal - view.qwBatchDone);
        dLeftFraction = view.qwBatchTotal > 0 ? dLeft / static_cast<double>(view.qwBatchTotal) : 1;
    }
    if (dElapsed > 0.05) {
        if (dDone > 0) {
            view.dRate = dDone / dElapsed;
            view.dSecondsLeft = dLeft / view.dRate;
        } else if (view.qwTotal == 0 && dFraction > 0) {
            view.dSecondsLeft = dElapsed * dLeftFraction / dFraction;  // counted in percent only
        }
    }
    return view;
}

void Draw(bool bForce) {
    if (!g_state.bTerminal || !g_state.bActive) return;
    double dNow = Now();
    if (!bForce && g_state.dLastDraw >= 0 && dNow - g_state.dLastDraw < kRedrawSeconds) return;
    g_state.dLastDraw = dNow;
    std::string strLine = RenderProgress(CurrentView(dNow), TerminalColumns() - 1);
    std::fprintf(stderr, "\r%s", strLine.c_str());
    std::fflush(stderr);
    g_state.bShown = true;
}

void ClearLine() {
    if (g_state.bShown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    g_state.bShown = false;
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
        Draw(false);
        return 0;
    case QMX560_WINDOW_EVENT_RANGE:
        if (lpEvent->dwWindowId == g_state.dwWindowId) {
            g_state.dwLow = lpEvent->dwLow;
            g_state.dwHigh = lpEvent->dwHigh;
        }
        return 0;
    case QMX560_WINDOW_EVENT_POSITION:
        if (g_observer) g_observer();
        if (lpEvent->dwWindowId == g_state.dwWindowId) {
            SetPosition(lpEvent->dwPosition);
            Draw(false);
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
        return Interrupted() || (g_observer && g_observer()) ? QMX560_WINDOW_PRESS_CANCEL : 0;
    default:
        // The windows' own texts (titles, status, rate) are not shown.
        return 0;
    }
}

}  // namespace

void SetTransferObserver(std::function<bool()> observer) { g_observer = std::move(observer); }

void InstallWindowCallback(bool bQuiet) {
    g_state.bQuiet = bQuiet;
    g_state.bTerminal = !bQuiet && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    QMX560_SetWindowCallback(OnWindowEvent, nullptr);
}

void BeginProgress(const std::string &strLabel, unsigned long long qwBytes) {
    g_state.bActive = true;
    g_state.strLabel = strLabel;
    g_state.qwBytes = qwBytes;
    g_state.dStart = Now();
    g_state.dFraction = 0;
    g_state.dwWindowId = 0;
    g_state.nTransferIndex = -1;
    g_state.bTransferWindowSeen = false;
    if (g_state.batch.bActive) ++g_state.batch.nStarted;
}

void EndProgress() {
    ClearLine();
    if (g_state.bActive && g_state.batch.bActive) g_state.batch.qwFinished += g_state.qwBytes;
    g_state.bActive = false;
    g_state.dwWindowId = 0;
}

int ProgressTransferIndex() { return g_state.nTransferIndex; }

void BeginBatch(int nFiles, unsigned long long qwBytes) {
    g_state.batch = Batch{};
    g_state.batch.bActive = true;
    g_state.batch.nFiles = nFiles;
    g_state.batch.qwTotal = qwBytes;
    g_state.batch.dStart = Now();
}

void BatchSkip(unsigned long long qwBytes) {
    if (!g_state.batch.bActive) return;
    ++g_state.batch.nStarted;
    g_state.batch.qwFinished += qwBytes;
}

void EndBatch() { g_state.batch = Batch{}; }

void BeginCapture() {
    g_state.bCapture = true;
    g_state.strCaptured.clear();
}

std::string EndCapture() {
    g_state.bCapture = false;
    return g_state.strCaptured;
}

std::string HumanSize(unsigned long long qwBytes) {
    static const char kUnits[] = "BKMGTPE";
    if (qwBytes < 1024) return std::to_string(qwBytes) + "B";
    double dValue = static_cast<double>(qwBytes);
    size_t nUnit = 0;
    while (dValue >= 1024 && nUnit + 1 < sizeof kUnits - 1) {
        dValue /= 1024;
        ++nUnit;
    }
    char szText[32];
    // One decimal below 10, as ls -h; rounding up may reach the next unit.
    if (dValue < 9.95)
        std::snprintf(szText, sizeof szText, "%.1f%c", dValue, kUnits[nUnit]);
    else if (dValue < 1023.5 || nUnit + 2 >= sizeof kUnits)
        std::snprintf(szText, sizeof szText, "%.0f%c", dValue, kUnits[nUnit]);
    else
        std::snprintf(szText, sizeof szText, "1.0%c", kUnits[nUnit + 1]);
    return szText;
}

namespace {

std::string Clock(double dSeconds) {
    if (dSeconds < 0) return "--:--";
    unsigned long long n = static_cast<unsigned long long>(dSeconds + 0.5);
    char szText[32];
    if (n >= 100ull * 3600) return ">99h";
    if (n >= 3600)
        std::snprintf(szText, sizeof szText, "%llu:%02llu:%02llu", n / 3600, n / 60 % 60, n % 60);
    else
        std::snprintf(szText, sizeof szText, "%llu:%02llu", n / 60, n % 60);
    return szText;
}

std::string Padded(const std::string &strText, size_t nWidth, bool bLeft) {
    if (strText.size() >= nWidth) return strText;
    std::string strPad(nWidth - strText.size(), ' ');
    return bLeft ? strText + strPad : strPad + strText;
}

// "put SOURCE -> DEST" shortened: the source in its middle (its file name kept),
// the destination whole while it takes at most half the room.
std::string ShortenLabel(const std::string &strLabel, size_t nWidth) {
    size_t nArrow = strLabel.rfind(" -> ");
    if (strLabel.size() <= nWidth || nArrow == std::string::npos) return ShortenMiddle(strLabel, nWidth);
    std::string strTail = strLabel.substr(nArrow);
    if (strTail.size() * 2 > nWidth) return ShortenMiddle(strLabel, nWidth);
    return ShortenMiddle(strLabel.substr(0, nArrow), nWidth - strTail.size()) + strTail;
}

}  // namespace

std::string RenderProgress(const ProgressView &view, size_t nColumns) {
    // The figures, each in a field of fixed width: done/total, percentage, rate, time left.
    std::string strBytes = view.qwTotal > 0 ? Padded(HumanSize(view.qwDone), 5, false) + "/" +
                                                  Padded(HumanSize(view.qwTotal), 5, true)
                                            : "";
    int nPercent = view.nPercent < 0 ? 0 : view.nPercent > 100 ? 100 : view.nPercent;
    std::string strPercent = Padded(std::to_string(nPercent) + "%", 4, false);
    std::string strRate = view.qwTotal > 0 || view.nFiles > 0
                              ? Padded(view.dRate > 0 ? HumanSize(static_cast<unsigned long long>(view.dRate)) : "-", 5,
                                       false) + "/s"
                              : "";
    std::string strLeft = Padded(Clock(view.dSecondsLeft), 8, false) + " left";
    std::string strBatch;
    if (view.nFiles > 0) {
        std::string strCount = std::to_string(view.nFiles);
        strBatch = "[" + Padded(std::to_string(view.nFile), strCount.size(), false) + "/" + strCount + " " +
                   Padded(HumanSize(view.qwBatchDone), 5, false) + "/" + Padded(HumanSize(view.qwBatchTotal), 5, true) +
                   "]";
    }
    // What does not fit goes, least needed first; the label keeps ten columns at least.
    std::string *lpFields[] = {&strBatch, &strBytes, &strPercent, &strRate, &strLeft};
    std::string *lpDropOrder[] = {&strLeft, &strRate, &strBatch, &strBytes, &strPercent};
    constexpr size_t kLabelMin = 10;
    auto Width = [&] {
        size_t n = 0;
        for (std::string *lpField : lpFields)
            if (!lpField->empty()) n += 1 + lpField->size();
        return n;
    };
    for (std::string *lpField : lpDropOrder) {
        if (Width() + kLabelMin <= nColumns) break;
        lpField->clear();
    }
    std::string strRight;
    for (std::string *lpField : lpFields)
        if (!lpField->empty()) strRight += " " + *lpField;
    size_t nLabel = nColumns > strRight.size() ? nColumns - strRight.size() : 0;
    std::string strLine = Padded(ShortenLabel(Printable(view.strLabel), nLabel), nLabel, true) + strRight;
    if (strLine.size() > nColumns) strLine.resize(nColumns);
    return strLine;
}

std::string ShortenMiddle(const std::string &text, size_t nWidth) {
    static const std::string kEllipsis = "...";
    if (text.size() <= nWidth) return text;
    if (nWidth <= kEllipsis.size()) return text.substr(0, nWidth);
    size_t nSlash = text.rfind('/');
    if (nSlash != std::string::npos && nSlash > 0) {
        std::string strLast = text.substr(nSlash);  // with its "/"
        if (strLast.size() + kEllipsis.size() < nWidth) {
            size_t nHead = nWidth - kEllipsis.size() - strLast.size();
            return text.substr(0, nHead) + kEllipsis + strLast;
        }
    }
    size_t nKeep = nWidth - kEllipsis.size();
    size_t nHead = nKeep / 2;
    size_t nTail = nKeep - nHead;
    return text.substr(0, nHead) + kEllipsis + text.substr(text.size() - nTail);
}

}  // namespace qmx560::cli
