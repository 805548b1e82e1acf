// window_events_win32.cpp - the library's windows as events on Windows (see
// host.h): the DLL has no window callback, so a hook on the thread watches the
// progress, delete and format windows the DLL shows, reports them as the
// callback's events, and presses Cancel the way a click does.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "host.h"
#include "window_ids.h"

namespace qmx560::host {

namespace {

// Reports the dialogs of one thread to a callback as a sequence of events: created, then texts,
// ranges and positions, then destroyed. SetWindowCallback installs the hook, OnSentMessage picks
// out the messages that matter, and Emit stamps each event with the current window's id and
// template. All of them share g_adapter, which holds a single dialog, so a newer dialog takes the
// place of an older one. After a control's text or position changes, Pump asks the callback
// whether to press Cancel.
struct Adapter {
    QMX560_WINDOW_CALLBACK lpfnCallback = nullptr;
    void *lpContext = nullptr;
    HHOOK hHook = nullptr;
    HWND hDlg = nullptr;           // the window being reported, null for none
    int nTemplateId = 0;
    unsigned int dwWindowId = 0;
    unsigned int dwNextId = 1;
    bool bShown = false;
};
Adapter g_adapter;

// The event and the texts it points to live only for this call: a callback that needs them later
// must copy them.
int Emit(QMX560_WINDOW_EVENT &event) {
    event.dwSize = sizeof event;
    event.dwWindowId = g_adapter.dwWindowId;
    event.nTemplateId = g_adapter.nTemplateId;
    return g_adapter.lpfnCallback != nullptr ? g_adapter.lpfnCallback(g_adapter.lpContext, &event) : 0;
}

std::string ItemText(HWND hDlg, int nId) {
    // Starts empty, so a control the dialog lacks yields an empty string; longer texts are cut to
    // 511 characters.
    char szText[512] = "";
    GetDlgItemTextA(hDlg, nId, szText, sizeof szText);
    return szText;
}

int LineOf(int nControlId) {
    // Both windows' controls map to the same lines: 1005 on the progress window and 1017 on the
    // delete window are each the status line.
    switch (nControlId) {
    case window_ids::kStatus:
    case window_ids::kDeleteName: return QMX560_WINDOW_LINE_STATUS;
    case window_ids::kIndex:
    case window_ids::kDeleteIndex: return QMX560_WINDOW_LINE_INDEX;
    case window_ids::kPercent: return QMX560_WINDOW_LINE_PERCENT;
    case window_ids::kRate: return QMX560_WINDOW_LINE_RATE;
    default: return QMX560_WINDOW_LINE_OTHER;
    }
}

// The DLL's windows, told apart by their controls.
int TemplateOf(HWND hDlg) {
    if (GetDlgItem(hDlg, window_ids::kProgressBar) != nullptr) return window_ids::kProgressTemplate;
    if (GetDlgItem(hDlg, window_ids::kDeleteName) != nullptr) return window_ids::kDeleteTemplate;
    return window_ids::kFormatWaitTemplate;
}

void Shown(HWND hDlg) {
    // Set before the event goes out, so a repeated WM_SHOWWINDOW cannot report the window twice.
    g_adapter.bShown = true;
    char szTitle[256] = "";
    GetWindowTextA(hDlg, szTitle, sizeof szTitle);
    bool bDelete = g_adapter.nTemplateId == window_ids::kDeleteTemplate;
    std::string strIndex = ItemText(hDlg, bDelete ? window_ids::kDeleteIndex : window_ids::kIndex);
    std::string strStatus = ItemText(hDlg, bDelete ? window_ids::kDeleteName : window_ids::kStatus);
    PBRANGE range{};
    // With FALSE the return value is just the high limit; both limits arrive through the PBRANGE.
    if (HWND hBar = GetDlgItem(hDlg, window_ids::kProgressBar)) SendMessageA(hBar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    QMX560_WINDOW_EVENT event{};
    event.nKind = QMX560_WINDOW_EVENT_CREATED;
    event.lpszText = event.lpszTitle = szTitle;
    event.lpszIndex = strIndex.c_str();
    event.lpszStatus = strStatus.c_str();
    event.dwLow = static_cast<unsigned int>(range.iLow);
    event.dwHigh = static_cast<unsigned int>(range.iHigh);
    Emit(event);
}

// Every message the DLL sends its window is a chance to press Cancel, as its pump
// would dispatch the click.
void Pump(HWND hDlg) {
    QMX560_WINDOW_EVENT event{};
    event.nKind = QMX560_WINDOW_EVENT_PUMP;
    // The event goes out for each kind of window, but only the progress window acts on the answer.
    if (Emit(event) == QMX560_WINDOW_PRESS_CANCEL && g_adapter.nTemplateId == window_ids::kProgressTemplate)
        PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(window_ids::kCancel, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hDlg, window_ids::kCancel)));
}

LRESULT CALLBACK OnSentMessage(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HC_ACTION && g_adapter.lpfnCallback != nullptr) {
        const CWPRETSTRUCT *lpMessage = reinterpret_cast<const CWPRETSTRUCT *>(lParam);
        HWND hWnd = lpMessage->hwnd;
        if (lpMessage->message == WM_INITDIALOG) {
            g_adapter.hDlg = hWnd;
            g_adapter.nTemplateId = TemplateOf(hWnd);
            // Ids start at 1 and 0 stands for no window. A dialog that is never shown still uses
            // one up.
            g_adapter.dwWindowId = g_adapter.dwNextId++;
            g_adapter.bShown = false;
        } else if (g_adapter.hDlg != nullptr && hWnd == g_adapter.hDlg) {
            // A nonzero wParam means shown, not hidden. By now the texts set during initialization
            // are in place, and Shown reads them into the CREATED event.
            if (lpMessage->message == WM_SHOWWINDOW && lpMessage->wParam && !g_adapter.bShown) {
                Shown(hWnd);
            } else if (lpMessage->message == WM_SETTEXT && g_adapter.bShown) {
                QMX560_WINDOW_EVENT event{};
                event.nKind = QMX560_WINDOW_EVENT_TEXT;
                event.nLine = QMX560_WINDOW_LINE_TITLE;
                // The sender's own buffer, passed on uncopied; a null text becomes an empty one.
                event.lpszText = lpMessage->lParam ? reinterpret_cast<const char *>(lpMessage->lParam) : "";
                Emit(event);
            } else if (lpMessage->message == WM_DESTROY) {
                if (g_adapter.bShown) {
                    QMX560_WINDOW_EVENT event{};
                    event.nKind = QMX560_WINDOW_EVENT_DESTROYED;
                    // Must come before the id is cleared below, or the event would carry id 0.
                    Emit(event);
                }
                g_adapter.hDlg = nullptr;
                g_adapter.dwWindowId = 0;
            }
        } else if (g_adapter.hDlg != nullptr && g_adapter.bShown && GetParent(hWnd) == g_adapter.hDlg) {
            // Only direct children of the dialog get here; the id tells which line a text belongs
            // to.
            int nControlId = GetDlgCtrlID(hWnd);
            QMX560_WINDOW_EVENT event{};
            event.nControlId = nControlId;
            if (lpMessage->message == WM_SETTEXT) {
                event.nKind = QMX560_WINDOW_EVENT_TEXT;
                event.nLine = LineOf(nControlId);
                event.lpszText = lpMessage->lParam ? reinterpret_cast<const char *>(lpMessage->lParam) : "";
                Emit(event);
                Pump(g_adapter.hDlg);
            } else if (lpMessage->message == PBM_SETRANGE32) {
                event.nKind = QMX560_WINDOW_EVENT_RANGE;
                event.dwLow = static_cast<unsigned int>(lpMessage->wParam);
                event.dwHigh = static_cast<unsigned int>(lpMessage->lParam);
                Emit(event);
            } else if (lpMessage->message == PBM_SETPOS) {
                event.nKind = QMX560_WINDOW_EVENT_POSITION;
                event.dwPosition = static_cast<unsigned int>(lpMessage->wParam);
                Emit(event);
                Pump(g_adapter.hDlg);
            }
        }
    }
    // Reached for each message, reported or not, so that other hooks on the thread still see it.
    return CallNextHookEx(g_adapter.hHook, nCode, wParam, lParam);
}

}  // namespace

void SetWindowCallback(QMX560_WINDOW_CALLBACK lpfnCallback, void *lpContext) {
    g_adapter.lpfnCallback = lpfnCallback;
    g_adapter.lpContext = lpContext;
    // A second callback reuses the hook already in place. If installing fails, hHook stays null
    // and the next call tries again.
    if (lpfnCallback != nullptr && g_adapter.hHook == nullptr) {
        // The progress bar's window class, without which the DLL shows no progress window.
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        // The progress line redraws itself with terminal sequences.
        HANDLE hError = GetStdHandle(STD_ERROR_HANDLE);
        DWORD dwMode = 0;
        if (GetConsoleMode(hError, &dwMode)) SetConsoleMode(hError, dwMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        // This kind of hook sees sent messages, not posted ones, after the window has handled
        // them. The module is null because the procedure lies in this process and the thread is
        // its own.
        g_adapter.hHook = SetWindowsHookExA(WH_CALLWNDPROCRET, OnSentMessage, nullptr, GetCurrentThreadId());
    }
    if (lpfnCallback == nullptr && g_adapter.hHook != nullptr) {
        UnhookWindowsHookEx(g_adapter.hHook);
        g_adapter.hHook = nullptr;
    }
}

}  // namespace qmx560::host
