// platform_win32.cpp - the qmx560 client's Windows half: Ctrl-C through the
// console control handler, the console's width, temporary folders, copies for
// links, replacing renames, and the window events of the DLL's own windows (the
// DLL has no window callback): a hook on the thread watches the progress, delete
// and format windows the DLL shows, reports them as the callback's events, and
// presses Cancel the way a click does.
#include <windows.h>
#include <commctrl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/ioctl.h>

#include "qmx560_texts.h"  // the control ids of the DLL's windows
#include "qmx560usb.h"
#include "win32/qmx560_window_events.h"

// ---- Ctrl-C ------------------------------------------------------------------

namespace {

// Carries out POSIX-style calls with Win32 and C runtime functions, and turns the messages of one
// thread's dialogs into window events. sigaction stores the handler that OnConsoleControl later
// runs on a thread of the system's making, and the file calls translate Win32 errors through
// SetErrno. For the windows, QMX560_SetWindowCallback installs a hook whose procedure,
// OnSentMessage, follows one dialog at a time in g_adapter and hands its events to the callback
// through Emit. That call belongs on the thread that creates the dialogs, since the hook covers
// the calling thread alone.
void (*g_lpfnInterrupt)(int) = nullptr;

// TRUE ends the handling of the event, so the process outlives Ctrl-C and Ctrl-Break while a
// handler is set. FALSE, for no handler or for a close, logoff or shutdown, passes the event on,
// in the end to the system's default handler, which ends the process.
BOOL WINAPI OnConsoleControl(DWORD dwEvent) {
    if ((dwEvent == CTRL_C_EVENT || dwEvent == CTRL_BREAK_EVENT) && g_lpfnInterrupt != nullptr) {
        g_lpfnInterrupt(SIGINT);
        return TRUE;
    }
    return FALSE;
}

int SetErrno(DWORD dwError) {
    // Codes without a case of their own become ENOENT, a sharing violation included. The fixed -1
    // lets a caller return this result directly.
    errno = dwError == ERROR_FILE_EXISTS || dwError == ERROR_ALREADY_EXISTS ? EEXIST
            : dwError == ERROR_ACCESS_DENIED                                ? EACCES
            : dwError == ERROR_DISK_FULL                                    ? ENOSPC
                                                                            : ENOENT;
    return -1;
}

}  // namespace

extern "C" int sigaction(int nSignal, const struct sigaction *lpAction, struct sigaction *lpOld) {
    if (nSignal != SIGINT) {
        errno = EINVAL;
        return -1;
    }
    // Read before the new handler is stored, so one call can both save and replace it; a null
    // lpAction only asks.
    if (lpOld != nullptr) lpOld->sa_handler = g_lpfnInterrupt;
    if (lpAction != nullptr) {
        // SIG_DFL is a null pointer: storing it makes OnConsoleControl return FALSE, which brings
        // back the default end of the process.
        g_lpfnInterrupt = lpAction->sa_handler;
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }
    return 0;
}

// ---- files and the console -----------------------------------------------------

extern "C" int ioctl(int fd, unsigned long nRequest, ...) {
    va_list args;
    va_start(args, nRequest);
    struct winsize *lpSize = va_arg(args, struct winsize *);
    va_end(args);
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE hConsole = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // A stream redirected to a file or pipe has no screen buffer and ends here with ENOTTY,
    // *lpSize untouched.
    if (nRequest != TIOCGWINSZ || !GetConsoleScreenBufferInfo(hConsole, &info)) {
        errno = ENOTTY;
        return -1;
    }
    // Both edges of srWindow are inclusive, hence the 1: Left 0 and Right 119 make 120 columns. It
    // is the visible part, not the whole scroll buffer.
    lpSize->ws_col = static_cast<unsigned short>(info.srWindow.Right - info.srWindow.Left + 1);
    lpSize->ws_row = static_cast<unsigned short>(info.srWindow.Bottom - info.srWindow.Top + 1);
    return 0;
}

