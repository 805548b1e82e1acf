// window_callback.cpp - the window layer that forwards to one host callback
// (QMX560_SetWindowCallback): it keeps the texts each window would show, reports
// them as events, and delivers the presses a callback returns at a pump to the
// window's dialog procedure, the way a click would.
#include <map>
#include <memory>
#include <string>

#include "common/qmx560_boundary.h"
#include "platform/window_layer.h"
#include "qmx560_texts.h"
#include "qmx560usb.h"

namespace qmx560::platform {
namespace {

// Keeps windows that exist only as records, and turns operations on them into events for the host
// callback. CreateDialog registers a record, fills in the template's texts and runs the dialog
// procedure. Until Show, texts and bar range are only stored; Show reports the title, index,
// status and range in one event, and later changes are sent at once. The callback's result counts
// at a pump, as a press, and at a message box, as the answer. QMX560_SetWindowCallback puts the
// layer into the window seam and takes it out.
struct CallbackWindow {
    unsigned int dwId = 0;
    int nTemplateId = 0;
    DialogProc lpProc = nullptr;
    bool bShown = false;
    std::string title;
    std::map<int, std::string> texts;
    uint32_t dwLow = 0, dwHigh = 0;
};

// The template's own texts, which a window shows until the library sets others.
void TemplateTexts(CallbackWindow &window) {
    switch (window.nTemplateId) {
    case IDD_PROGRESS:
        window.title = QMX560_TPL_PROGRESS_CAPTION;
        window.texts[IDC_PERCENT] = QMX560_TPL_PERCENT;
        window.texts[IDC_STATUS] = QMX560_TPL_STATUS;
        window.texts[IDC_INDEX] = QMX560_TPL_INDEX;
        window.texts[IDC_RATE] = QMX560_TPL_RATE;
        window.dwHigh = 100;  // the bar's own default range
        break;
    case IDD_DELETE:
        window.title = QMX560_TPL_DELETE_CAPTION;
        window.texts[IDC_DELETE_NAME] = QMX560_TPL_DELETE_NAME;
        window.texts[IDC_DELETE_INDEX] = QMX560_TPL_INDEX;
        break;
    case IDD_FORMAT_WAIT:
        window.title = QMX560_TPL_FORMAT_CAPTION;
        break;
    default:
        break;
    }
}

// Gives 0 for a template without a status line; LineOf and TextOf take 0 as no control.
int StatusControl(int nTemplateId) {
    return nTemplateId == IDD_PROGRESS ? IDC_STATUS : nTemplateId == IDD_DELETE ? IDC_DELETE_NAME : 0;
}

int IndexControl(int nTemplateId) {
    return nTemplateId == IDD_PROGRESS ? IDC_INDEX : nTemplateId == IDD_DELETE ? IDC_DELETE_INDEX : 0;
}

int LineOf(int nTemplateId, int nId) {
    // Without the test for 0, control id 0 in a format-wait window would match the 0 that
    // StatusControl returns and be reported as a status line.
    if (nId == StatusControl(nTemplateId) && nId != 0) return QMX560_WINDOW_LINE_STATUS;
    if (nId == IndexControl(nTemplateId) && nId != 0) return QMX560_WINDOW_LINE_INDEX;
    if (nTemplateId == IDD_PROGRESS && nId == IDC_PERCENT) return QMX560_WINDOW_LINE_PERCENT;
    if (nTemplateId == IDD_PROGRESS && nId == IDC_RATE) return QMX560_WINDOW_LINE_RATE;
    return QMX560_WINDOW_LINE_OTHER;
}

class CallbackWindowLayer final : public WindowLayer {
public:
    QMX560_WINDOW_CALLBACK lpfnCallback = nullptr;
    void *lpContext = nullptr;
    WindowLayer *lpBefore = nullptr;  // the layer to put back
    bool bInstalled = false;

    QMX560_HWND CreateDialog(int nTemplateId, QMX560_HWND, DialogProc lpProc, intptr_t lParam) override {
        auto window = std::make_unique<CallbackWindow>();
        // Ids start at 1 and only rise, so the highest id is the newest window, and 0 in an event
        // means no window.
        window->dwId = ++m_dwLastId;
        window->nTemplateId = nTemplateId;
        window->lpProc = lpProc;
        TemplateTexts(*window);
        // The handle is the record's own address. The record is held by pointer, so the address
        // stays the same while the map changes.
        QMX560_HWND hDlg = reinterpret_cast<QMX560_HWND>(window.get());
        m_windows[hDlg] = std::move(window);
        // The record must be in the map before this call, or the texts the procedure sets on hDlg
        // while it initializes would find no window and be lost.
        if (lpProc) lpProc(hDlg, kWmInitDialog, 0, lParam);
        return hDlg;
    }

