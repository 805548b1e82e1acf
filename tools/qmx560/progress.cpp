// progress.cpp - the terminal progress line of the qmx560 client, Ctrl-C as Cancel
// and the library's message boxes (see progress.h).
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli_support.h"
#include "qmx560_texts.h"
#include "qmx560usb.h"
#include "session.h"

namespace qmx560::cli {

namespace {

// Turns the library's window events into one line on standard error that is redrawn in place.
// OnWindowEvent keeps the state of the window in g_window, and DrawLine has RenderProgress lay it
// out for the terminal's width. One window at a time owns the line, and text, range and position
// events with another id are passed over. BeginProgress and EndProgress bracket the calls whose
// status text is to be replaced, and BeginCapture and EndCapture divert message boxes into a
// string. InstallWindowCallback has to come first, since it registers the callback and decides
// whether lines are drawn.
struct WindowState {
    bool bQuiet = false;
    bool bTerminal = false;
    unsigned int dwWindowId = 0;  // the progress window on the line, 0 for none
    unsigned int dwLow = 0, dwHigh = 0;
    bool bShown = false;
    ProgressView view;
    std::string strStatusFrom, strStatusTo;
    bool bCapture = false;        // message boxes go to strCaptured
    std::string strCaptured;
    int nTransferIndex = -1;      // the first progress window's index since BeginTransfer
    bool bTransferWindowSeen = false;
};
WindowState g_window;

// The ioctl fails when standard error is not a terminal, and some terminals report a width of 0;
// both cases, and widths up to 20, give 80.
size_t TerminalColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

// The carriage return and the erase sequence clear the old text, so a shorter line leaves no
// remains. One column stays free to keep the cursor from wrapping: 80 columns draw 79.
void DrawLine() {
    if (!g_window.bTerminal || g_window.dwWindowId == 0) return;
    std::string strLine = RenderProgress(g_window.view, TerminalColumns() - 1);
    std::fprintf(stderr, "\r\033[K%s", strLine.c_str());
    std::fflush(stderr);
    g_window.bShown = true;
}

// The newline is written only after a line was drawn. Giving up the window id also means that
// later events of that window no longer match.
void FinishLine() {
    if (g_window.bShown) std::fputc('\n', stderr);
    std::fflush(stderr);
    g_window.bShown = false;
    g_window.dwWindowId = 0;
}

std::string Shown(const char *lpszStatus) {
    std::string strStatus = lpszStatus != nullptr ? lpszStatus : "";
    // An empty strStatusFrom stands for no replacement; without this test every empty status would
    // be exchanged.
    if (!g_window.strStatusFrom.empty() && strStatus == g_window.strStatusFrom) return g_window.strStatusTo;
    return strStatus;
}

int OnWindowEvent(void *, const QMX560_WINDOW_EVENT *lpEvent) {
    if (lpEvent == nullptr) return 0;
    switch (lpEvent->nKind) {
    case QMX560_WINDOW_EVENT_CREATED:
        // One line per progress window; the delete and format windows only inform.
        if (lpEvent->nTemplateId != IDD_PROGRESS && lpEvent->nTemplateId != IDD_FORMAT_WAIT) return 0;
        // Ends the previous window's line first, so its last state stays on the screen above the
        // new one.
        FinishLine();
        g_window.dwWindowId = lpEvent->dwWindowId;
        g_window.view = ProgressView{};
        g_window.view.strTitle = lpEvent->lpszTitle != nullptr ? lpEvent->lpszTitle : "";
        g_window.view.nIndex = lpEvent->lpszIndex != nullptr && *lpEvent->lpszIndex ? std::atoi(lpEvent->lpszIndex) : -1;
        // A flag marks the first window, as nTransferIndex cannot: a window without an index
        // leaves it at -1 too.
        if (lpEvent->nTemplateId == IDD_PROGRESS && !g_window.bTransferWindowSeen) {
            g_window.bTransferWindowSeen = true;
            g_window.nTransferIndex = g_window.view.nIndex;
        }
        g_window.view.strStatus = Shown(lpEvent->lpszStatus);
        g_window.dwLow = lpEvent->dwLow;
        g_window.dwHigh = lpEvent->dwHigh;
        DrawLine();
        return 0;
    case QMX560_WINDOW_EVENT_TEXT:
        if (lpEvent->dwWindowId != g_window.dwWindowId) return 0;
        if (lpEvent->nLine == QMX560_WINDOW_LINE_PERCENT) {
            g_window.view.strPercent = lpEvent->lpszText != nullptr ? lpEvent->lpszText : "";
            int nPercent = -1;
            if (std::sscanf(g_window.view.strPercent.c_str(), "%d %%", &nPercent) == 1) g_window.view.nPercent = nPercent;
        } else if (lpEvent->nLine == QMX560_WINDOW_LINE_RATE) {
            g_window.view.strRate = lpEvent->lpszText != nullptr ? lpEvent->lpszText : "";
        } else if (lpEvent->nLine == QMX560_WINDOW_LINE_STATUS) {
            g_window.view.strStatus = Shown(lpEvent->lpszText);
        } else if (lpEvent->nLine == QMX560_WINDOW_LINE_TITLE) {
            g_window.view.strTitle = lpEvent->lpszText != nullptr ? lpEvent->lpszText : "";
        } else {
            return 0;
        }
        DrawLine();
        return 0;
    case QMX560_WINDOW_EVENT_RANGE:
        if (lpEvent->dwWindowId == g_window.dwWindowId) {
            g_window.dwLow = lpEvent->dwLow;
            g_window.dwHigh = lpEvent->dwHigh;
        }
        return 0;
    case QMX560_WINDOW_EVENT_POSITION:
        // An empty range would divide by zero below. A position under dwLow counts as 0, and with
        // a range of 0 to 50, position 12 gives 12 * 100 / 50 = 24 percent.
        if (lpEvent->dwWindowId == g_window.dwWindowId && g_window.dwHigh > g_window.dwLow) {
            unsigned long long qwDone = lpEvent->dwPosition > g_window.dwLow ? lpEvent->dwPosition - g_window.dwLow : 0;
            int nPercent = static_cast<int>(qwDone * 100 / (g_window.dwHigh - g_window.dwLow));
            // Position events can come far more often than the whole percentage changes; only a
            // change is worth a redraw.
            if (nPercent != g_window.view.nPercent) {
                g_window.view.nPercent = nPercent;
                DrawLine();
            }
        }
        return 0;
    case QMX560_WINDOW_EVENT_DESTROYED:
        if (lpEvent->dwWindowId == g_window.dwWindowId) FinishLine();
        return 0;
    case QMX560_WINDOW_EVENT_MESSAGE_BOX:
        if (g_window.bCapture) {
            g_window.strCaptured = lpEvent->lpszText != nullptr ? lpEvent->lpszText : "";
        } else if (!g_window.bQuiet && lpEvent->lpszText != nullptr) {
            // The message starts on a line of its own instead of behind the progress text.
            FinishLine();
            std::fprintf(stderr, "qmx560: %s%s%s\n", lpEvent->lpszCaption != nullptr ? lpEvent->lpszCaption : "",
                         lpEvent->lpszCaption != nullptr ? ": " : "", lpEvent->lpszText);
        }
        return 1;
    case QMX560_WINDOW_EVENT_PUMP:
        // Ctrl-C is the Cancel button of the transfer that runs.
        return Interrupted() ? QMX560_WINDOW_PRESS_CANCEL : 0;
    default:
        return 0;
    }
}

}  // namespace

void InstallWindowCallback(bool bQuiet) {
    g_window.bQuiet = bQuiet;
    g_window.bTerminal = !bQuiet && isatty(STDERR_FILENO);
    QMX560_SetWindowCallback(OnWindowEvent, nullptr);
}

void BeginProgress(const std::string &strLibraryStatus, const std::string &strShown) {
    g_window.strStatusFrom = strLibraryStatus;
    g_window.strStatusTo = strShown;
    g_window.nTransferIndex = -1;
    g_window.bTransferWindowSeen = false;
}

int ProgressTransferIndex() { return g_window.nTransferIndex; }

void EndProgress() {
    FinishLine();
    g_window.strStatusFrom.clear();
    g_window.strStatusTo.clear();
}

void BeginCapture() {
    g_window.bCapture = true;
    g_window.strCaptured.clear();
}

std::string EndCapture() {
    g_window.bCapture = false;
    return g_window.strCaptured;
}

// With width 20, "/music/albums/live/song.mp3" keeps "/song.mp3" (9) and the dots (3), which
// leaves 8 for the head: "/music/a.../song.mp3".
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
    // No slash, or a last component too long to keep: head and tail share the room, the odd column
    // going to the tail. "abcdefghijkl" at width 10 becomes "abc...ijkl".
    size_t nKeep = nWidth - kEllipsis.size();
    size_t nHead = nKeep / 2;
    size_t nTail = nKeep - nHead;
    return text.substr(0, nHead) + kEllipsis + text.substr(text.size() - nTail);
}