extern "C" int fcntl(int fd, int nCommand, ...) {
    if (nCommand == F_DUPFD_CLOEXEC) return _dup(fd);
    // Status flags read as none, and setting them succeeds without effect.
    if (nCommand == F_GETFL || nCommand == F_SETFL) return 0;
    errno = EINVAL;
    return -1;
}

extern "C" char *mkdtemp(char *lpszTemplate) {
    size_t nLength = std::strlen(lpszTemplate);
    // The six X's are overwritten in place, so the caller's buffer must be writable and end in
    // them.
    if (nLength < 6 || std::strcmp(lpszTemplate + nLength - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    for (int nTry = 0; nTry < 100; ++nTry) {
        // The sum wraps at 32 bits and the mask keeps 24, which always fit six hex digits: 0xABC
        // gives 000abc. Size 7 is those digits and the terminator. nTry changes the name even
        // while the tick count stands still.
        std::snprintf(lpszTemplate + nLength - 6, 7, "%06lx",
                      static_cast<unsigned long>((GetTickCount() * 2654435761u + nTry * 40503u + GetCurrentProcessId()) & 0xFFFFFF));
        if (CreateDirectoryA(lpszTemplate, nullptr)) return lpszTemplate;
        // Only a name already taken is worth another try; a missing parent folder, say, would fail
        // for each name alike.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    SetErrno(GetLastError());
    return nullptr;
}

extern "C" int symlink(const char *lpszTarget, const char *lpszPath) {
    // TRUE refuses to overwrite, so an existing lpszPath gives EEXIST, as symlink does on POSIX.
    return CopyFileA(lpszTarget, lpszPath, TRUE) ? 0 : SetErrno(GetLastError());
}

extern "C" int qmx560_rename(const char *lpszFrom, const char *lpszTo) {
    // Without MOVEFILE_COPY_ALLOWED a file cannot be moved to another volume; such a rename fails.
    return MoveFileExA(lpszFrom, lpszTo, MOVEFILE_REPLACE_EXISTING) ? 0 : SetErrno(GetLastError());
}

// ---- the window events of the DLL's windows -----------------------------------

namespace {

// What the hook remembers between messages. bShown marks that the CREATED event is out; until then
// the window's other messages go unreported.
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

// Fills in the fields common to all events, so callers set only the kind and its data. The
// callback's answer comes back, or 0 without a callback; Pump alone uses it.
int Emit(QMX560_WINDOW_EVENT &event) {
    event.dwSize = sizeof event;
    event.dwWindowId = g_adapter.dwWindowId;
    event.nTemplateId = g_adapter.nTemplateId;
    return g_adapter.lpfnCallback != nullptr ? g_adapter.lpfnCallback(g_adapter.lpContext, &event) : 0;
}

std::string ItemText(HWND hDlg, int nId) {
    char szText[512] = "";
    GetDlgItemTextA(hDlg, nId, szText, sizeof szText);
    return szText;
}

int LineOf(int nControlId) {
    switch (nControlId) {
    case IDC_STATUS:
    case IDC_DELETE_NAME: return QMX560_WINDOW_LINE_STATUS;
    case IDC_INDEX:
    case IDC_DELETE_INDEX: return QMX560_WINDOW_LINE_INDEX;
    case IDC_PERCENT: return QMX560_WINDOW_LINE_PERCENT;
    case IDC_RATE: return QMX560_WINDOW_LINE_RATE;
    default: return QMX560_WINDOW_LINE_OTHER;
    }
}

// The DLL's windows, told apart by their controls.
int TemplateOf(HWND hDlg) {
    // The bar is looked for first, then the delete window's name; a dialog with neither counts as
    // the format window.
    if (GetDlgItem(hDlg, IDC_PROGRESS_BAR) != nullptr) return IDD_PROGRESS;
    if (GetDlgItem(hDlg, IDC_DELETE_NAME) != nullptr) return IDD_DELETE;
    return IDD_FORMAT_WAIT;
}

void Shown(HWND hDlg) {
    g_adapter.bShown = true;
    char szTitle[256] = "";
    GetWindowTextA(hDlg, szTitle, sizeof szTitle);
    bool bDelete = g_adapter.nTemplateId == IDD_DELETE;
    std::string strIndex = ItemText(hDlg, bDelete ? IDC_DELETE_INDEX : IDC_INDEX);
    std::string strStatus = ItemText(hDlg, bDelete ? IDC_DELETE_NAME : IDC_STATUS);
    // Stays 0 to 0 for a window without a progress bar.
    PBRANGE range{};
    if (HWND hBar = GetDlgItem(hDlg, IDC_PROGRESS_BAR)) SendMessageA(hBar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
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
    // The click is posted, not sent, so it waits in the queue for the DLL's message loop instead
    // of running inside this hook. Other windows ignore the answer.
    if (Emit(event) == QMX560_WINDOW_PRESS_CANCEL && g_adapter.nTemplateId == IDD_PROGRESS)
        PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDC_CANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDC_CANCEL)));
}

LRESULT CALLBACK OnSentMessage(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HC_ACTION && g_adapter.lpfnCallback != nullptr) {
        const CWPRETSTRUCT *lpMessage = reinterpret_cast<const CWPRETSTRUCT *>(lParam);
        HWND hWnd = lpMessage->hwnd;
        // The hook runs after the window procedure, so the dialog's controls exist by now and
        // TemplateOf can look for them.
        if (lpMessage->message == WM_INITDIALOG) {
            g_adapter.hDlg = hWnd;
            g_adapter.nTemplateId = TemplateOf(hWnd);
            g_adapter.dwWindowId = g_adapter.dwNextId++;
            g_adapter.bShown = false;
        } else if (g_adapter.hDlg != nullptr && hWnd == g_adapter.hDlg) {
            if (lpMessage->message == WM_SHOWWINDOW && lpMessage->wParam && !g_adapter.bShown) {
                Shown(hWnd);
            } else if (lpMessage->message == WM_SETTEXT && g_adapter.bShown) {
                QMX560_WINDOW_EVENT event{};
                event.nKind = QMX560_WINDOW_EVENT_TEXT;
                event.nLine = QMX560_WINDOW_LINE_TITLE;
                event.lpszText = lpMessage->lParam ? reinterpret_cast<const char *>(lpMessage->lParam) : "";
                Emit(event);
            } else if (lpMessage->message == WM_DESTROY) {
                // A dialog destroyed before it was shown had no CREATED event, so it gets no
                // DESTROYED either.
                if (g_adapter.bShown) {
                    QMX560_WINDOW_EVENT event{};
                    event.nKind = QMX560_WINDOW_EVENT_DESTROYED;
                    Emit(event);
                }
                g_adapter.hDlg = nullptr;
                g_adapter.dwWindowId = 0;
            }
        } else if (g_adapter.hDlg != nullptr && g_adapter.bShown && GetParent(hWnd) == g_adapter.hDlg) {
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
    return CallNextHookEx(g_adapter.hHook, nCode, wParam, lParam);
}

}  // namespace

void QMX560_SetWindowCallback(QMX560_WINDOW_CALLBACK lpfnCallback, void *lpContext) {
    g_adapter.lpfnCallback = lpfnCallback;
    g_adapter.lpContext = lpContext;
    if (lpfnCallback != nullptr && g_adapter.hHook == nullptr) {
        // The progress bar's window class, without which the DLL shows no progress window.
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        // The progress line redraws itself with terminal sequences.
        HANDLE hError = GetStdHandle(STD_ERROR_HANDLE);
        DWORD dwMode = 0;
        if (GetConsoleMode(hError, &dwMode)) SetConsoleMode(hError, dwMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        g_adapter.hHook = SetWindowsHookExA(WH_CALLWNDPROCRET, OnSentMessage, nullptr, GetCurrentThreadId());
    }
    // A null callback takes the hook away; a later non-null one installs it anew.
    if (lpfnCallback == nullptr && g_adapter.hHook != nullptr) {
        UnhookWindowsHookEx(g_adapter.hHook);
        g_adapter.hHook = nullptr;
    }
}
