// win32_test_support.h - what the Windows test programs share: a catcher that
// closes the message boxes shown on the test's thread (a CBT hook) and keeps what
// they showed, the progress-bar class registration a host makes, and the check
// of a dialog window against the layout of its template, and the DLL loaded by
// name with its exports.
#pragma once

#include "platform/win32/win32_api.h"
#include <commctrl.h>

#include <string>
#include <vector>

namespace qmx560::wine {

struct CaughtBox {
    std::string caption;
    std::string text;
    HWND hOwner = nullptr;
    HICON hIcon = nullptr;  // the icon shown, null when none
};

// While it lives, every message box that activates on this thread is recorded and
// closed with its OK button.
class MessageBoxCatcher {
public:
    MessageBoxCatcher();
    ~MessageBoxCatcher();
    MessageBoxCatcher(const MessageBoxCatcher &) = delete;
    MessageBoxCatcher &operator=(const MessageBoxCatcher &) = delete;
    std::vector<CaughtBox> boxes;

private:
    HHOOK m_hHook;
};

// The caption the system gives a message box shown without one.
std::string DefaultMessageBoxCaption();

// Registers the progress bar's window class, as a host does before it calls the
// library; false when the common controls cannot be loaded.
bool RegisterProgressClass();
bool ProgressClassRegistered();

// One control of a template: its id, window class, text, place and size in dialog
// units, the style bits it must carry (with its type in the low bits) and the
// extended style bits.
struct ControlLayout {
    int nId;
    const char *lpszClass;
    const char *lpszText;
    int x, y, cx, cy;
    DWORD dwStyle;
    DWORD dwExStyle;
};

struct TemplateLayout {
    int nTemplateId;
    bool bExtended;
    const char *lpszCaption;
    int cx, cy;
    DWORD dwStyle;
    BYTE bCharSet;
    LONG lWeight;
    std::vector<ControlLayout> controls;
};

// The three templates as the library's windows are built from them.
const TemplateLayout &ProgressTemplate();
const TemplateLayout &DeleteTemplate();
const TemplateLayout &FormatWaitTemplate();

// Checks a template resource of a module byte for byte against its layout:
// form, styles, size, caption, font, and each control's id, class, text, styles,
// place and size, in order.
void ExpectTemplateResource(HMODULE hModule, const TemplateLayout &layout);

// Checks a dialog freshly created from a template: caption, hidden until shown,
// client size, font, and each control's id, class, text and place, in order.
void ExpectDialogMatches(HWND hDlg, const TemplateLayout &layout);

// The same for a dialog at any time of its life: a dialog window whose client
// size, font and controls (id, class, place, and with bTexts their template
// texts) are the template's; caption and visibility are not looked at.
void ExpectDialogLayout(HWND hDlg, const TemplateLayout &layout, bool bTexts);

// QMX560USB.dll as a host loads it: LoadLibraryA once, null when it failed.
HMODULE LoadedDll();

// An export of the DLL found by its exact name; null when there is none.
template <class Function>
Function DllExport(const char *lpszName) {
    return reinterpret_cast<Function>(reinterpret_cast<void *>(::GetProcAddress(LoadedDll(), lpszName)));
}

std::string WindowText(HWND hWnd);
std::string ItemText(HWND hDlg, int nId);

}  // namespace qmx560::wine