    void SetTitle(QMX560_HWND hDlg, const char *lpszText) override {
        CallbackWindow *lpWindow = Find(hDlg);
        if (!lpWindow) return;
        lpWindow->title = lpszText ? lpszText : "";
        if (lpWindow->bShown) TextEvent(*lpWindow, 0, QMX560_WINDOW_LINE_TITLE, lpWindow->title);
    }

    void SetItemText(QMX560_HWND hDlg, int nId, const char *lpszText) override {
        CallbackWindow *lpWindow = Find(hDlg);
        if (!lpWindow) return;
        // An id that has no text yet gets an entry here, so controls outside the template's list
        // are kept too.
        std::string &text = lpWindow->texts[nId];
        text = lpszText ? lpszText : "";
        if (lpWindow->bShown) TextEvent(*lpWindow, nId, LineOf(lpWindow->nTemplateId, nId), text);
    }

    void AddItemStyle(QMX560_HWND, int, uint32_t) override {}

    void SetBarRange(QMX560_HWND hDlg, int nId, uint32_t dwLow, uint32_t dwHigh) override {
        CallbackWindow *lpWindow = Find(hDlg);
        if (!lpWindow) return;
        lpWindow->dwLow = dwLow;
        lpWindow->dwHigh = dwHigh;
        // The range is stored even for a hidden window, because Show reports it.
        if (!lpWindow->bShown) return;
        QMX560_WINDOW_EVENT event = Event(QMX560_WINDOW_EVENT_RANGE, lpWindow);
        event.nControlId = nId;
        event.dwLow = dwLow;
        event.dwHigh = dwHigh;
        Send(event);
    }

    void SetBarPos(QMX560_HWND hDlg, int nId, uint32_t dwPos) override {
        CallbackWindow *lpWindow = Find(hDlg);
        // Unlike the range, a position is not stored; one set before Show raises no event.
        if (!lpWindow || !lpWindow->bShown) return;
        QMX560_WINDOW_EVENT event = Event(QMX560_WINDOW_EVENT_POSITION, lpWindow);
        event.nControlId = nId;
        event.dwPosition = dwPos;
        Send(event);
    }

    void Show(QMX560_HWND hDlg) override {
        CallbackWindow *lpWindow = Find(hDlg);
        // A repeated Show does nothing, so a window has one created event at most.
        if (!lpWindow || lpWindow->bShown) return;
        // Set before the event goes out, so that changes made from inside the callback are
        // reported as well.
        lpWindow->bShown = true;
        // Copies: the callback may change the window's texts while it runs.
        const std::string title = lpWindow->title;
        const std::string index = TextOf(*lpWindow, IndexControl(lpWindow->nTemplateId));
        const std::string status = TextOf(*lpWindow, StatusControl(lpWindow->nTemplateId));
        QMX560_WINDOW_EVENT event = Event(QMX560_WINDOW_EVENT_CREATED, lpWindow);
        event.lpszText = title.c_str();
        event.lpszTitle = title.c_str();
        event.lpszIndex = index.c_str();
        event.lpszStatus = status.c_str();
        event.dwLow = lpWindow->dwLow;
        event.dwHigh = lpWindow->dwHigh;
        Send(event);
    }

    void Destroy(QMX560_HWND hDlg) override {
        auto it = m_windows.find(hDlg);
        if (it == m_windows.end()) return;
        // The record leaves the map before the event is sent: during the callback the handle is no
        // longer found, and a nested Destroy does nothing. This local pointer keeps the record
        // alive until the event has been sent.
        std::unique_ptr<CallbackWindow> window = std::move(it->second);
        m_windows.erase(it);
        // A window that was never shown had no created event, so it goes without a destroyed one.
        if (window->bShown) Send(Event(QMX560_WINDOW_EVENT_DESTROYED, window.get()));
    }

    void Pump(QMX560_HWND hDlg) override {
        CallbackWindow *lpWindow = Find(hDlg);
        const int nPress = Send(Event(QMX560_WINDOW_EVENT_PUMP, lpWindow));
        if (nPress == 0) return;
        // The window may have gone during the callback: look it up again.
        CallbackWindow *lpTarget = lpWindow ? Find(hDlg) : Newest();
        // The press becomes the low 16 bits of the command's parameter, with the high word 0 as
        // for a button click: 2 arrives as 2, 0x10002 also as 2. If the pump named no known
        // window, the newest shown one gets it.
        if (lpTarget && lpTarget->lpProc) {
            lpTarget->lpProc(reinterpret_cast<QMX560_HWND>(lpTarget), kWmCommand,
                             static_cast<uintptr_t>(static_cast<unsigned int>(nPress) & 0xFFFF), 0);
        }
    }

