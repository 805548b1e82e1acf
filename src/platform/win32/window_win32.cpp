// window_win32.cpp - the window layer on Windows, and the platform default of the
// window seam there: modeless dialogs from the library's own templates
// (CreateDialogParamA on the module's resources), control texts and styles, the
// progress bar (PBM_SETRANGE32, PBM_SETPOS), the message pump that never waits,
// and MessageBoxA. Every operation on a null window does nothing.
#include "platform/module.h"
#include "platform/seam.h"
#include "platform/window_layer.h"
#include "platform/win32/win32_api.h"

#include <commctrl.h>

namespace qmx560::platform {
namespace {

static_assert(kWmInitDialog == WM_INITDIALOG && kWmCommand == WM_COMMAND);
static_assert(kSsPathEllipsis == SS_PATHELLIPSIS);
static_assert(kMbOk == MB_OK && kMbIconError == MB_ICONERROR && kMbIconWarning == MB_ICONWARNING &&
              kMbTaskModal == MB_TASKMODAL);
static_assert(sizeof(uintptr_t) == sizeof(WPARAM) && sizeof(intptr_t) == sizeof(LPARAM) &&
              sizeof(intptr_t) == sizeof(INT_PTR));

class Win32Windows final : public WindowLayer {
public:
    QMX560_HWND CreateDialog(int nTemplateId, QMX560_HWND hOwner, DialogProc lpProc, intptr_t lParam) override {
        // The seam's procedure type is the system's DLGPROC with fixed-width integers
        // (the same widths and calling convention).
        return ::CreateDialogParamA(g_hModule, MAKEINTRESOURCEA(nTemplateId), hOwner,
                                    reinterpret_cast<DLGPROC>(lpProc), static_cast<LPARAM>(lParam));
    }

    void SetTitle(QMX560_HWND hDlg, const char *lpszText) override {
        if (hDlg != nullptr) ::SetWindowTextA(hDlg, lpszText != nullptr ? lpszText : "");
    }

    void SetItemText(QMX560_HWND hDlg, int nId, const char *lpszText) override {
        if (hDlg != nullptr) ::SetDlgItemTextA(hDlg, nId, lpszText != nullptr ? lpszText : "");
    }

    void AddItemStyle(QMX560_HWND hDlg, int nId, uint32_t dwStyle) override {
        if (hDlg == nullptr) return;
        HWND hItem = ::GetDlgItem(hDlg, nId);
        if (hItem == nullptr) return;
        LONG lStyle = ::GetWindowLongA(hItem, GWL_STYLE);
        ::SetWindowLongA(hItem, GWL_STYLE, lStyle | static_cast<LONG>(dwStyle));
    }

    void SetBarRange(QMX560_HWND hDlg, int nId, uint32_t dwLow, uint32_t dwHigh) override {
        if (hDlg != nullptr) ::SendDlgItemMessageA(hDlg, nId, PBM_SETRANGE32, dwLow, static_cast<LPARAM>(dwHigh));
    }

    void SetBarPos(QMX560_HWND hDlg, int nId, uint32_t dwPos) override {
        if (hDlg != nullptr) ::SendDlgItemMessageA(hDlg, nId, PBM_SETPOS, dwPos, 0);
    }

    void Show(QMX560_HWND hDlg) override {
        if (hDlg == nullptr) return;
        ::UpdateWindow(hDlg);
        ::ShowWindow(hDlg, SW_SHOW);
    }

    void Destroy(QMX560_HWND hDlg) override {
        if (hDlg != nullptr) ::DestroyWindow(hDlg);
    }

    // Dispatches what is pending on the thread's queue, the host's windows' messages
    // included, and returns as soon as the queue is empty. A quit message ends the
    // pump; it has been taken off the queue and is not posted again.
    void Pump(QMX560_HWND hDlg) override {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            BOOL bGot = ::GetMessageA(&msg, nullptr, 0, 0);
            if (bGot == 0 || bGot == -1) return;
            if (hDlg != nullptr && ::IsDialogMessageA(hDlg, &msg)) continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }

    int MessageBox(QMX560_HWND hOwner, const char *lpszText, const char *lpszCaption, uint32_t dwFlags) override {
        return ::MessageBoxA(hOwner, lpszText, lpszCaption, dwFlags);
    }
};

Win32Windows g_win32Windows;
Seam<WindowLayer> g_windows(g_win32Windows);

}  // namespace

WindowLayer &Windows() { return g_windows.Current(); }
WindowLayer *ReplaceWindows(WindowLayer *lpLayer) { return g_windows.Replace(lpLayer); }

}  // namespace qmx560::platform
