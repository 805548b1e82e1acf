// win32_test_support.cpp - message-box catcher, progress-class registration and
// the template layouts the Windows test programs check windows against, and the
// DLL as a host loads it.
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "qmx560_texts.h"

namespace qmx560::wine {
namespace {

// Records and closes message boxes raised on the test's thread, and compares dialog templates and
// live dialogs with hand-written layouts. The hook procedure only queues a newly activated box and
// starts a timer; the timer callback, dispatched by the box's own message loop, reads the box into
// the current catcher and posts OK. Hook, timer and catcher meet through the globals here, so one
// catcher may live at a time. The layout tables feed two checks: one decodes the raw resource
// bytes with a small cursor class, the other measures the created window and its children.
MessageBoxCatcher *g_lpCatcher = nullptr;
HHOOK g_hCatcherHook = nullptr;
std::set<HWND> g_seenBoxes;

// Filled in across the calls of one child enumeration, which hands it to the callback through
// lParam.
struct ChildScan {
    std::string text;
    HICON hIcon = nullptr;
};

BOOL CALLBACK ScanChild(HWND hChild, LPARAM lParam) {
    auto *lpScan = reinterpret_cast<ChildScan *>(lParam);
    char szClass[64] = {};
    ::GetClassNameA(hChild, szClass, sizeof szClass);
    // Returning TRUE keeps the enumeration going, so buttons and other classes are merely passed
    // over.
    if (::lstrcmpiA(szClass, "Static") != 0) return TRUE;
    LONG lStyle = ::GetWindowLongA(hChild, GWL_STYLE);
    // The static type is a number in the low style bits, not a set of flags, so it is masked out
    // and compared whole.
    if ((lStyle & SS_TYPEMASK) == SS_ICON) {
        lpScan->hIcon = reinterpret_cast<HICON>(::SendMessageA(hChild, STM_GETICON, 0, 0));
    } else {
        std::string text = WindowText(hChild);
        // The first static with text wins; later ones cannot overwrite it.
        if (!text.empty() && lpScan->text.empty()) lpScan->text = text;
    }
    return TRUE;
}

// A box is read once its modal loop runs (its texts are set by then, even when
// it was activated during its own initialisation) and closed with OK.
std::vector<HWND> g_pendingBoxes;

// Thread timers repeat until killed, so the callback first kills its own to run once per SetTimer.
// If two boxes were queued before the first tick, that tick handles both and the second finds an
// empty list.
void CALLBACK ReadPendingBoxes(HWND, UINT, UINT_PTR uTimer, DWORD) {
    ::KillTimer(nullptr, uTimer);
    std::vector<HWND> pending;
    // Emptying the shared list by a swap lets the hook queue further boxes while this loop runs,
    // without invalidating the iteration.
    pending.swap(g_pendingBoxes);
    for (HWND hBox : pending) {
        // The box may have been destroyed, or the catcher may have gone out of scope, between
        // queuing and this tick.
        if (!::IsWindow(hBox) || g_lpCatcher == nullptr) continue;
        ChildScan scan;
        ::EnumChildWindows(hBox, ScanChild, reinterpret_cast<LPARAM>(&scan));
        // Must come before OK is posted: the texts, owner and icon can only be read while the box
        // still exists.
        g_lpCatcher->boxes.push_back({WindowText(hBox), scan.text, ::GetWindow(hBox, GW_OWNER), scan.hIcon});
        ::PostMessageA(hBox, WM_COMMAND, IDOK, 0);
    }
}

LRESULT CALLBACK CatchBoxes(int nCode, WPARAM wParam, LPARAM lParam) {
    // Forgetting a destroyed window matters because the system may reuse its handle; a later box
    // with the same handle would otherwise count as already seen.
    if (nCode == HCBT_DESTROYWND) g_seenBoxes.erase(reinterpret_cast<HWND>(wParam));
    if (nCode == HCBT_ACTIVATE && g_lpCatcher != nullptr) {
        HWND hBox = reinterpret_cast<HWND>(wParam);
        char szClass[64] = {};
        ::GetClassNameA(hBox, szClass, sizeof szClass);
        // "#32770" is the system's dialog class, which message boxes share with ordinary dialogs,
        // so another dialog activated on this thread is queued as well. The insert succeeds only
        // for a handle not yet in the set, so a box that is activated again is not recorded twice.
        if (std::strcmp(szClass, "#32770") == 0 && g_seenBoxes.insert(hBox).second) {
            g_pendingBoxes.push_back(hBox);
            ::SetTimer(nullptr, 0, 10, ReadPendingBoxes);
        }
    }
    return ::CallNextHookEx(g_hCatcherHook, nCode, wParam, lParam);
}

// DS_SETFONT is left out here and added by the resource check when it compares styles.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;  // and DS_SETFONT
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

}  // namespace

// Hooks the calling thread only, so boxes must be shown on the thread that built the catcher. A
// second catcher would take over the global pointer, and its destructor would clear it for the
// first.
MessageBoxCatcher::MessageBoxCatcher() {
    g_lpCatcher = this;
    m_hHook = ::SetWindowsHookExA(WH_CBT, CatchBoxes, nullptr, ::GetCurrentThreadId());
    g_hCatcherHook = m_hHook;
}

MessageBoxCatcher::~MessageBoxCatcher() {
    if (m_hHook != nullptr) ::UnhookWindowsHookEx(m_hHook);
    g_hCatcherHook = nullptr;
    g_lpCatcher = nullptr;
}

// Shows a real box and lets the catcher close it; MessageBoxA returns only after that, so the
// record is complete when it is read. It builds its own catcher, so call it while no other is
// alive.
std::string DefaultMessageBoxCaption() {
    MessageBoxCatcher catcher;
    ::MessageBoxA(nullptr, "reference", nullptr, MB_OK);
    return catcher.boxes.empty() ? std::string("(none caught)") : catcher.boxes[0].caption;
}

bool ProgressClassRegistered() {
    WNDCLASSA wc;
    return ::GetClassInfoA(nullptr, "msctls_progress32", &wc) != FALSE;
}

// The library is deliberately not freed on success: the registered class needs its window
// procedure to stay loaded. True requires both the initialisation call and a lookup of the class
// to succeed.
bool RegisterProgressClass() {
    HMODULE hCommon = ::LoadLibraryA("comctl32.dll");
    if (hCommon == nullptr) return false;
    using InitEx = BOOL(WINAPI *)(const INITCOMMONCONTROLSEX *);
    auto lpInit = reinterpret_cast<InitEx>(reinterpret_cast<void *>(::GetProcAddress(hCommon, "InitCommonControlsEx")));
    if (lpInit == nullptr) return false;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
    return lpInit(&icc) != FALSE && ProgressClassRegistered();
}

// The order of the controls is part of the expectation: the checks compare them by position with
// the resource's items and with the window's z-order. Reordering entries here makes both fail.
const TemplateLayout &ProgressTemplate() {
    static const TemplateLayout layout{
        IDD_PROGRESS, true, QMX560_TPL_PROGRESS_CAPTION, 233, 79, kDialogStyle, 1, 0,
        {
            {IDC_CANCEL, "Button", QMX560_TPL_CANCEL, 92, 58, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
            {IDC_PROGRESS_BAR, "msctls_progress32", QMX560_TPL_PROGRESS_BAR, 7, 34, 219, 9, kChild | WS_BORDER, 0},
            {IDC_PERCENT, "Static", QMX560_TPL_PERCENT, 7, 24, 219, 8,
             kChild | WS_GROUP | SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, WS_EX_TRANSPARENT},
            {IDC_STATUS, "Static", QMX560_TPL_STATUS, 35, 7, 191, 8, kChild | WS_GROUP | SS_LEFT | SS_CENTERIMAGE, 0},
            {IDC_INDEX, "Static", QMX560_TPL_INDEX, 7, 7, 23, 8, kChild | WS_GROUP | SS_RIGHT | SS_CENTERIMAGE, 0},
            {IDC_RATE, "Static", QMX560_TPL_RATE, 16, 58, 45, 14, kChild | WS_GROUP | SS_LEFT | SS_CENTERIMAGE, 0},
        }};
    return layout;
}

const TemplateLayout &DeleteTemplate() {
    // An id of -1 marks a static without an id of its own; both checks sign-extend 16-bit ids so
    // that 0xFFFF compares equal to it.
    static const TemplateLayout layout{
        IDD_DELETE, false, QMX560_TPL_DELETE_CAPTION, 187, 66, kDialogStyle, DEFAULT_CHARSET, FW_DONTCARE,
        {
            {IDC_CANCEL, "Button", QMX560_TPL_CANCEL, 68, 45, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
            {IDC_DELETE_NAME, "Static", QMX560_TPL_DELETE_NAME, 37, 24, 143, 14,
             kChild | WS_GROUP | SS_LEFT | SS_CENTERIMAGE, 0},
            {-1, "Static", QMX560_TPL_DELETE_TEXT, 7, 7, 173, 13, kChild | WS_GROUP | SS_LEFT | SS_CENTERIMAGE, 0},
            {IDC_DELETE_INDEX, "Static", QMX560_TPL_INDEX, 7, 24, 25, 14,
             kChild | WS_GROUP | SS_RIGHT | SS_CENTERIMAGE, 0},
        }};
    return layout;
}

const TemplateLayout &FormatWaitTemplate() {
    static const TemplateLayout layout{
        IDD_FORMAT_WAIT, false, QMX560_TPL_FORMAT_CAPTION, 139, 47, kDialogStyle, DEFAULT_CHARSET, FW_DONTCARE,
        {
            {-1, "Static", QMX560_TPL_FORMAT_TEXT, 7, 18, 125, 8, kChild | SS_CENTER | SS_CENTERIMAGE, 0},
        }};
    return layout;
}

HMODULE LoadedDll() {
    // The load is tried once per process; a failure is remembered as null and not retried.
    static HMODULE hLibrary = ::LoadLibraryA("QMX560USB.dll");
    return hLibrary;
}

std::string WindowText(HWND hWnd) {
    // Texts longer than 1023 characters are cut; a window without text gives an empty string.
    char szText[1024] = {};
    ::GetWindowTextA(hWnd, szText, sizeof szText);
    return szText;
}

std::string ItemText(HWND hDlg, int nId) {
    char szText[1024] = {};
    ::GetDlgItemTextA(hDlg, nId, szText, sizeof szText);
    return szText;
}

namespace {

// Reads a dialog template resource: both the plain and the extended form.
class TemplateReader {
public:
    // Keeps pointers into the caller's bytes without copying them, so the resource must outlive
    // the reader.
    TemplateReader(const BYTE *lpBegin, size_t nSize) : m_lpNext(lpBegin), m_lpEnd(lpBegin + nSize) {}
    bool Ok() const { return m_bOk; }
    WORD Word() { return static_cast<WORD>(Take(2)); }
    DWORD Dword() { return Take(4); }
    short Short() { return static_cast<short>(Word()); }
    BYTE Byte() { return static_cast<BYTE>(Take(1)); }
    // A text or an ordinal: "#n" for the ordinal n, "" for none.
    std::string TextOrOrdinal() {
        WORD w = Word();
        if (w == 0) return "";
        // For example, the words 0xFFFF, 0x0080 give "#128", which ClassName turns into "Button".
        if (w == 0xFFFF) return "#" + std::to_string(Word());
        return Text(w);
    }
    std::string Text(WORD wFirst) {
        std::string text;
        // Characters outside ASCII become '?', so expected texts should be plain ASCII. A failed
        // read returns 0, which also ends the loop on a truncated resource.
        for (WORD w = wFirst; w != 0 && m_bOk; w = Word()) text += w < 0x80 ? static_cast<char>(w) : '?';
        return text;
    }
    std::string Text() { return Text(Word()); }
    // Alignment counts from the start of the template, not from the address: at offset 70 the
    // cursor moves to 72.
    void AlignDword(const BYTE *lpBegin) {
        while ((m_lpNext - lpBegin) % 4 != 0 && m_lpNext < m_lpEnd) ++m_lpNext;
    }

private:
    DWORD Take(int nBytes) {
        // A read past the end returns 0 and leaves the cursor where it was. The failure flag is
        // never reset, so callers can read many fields and test Ok() once.
        if (m_lpEnd - m_lpNext < nBytes) {
            m_bOk = false;
            return 0;
        }
        DWORD dw = 0;
        // Assembles the value byte by byte, lowest first, so the source needs no alignment: C0 08
        // gives 0x08C0.
        for (int i = 0; i < nBytes; ++i) dw |= static_cast<DWORD>(m_lpNext[i]) << (8 * i);
        m_lpNext += nBytes;
        return dw;
    }
    const BYTE *m_lpNext;
    const BYTE *m_lpEnd;
    bool m_bOk = true;
};

// The ordinals of the predefined control classes a template may name.
std::string ClassName(const std::string &classText) {
    if (classText == "#128") return "Button";
    if (classText == "#130") return "Static";
    return classText;
}

}  // namespace

void ExpectTemplateResource(HMODULE hModule, const TemplateLayout &layout) {
    SCOPED_TRACE("template resource " + std::to_string(layout.nTemplateId));
    HRSRC hInfo = ::FindResourceA(hModule, MAKEINTRESOURCEA(layout.nTemplateId), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    ASSERT_NE(hInfo, nullptr);
    HGLOBAL hData = ::LoadResource(hModule, hInfo);
    ASSERT_NE(hData, nullptr);
    const BYTE *lpBegin = static_cast<const BYTE *>(::LockResource(hData));
    TemplateReader in(lpBegin, ::SizeofResource(hModule, hInfo));

    DWORD dwStyle, dwExStyle;
    WORD wVersion = in.Word(), wSignature = in.Word();
    // The extended form opens with 1 and 0xFFFF. In the plain form these same four bytes are the
    // style, low word first: 0x08C0 and 0x80C8 make 0x80C808C0, which is kDialogStyle with
    // DS_SETFONT.
    bool bExtended = wVersion == 1 && wSignature == 0xFFFF;
    EXPECT_EQ(bExtended, layout.bExtended);
    if (bExtended) {
        in.Dword();  // help id
        dwExStyle = in.Dword();
        dwStyle = in.Dword();
    } else {
        dwStyle = wVersion | (static_cast<DWORD>(wSignature) << 16);
        dwExStyle = in.Dword();
    }
    EXPECT_EQ(dwStyle, layout.dwStyle | DS_SETFONT) << std::hex << dwStyle;
    EXPECT_EQ(dwExStyle, 0u);
    WORD wItems = in.Word();
    // Declarators are evaluated left to right, so the reads follow the order of the fields.
    short x = in.Short(), y = in.Short(), cx = in.Short(), cy = in.Short();
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(cx, layout.cx);
    EXPECT_EQ(cy, layout.cy);
    EXPECT_EQ(in.TextOrOrdinal(), "") << "menu";
    EXPECT_EQ(in.TextOrOrdinal(), "") << "window class";
    EXPECT_EQ(in.Text(), layout.lpszCaption);
    EXPECT_EQ(in.Word(), 10) << "font size in points";
    // The plain form stores only size and face name, so the layout's weight and character set are
    // not compared for it.
    if (bExtended) {
        EXPECT_EQ(in.Word(), layout.lWeight) << "font weight";
        EXPECT_EQ(in.Byte(), 0) << "italic";
        EXPECT_EQ(in.Byte(), layout.bCharSet) << "character set";
    }
    EXPECT_EQ(in.Text(), QMX560_TPL_FONT_FACE);
    // Stops here on a mismatch, since the loop below takes the number of items from the layout.
    ASSERT_EQ(wItems, layout.controls.size());

    for (const ControlLayout &control : layout.controls) {
        SCOPED_TRACE("control " + std::to_string(control.nId) + " \"" + control.lpszText + "\"");
        // Items start on a 4-byte boundary, while the texts before them may end between two;
        // without this step the following fields would be read shifted.
        in.AlignDword(lpBegin);
        int nId;
        if (bExtended) {
            in.Dword();  // help id
            dwExStyle = in.Dword();
            dwStyle = in.Dword();
        } else {
            dwStyle = in.Dword();
            dwExStyle = in.Dword();
        }
        x = in.Short(), y = in.Short(), cx = in.Short(), cy = in.Short();
        // The id is 32 bits wide in the extended form and 16 in the plain one, where the cast
        // through short turns 0xFFFF into -1.
        nId = bExtended ? static_cast<int>(in.Dword()) : static_cast<short>(in.Word());
        std::string classText = ClassName(in.TextOrOrdinal());
        std::string text = in.TextOrOrdinal();
        WORD wExtra = in.Word();
        // Steps over the creation data so that the cursor stands behind this item before the next
        // alignment.
        for (WORD i = 0; i < wExtra; ++i) in.Byte();
        // Checked before the comparisons, so a truncated resource is reported as such and not as a
        // series of zero values.
        ASSERT_TRUE(in.Ok()) << "template ends early";
        EXPECT_EQ(nId, control.nId);
        EXPECT_EQ(::lstrcmpiA(classText.c_str(), control.lpszClass), 0) << classText;
        EXPECT_EQ(text, control.lpszText);
        EXPECT_EQ(dwStyle, control.dwStyle) << std::hex << dwStyle;
        EXPECT_EQ(dwExStyle, control.dwExStyle) << std::hex << dwExStyle;
        EXPECT_EQ(x, control.x);
        EXPECT_EQ(y, control.y);
        EXPECT_EQ(cx, control.cx);
        EXPECT_EQ(cy, control.cy);
    }
}

// Call it before the dialog is shown and before its texts are changed, because it expects a hidden
// window with the template's own texts.
void ExpectDialogMatches(HWND hDlg, const TemplateLayout &layout) {
    ASSERT_NE(hDlg, nullptr) << "template " << layout.nTemplateId;
    EXPECT_EQ(WindowText(hDlg), layout.lpszCaption);
    EXPECT_FALSE(::IsWindowVisible(hDlg)) << "visible before it is shown";
    ExpectDialogLayout(hDlg, layout, true);
}

void ExpectDialogLayout(HWND hDlg, const TemplateLayout &layout, bool bTexts) {
    ASSERT_NE(hDlg, nullptr) << "template " << layout.nTemplateId;
    SCOPED_TRACE("dialog from template " + std::to_string(layout.nTemplateId));
    char szClass[64] = {};
    ::GetClassNameA(hDlg, szClass, sizeof szClass);
    EXPECT_STREQ(szClass, "#32770") << "a dialog window";

    // The client area is the template's size in this dialog's units.
    RECT rcUnits{0, 0, layout.cx, layout.cy};
    ::MapDialogRect(hDlg, &rcUnits);
    RECT rcClient;
    ::GetClientRect(hDlg, &rcClient);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(rcClient.right, rcUnits.right);
    EXPECT_EQ(rcClient.bottom, rcUnits.bottom);

    auto hFont = reinterpret_cast<HFONT>(::SendMessageA(hDlg, WM_GETFONT, 0, 0));
    LOGFONTA lf{};
    ASSERT_NE(hFont, nullptr);
    ASSERT_NE(::GetObjectA(hFont, sizeof lf, &lf), 0);
    EXPECT_STREQ(lf.lfFaceName, QMX560_TPL_FONT_FACE);

    // The children in z-order are the controls in template order, each of its
    // class, with its text, at its place.
    size_t nIndex = 0;
    for (HWND hChild = ::GetWindow(hDlg, GW_CHILD); hChild != nullptr; hChild = ::GetWindow(hChild, GW_HWNDNEXT), ++nIndex) {
        ASSERT_LT(nIndex, layout.controls.size()) << "more controls than the template has";
        const ControlLayout &control = layout.controls[nIndex];
        SCOPED_TRACE("control " + std::to_string(control.nId) + " \"" + control.lpszText + "\"");
        // The cast makes an id reported as 65535 equal to the layout's -1.
        EXPECT_EQ(static_cast<int>(static_cast<short>(::GetDlgCtrlID(hChild))), control.nId);
        char szClass[64] = {};
        ::GetClassNameA(hChild, szClass, sizeof szClass);
        EXPECT_EQ(::lstrcmpiA(szClass, control.lpszClass), 0) << szClass;
        if (bTexts) {
            EXPECT_EQ(WindowText(hChild), control.lpszText);
        }
        // A child of a hidden dialog always counts as not visible, so this can fail only once the
        // dialog itself is shown.
        EXPECT_TRUE(::IsWindowVisible(hChild) || !::IsWindowVisible(hDlg));
        RECT rcPlace{control.x, control.y, control.cx, control.cy};  // origin, then size, each mapped
        ::MapDialogRect(hDlg, &rcPlace);
        RECT rcChild;
        ::GetWindowRect(hChild, &rcChild);
        ::MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT *>(&rcChild), 2);
        EXPECT_EQ(rcChild.left, rcPlace.left);
        EXPECT_EQ(rcChild.top, rcPlace.top);
        // rcPlace.right holds a mapped width, not an edge: for the progress template's Cancel
        // button it is 50 units wide, not 92 + 50 = 142.
        EXPECT_EQ(rcChild.right - rcChild.left, rcPlace.right);
        EXPECT_EQ(rcChild.bottom - rcChild.top, rcPlace.bottom);
    }
    // The loop stops at surplus children; this catches the opposite case, where the children run
    // out first.
    EXPECT_EQ(nIndex, layout.controls.size()) << "controls missing";
}

}  // namespace qmx560::wine