    int MessageBox(QMX560_HWND hOwner, const char *lpszText, const char *lpszCaption, uint32_t dwFlags) override {
        QMX560_WINDOW_EVENT event = Event(QMX560_WINDOW_EVENT_MESSAGE_BOX, Find(hOwner));
        event.lpszText = lpszText ? lpszText : "";
        event.lpszCaption = lpszCaption;
        event.dwFlags = dwFlags;
        const int nResult = Send(event);
        // A callback that returns 0, or none at all, counts as 1, the system's value for OK, so a
        // caller does not get 0 from the box.
        return nResult != 0 ? nResult : 1;
    }

private:
    CallbackWindow *Find(QMX560_HWND hDlg) {
        if (!hDlg) return nullptr;
        auto it = m_windows.find(hDlg);
        return it == m_windows.end() ? nullptr : it->second.get();
    }

    CallbackWindow *Newest() {
        CallbackWindow *lpNewest = nullptr;
        // The map is ordered by handle, not by age, so every window's id is compared. Hidden
        // windows are passed over.
        for (auto &[hDlg, window] : m_windows) {
            if (window->bShown && (!lpNewest || window->dwId > lpNewest->dwId)) lpNewest = window.get();
        }
        return lpNewest;
    }

    static std::string TextOf(const CallbackWindow &window, int nId) {
        if (nId == 0) return std::string();
        auto it = window.texts.find(nId);
        return it == window.texts.end() ? std::string() : it->second;
    }

    static QMX560_WINDOW_EVENT Event(int nKind, const CallbackWindow *lpWindow) {
        // All fields start as zero, so whatever a kind of event does not fill in reads as 0 or
        // null.
        QMX560_WINDOW_EVENT event{};
        event.dwSize = sizeof event;
        event.nKind = nKind;
        if (lpWindow) {
            event.dwWindowId = lpWindow->dwId;
            event.nTemplateId = lpWindow->nTemplateId;
        }
        return event;
    }

    void TextEvent(const CallbackWindow &window, int nId, int nLine, const std::string &text) {
        // The callback may set the same text again and so change the string that was passed in;
        // the copy keeps the event's pointer valid until the call returns.
        const std::string copy = text;
        QMX560_WINDOW_EVENT event = Event(QMX560_WINDOW_EVENT_TEXT, &window);
        event.nControlId = nId;
        event.nLine = nLine;
        event.lpszText = copy.c_str();
        Send(event);
    }

    // The event and its strings belong to the caller's stack frame, so the host must copy what it
    // wants to keep.
    int Send(const QMX560_WINDOW_EVENT &event) { return lpfnCallback ? lpfnCallback(lpContext, &event) : 0; }

    std::map<QMX560_HWND, std::unique_ptr<CallbackWindow>> m_windows;
    unsigned int m_dwLastId = 0;
};

CallbackWindowLayer g_callbackWindows;

}  // namespace
}  // namespace qmx560::platform

// A callback installs the layer, or just changes callback and context if it is already installed;
// null removes it.
extern "C" QMX560USB_API void QMX560_SetWindowCallback(QMX560_WINDOW_CALLBACK lpfnCallback, void *lpContext) try {
    QMX560_EXPORT_ENTRY;
    using namespace qmx560::platform;
    if (lpfnCallback) {
        g_callbackWindows.lpfnCallback = lpfnCallback;
        g_callbackWindows.lpContext = lpContext;
        // Without this check a second call would record this layer as its own predecessor, and
        // removal would put it back instead of the earlier one.
        if (!g_callbackWindows.bInstalled) {
            g_callbackWindows.lpBefore = ReplaceWindows(&g_callbackWindows);
            g_callbackWindows.bInstalled = true;
        }
        return;
    }
    if (g_callbackWindows.bInstalled) {
        // Put back the layer from before, unless another has been installed since.
        if (&Windows() == &g_callbackWindows) ReplaceWindows(g_callbackWindows.lpBefore);
        g_callbackWindows.bInstalled = false;
    }
    // With no callback, Send returns 0 and drops the event, should this layer still be called.
    g_callbackWindows.lpfnCallback = nullptr;
    g_callbackWindows.lpContext = nullptr;
} QMX560_BOUNDARY_QUIET_VOID
