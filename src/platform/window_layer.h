// window_layer.h - the window layer seam: the modeless windows the library shows
// during long operations (created from its own dialog templates), their control
// texts, the progress bar, the non-blocking message pump, and message boxes.
// The library's logic works the same with the layer that does nothing.
#pragma once

#include <cstdint>

#include "qmx560usb.h"

#if defined(_WIN32) && !defined(_WIN64)
#define QMX560_CALLBACK __stdcall
#else
#define QMX560_CALLBACK
#endif

namespace qmx560::platform {

inline constexpr unsigned int kWmInitDialog = 0x0110;
inline constexpr unsigned int kWmCommand = 0x0111;
inline constexpr uint32_t kSsPathEllipsis = 0x8000;
inline constexpr uint32_t kMbOk = 0x0000;
inline constexpr uint32_t kMbIconError = 0x0010;
inline constexpr uint32_t kMbIconWarning = 0x0030;
inline constexpr uint32_t kMbTaskModal = 0x2000;

// A dialog procedure: nonzero when the message was handled.
using DialogProc = intptr_t(QMX560_CALLBACK *)(QMX560_HWND hDlg, unsigned int uMsg, uintptr_t wParam,
                                               intptr_t lParam);

class WindowLayer {
public:
    virtual ~WindowLayer() = default;
    // A modeless dialog from the library's template, owned by hOwner. A non-null
    // procedure receives the initialisation message with lParam during creation.
    // Null when the window cannot be created.
    virtual QMX560_HWND CreateDialog(int nTemplateId, QMX560_HWND hOwner, DialogProc lpProc, intptr_t lParam) = 0;
    virtual void SetTitle(QMX560_HWND hDlg, const char *lpszText) = 0;
    // A null text clears the control.
    virtual void SetItemText(QMX560_HWND hDlg, int nId, const char *lpszText) = 0;
    virtual void AddItemStyle(QMX560_HWND hDlg, int nId, uint32_t dwStyle) = 0;
    virtual void SetBarRange(QMX560_HWND hDlg, int nId, uint32_t dwLow, uint32_t dwHigh) = 0;
    virtual void SetBarPos(QMX560_HWND hDlg, int nId, uint32_t dwPos) = 0;
    // Updates and shows the window.
    virtual void Show(QMX560_HWND hDlg) = 0;
    virtual void Destroy(QMX560_HWND hDlg) = 0;
    // Dispatches every pending message of the thread without waiting; hDlg is the
    // window whose dialog keys are handled (may be null).
    virtual void Pump(QMX560_HWND hDlg) = 0;
    // Shows a message box and returns when it is closed; caption null for the default.
    virtual int MessageBox(QMX560_HWND hOwner, const char *lpszText, const char *lpszCaption, uint32_t dwFlags) = 0;
};

// The layer that shows nothing: no window is created, pumps return at once.
WindowLayer &NullWindows();

WindowLayer &Windows();
WindowLayer *ReplaceWindows(WindowLayer *lpLayer);

}  // namespace qmx560::platform