std::string RenderProgress(const ProgressView &view, size_t nColumns) {
    std::string strIndex = view.nIndex >= 0 ? std::to_string(view.nIndex) + " " : "";
    std::string strRight = " " + (view.strPercent.empty() ? std::string("0 %") : view.strPercent);
    if (!view.strRate.empty()) strRight += " " + view.strRate;
    std::string strHead = Printable(view.strTitle) + " " + strIndex;
    // The bar takes a fifth of the line, the status what is left.
    size_t nBar = nColumns >= 60 ? nColumns / 5 : 10;
    // The 3 is for the space and the two brackets around the bar. In 79 columns the bar has 15; a
    // head of 7 and a right part of 15 make 40 fixed, which leaves 39 for the status.
    size_t nFixed = strHead.size() + strRight.size() + nBar + 3;
    size_t nStatus = nColumns > nFixed + 8 ? nColumns - nFixed : 8;
    std::string strBar(nBar, ' ');
    if (view.nPercent > 0) {
        // Capped at 100 so the fill cannot run past the bar; 37 percent of 15 cells fills 5.
        size_t nFill = static_cast<size_t>(view.nPercent > 100 ? 100 : view.nPercent) * nBar / 100;
        for (size_t i = 0; i < nFill; ++i) strBar[i] = '#';
    }
    std::string strLine = strHead + ShortenMiddle(Printable(view.strStatus), nStatus) + " [" + strBar + "]" + strRight;
    // The status gets at least 8 columns even when there is no room for them, so a narrow line is
    // cut here.
    if (strLine.size() > nColumns) strLine.resize(nColumns);
    return strLine;
}

}  // namespace qmx560::cli
