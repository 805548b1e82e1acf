// recording_windows.cpp - the recording window layer for tests (see the header).
#include "support/recording_windows.h"

#include <cstdio>

namespace qmx560::test {
namespace {

// Keeps two records of the window operations: an ordered call log, and the resulting state of
// windows and controls, keyed by window number. The setters append to the log and then update the
// state; the readers render the log or look up the state. CreateDialog and Pump call into dialog
// procedures, which may call the layer again, so the call is logged before any procedure runs.
// Handles and numbers convert by arithmetic, number 1 being 0x10010.
QMX560_HWND HandleOf(int nNumber) {
    return reinterpret_cast<QMX560_HWND>(static_cast<uintptr_t>(0x10000 + nNumber * 0x10));
}

int NumberOf(QMX560_HWND hWnd) {
    // Null takes number 0, which no window gets because numbering starts at 1.
    if (!hWnd) return 0;
    const uintptr_t n = reinterpret_cast<uintptr_t>(hWnd);
    if (n < 0x10000 || (n & 0xF) != 0) return -1;  // not one of ours
    return static_cast<int>((n - 0x10000) / 0x10);
}

std::string Hex(uint32_t dw) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%X", dw);
    return sz;
}

}  // namespace

RecordingWindows::RecordingWindows() { m_lpOld = platform::ReplaceWindows(this); }
RecordingWindows::~RecordingWindows() { platform::ReplaceWindows(m_lpOld); }

// Entries are never removed; a pump fires those with its own number, so a press queued for a past
// pump does nothing.
void RecordingWindows::PressAtPump(int nPump, int nCommand) { m_presses.emplace_back(nPump, nCommand); }

intptr_t RecordingWindows::Press(QMX560_HWND hDlg, int nCommand) {
    Window *lpWindow = Find(hDlg);
    // Destroy leaves the window in the map, so finding it is not enough and bAlive must be tested
    // too.
    if (!lpWindow || !lpWindow->bAlive || !lpWindow->lpProc) return 0;
    return lpWindow->lpProc(hDlg, platform::kWmCommand, static_cast<uintptr_t>(nCommand), 0);
}

const RecordingWindows::Window *RecordingWindows::Find(QMX560_HWND hDlg) const {
    // A foreign handle has number -1, so it finds nothing until ItemOf creates that shared entry,
    // and the shared entry from then on.
    auto it = m_windows.find(NumberOf(hDlg));
    return it == m_windows.end() ? nullptr : &it->second;
}

RecordingWindows::Window *RecordingWindows::Find(QMX560_HWND hDlg) {
    auto it = m_windows.find(NumberOf(hDlg));
    return it == m_windows.end() ? nullptr : &it->second;
}

const RecordingWindows::Item *RecordingWindows::FindItem(QMX560_HWND hDlg, int nId) const {
    const Window *lpWindow = Find(hDlg);
    if (!lpWindow) return nullptr;
    // Uses find rather than operator[], so asking about an untouched control does not create it.
    auto it = lpWindow->items.find(nId);
    return it == lpWindow->items.end() ? nullptr : &it->second;
}

RecordingWindows::Item &RecordingWindows::ItemOf(QMX560_HWND hDlg, int nId) {
    // Calls on unknown handles are still logged; their items live under number -1.
    Window *lpWindow = Find(hDlg);
    // This entry is made on first use and keeps nNumber 0, which is how Alive tells it from a real
    // window.
    if (!lpWindow) lpWindow = &m_windows[-1];
    return lpWindow->items[nId];
}

QMX560_HWND RecordingWindows::CreateDialog(int nTemplateId, QMX560_HWND hOwner, platform::DialogProc lpProc,
                                           intptr_t lParam) {
    if (bFailCreate) {
        // The failed attempt is logged with a null hWnd, shown as hwnd=0; neither the next number
        // nor LastCreated changes.
        WindowCall call{WindowCall::Create};
        call.hOwner = hOwner;
        call.nId = nTemplateId;
        m_calls.push_back(call);
        return nullptr;
    }
    // Numbers are not reused, so the state of a destroyed window is not overwritten by a later
    // one.
    const int nNumber = m_nNext++;
    QMX560_HWND hDlg = HandleOf(nNumber);
    Window &window = m_windows[nNumber];
    window.nNumber = nNumber;
    window.nTemplate = nTemplateId;
    window.lpProc = lpProc;
    WindowCall call{WindowCall::Create};
    call.hWnd = hDlg;
    call.hOwner = hOwner;
    call.nId = nTemplateId;
    m_calls.push_back(call);
    // Set before the procedure runs, so LastCreated already names this dialog during
    // initialisation. A dialog created from inside the procedure replaces it.
    m_hLast = hDlg;
    if (lpProc) lpProc(hDlg, platform::kWmInitDialog, 0, lParam);
    return hDlg;
}

void RecordingWindows::SetTitle(QMX560_HWND hDlg, const char *lpszText) {
    WindowCall call{WindowCall::Title};
    call.hWnd = hDlg;
    // std::string cannot be built from a null pointer, so null is stored as empty text and
    // bNullText keeps the difference for Log.
    call.text = lpszText ? lpszText : "";
    call.bNullText = !lpszText;
    m_calls.push_back(call);
    if (Window *lpWindow = Find(hDlg)) lpWindow->title = call.text;
}

void RecordingWindows::SetItemText(QMX560_HWND hDlg, int nId, const char *lpszText) {
    WindowCall call{WindowCall::Text};
    call.hWnd = hDlg;
    call.nId = nId;
    call.text = lpszText ? lpszText : "";
    call.bNullText = !lpszText;
    m_calls.push_back(call);
    Item &item = ItemOf(hDlg, nId);
    item.text = call.text;
    // A null text adds an empty entry, so the history has one entry for each call on this control.
    item.history.push_back(call.text);
}

void RecordingWindows::AddItemStyle(QMX560_HWND hDlg, int nId, uint32_t dwStyle) {
    WindowCall call{WindowCall::Style};
    call.hWnd = hDlg;
    call.nId = nId;
    call.dwFlags = dwStyle;
    m_calls.push_back(call);
    // Styles accumulate: adding 0x1 and then 0x8 leaves 0x9, while the log shows each value as
    // passed.
    ItemOf(hDlg, nId).dwStyle |= dwStyle;
}

void RecordingWindows::SetBarRange(QMX560_HWND hDlg, int nId, uint32_t dwLow, uint32_t dwHigh) {
    WindowCall call{WindowCall::Range};
    call.hWnd = hDlg;
    call.nId = nId;
    call.dwLow = dwLow;
    call.dwHigh = dwHigh;
    m_calls.push_back(call);
    Item &item = ItemOf(hDlg, nId);
    item.dwLow = dwLow;
    item.dwHigh = dwHigh;
}

void RecordingWindows::SetBarPos(QMX560_HWND hDlg, int nId, uint32_t dwPos) {
    WindowCall call{WindowCall::Pos};
    call.hWnd = hDlg;
    call.nId = nId;
    call.dwLow = dwPos;
    m_calls.push_back(call);
    // The position is stored as given and is not limited to the bar's range.
    ItemOf(hDlg, nId).dwPos = dwPos;
}

void RecordingWindows::Show(QMX560_HWND hDlg) {
    WindowCall call{WindowCall::Show};
    call.hWnd = hDlg;
    m_calls.push_back(call);
}

void RecordingWindows::Destroy(QMX560_HWND hDlg) {
    WindowCall call{WindowCall::Destroy};
    call.hWnd = hDlg;
    m_calls.push_back(call);
    // Only the flag changes; title, items and history stay readable.
    if (Window *lpWindow = Find(hDlg)) lpWindow->bAlive = false;
}

void RecordingWindows::Pump(QMX560_HWND hDlg) {
    // Kept in a local because a press may pump again and raise m_nPumps before the loop below
    // ends.
    const int nPump = ++m_nPumps;
    WindowCall call{WindowCall::Pump};
    call.hWnd = hDlg;
    m_calls.push_back(call);
    QMX560_HWND hTarget = hDlg;
    if (!hTarget) {
        // Walking backwards meets the highest number first, so the newest living window is chosen.
        // The key test skips the shared entry -1, whose bAlive is also true.
        for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
            if (it->first > 0 && it->second.bAlive) {
                hTarget = HandleOf(it->first);
                break;
            }
        }
    }
    // Adding to m_presses while looping over it could invalidate the iterators. With the copy, a
    // press queued for this same pump during the loop is not fired.
    const auto presses = m_presses;  // a press may queue further presses
    for (const auto &[nAt, nCommand] : presses) {
        // Press checks the window each time, so once one command destroys it, later ones in this
        // pump have no effect.
        if (nAt == nPump) Press(hTarget, nCommand);
    }
    if (onPump) onPump(nPump);
}

int RecordingWindows::MessageBox(QMX560_HWND hOwner, const char *lpszText, const char *lpszCaption, uint32_t dwFlags) {
    WindowCall call{WindowCall::MessageBox};
    call.hOwner = hOwner;
    call.text = lpszText ? lpszText : "";
    call.caption = lpszCaption ? lpszCaption : "(default)";
    call.dwFlags = dwFlags;
    m_calls.push_back(call);
    return nMessageBoxResult;
}

std::vector<std::string> RecordingWindows::Log() const {
    std::vector<std::string> lines;
    for (const WindowCall &call : m_calls) {
        const std::string hwnd = "hwnd=" + std::to_string(NumberOf(call.hWnd));
        const std::string id = " id=" + std::to_string(call.nId);
        const std::string text = call.bNullText ? "(null)" : "\"" + call.text + "\"";
        switch (call.kind) {
        case WindowCall::Create:
            lines.push_back("create template=" + std::to_string(call.nId) + " owner=" +
                            std::to_string(NumberOf(call.hOwner)) + " " + hwnd);
            break;
        case WindowCall::Title: lines.push_back("title " + hwnd + " " + text); break;
        case WindowCall::Text: lines.push_back("text " + hwnd + id + " " + text); break;
        case WindowCall::Style: lines.push_back("style " + hwnd + id + " " + Hex(call.dwFlags)); break;
        case WindowCall::Range:
            lines.push_back("range " + hwnd + id + " " + std::to_string(call.dwLow) + ".." +
                            std::to_string(call.dwHigh));
            break;
        case WindowCall::Pos: lines.push_back("pos " + hwnd + id + " " + std::to_string(call.dwLow)); break;
        case WindowCall::Show: lines.push_back("show " + hwnd); break;
        case WindowCall::Destroy: lines.push_back("destroy " + hwnd); break;
        case WindowCall::Pump: lines.push_back("pump " + hwnd); break;
        case WindowCall::MessageBox:
            // Uses call.text directly, so a null box text appears as "" and not as (null).
            lines.push_back("msgbox owner=" + std::to_string(NumberOf(call.hOwner)) + " flags=" +
                            Hex(call.dwFlags) + " \"" + call.text + "\" \"" + call.caption + "\"");
            break;
        }
    }
    return lines;
}

bool RecordingWindows::Saw(const std::string &linePrefix) const {
    for (const std::string &line : Log()) {
        // A plain prefix match: "show hwnd=1" also matches "show hwnd=10". The whole log is
        // rendered again for each query.
        if (line.compare(0, linePrefix.size(), linePrefix) == 0) return true;
    }
    return false;
}

int RecordingWindows::Count(WindowCall::Kind kind) const {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const WindowCall &call : m_calls) n += call.kind == kind;
    return n;
}

bool RecordingWindows::Alive(QMX560_HWND hDlg) const {
    const Window *lpWindow = Find(hDlg);
    // The number test rejects the shared entry for unknown handles, which is never marked dead.
    return lpWindow && lpWindow->nNumber > 0 && lpWindow->bAlive;
}

int RecordingWindows::Number(QMX560_HWND hDlg) const { return NumberOf(hDlg); }

int RecordingWindows::TemplateOf(QMX560_HWND hDlg) const {
    const Window *lpWindow = Find(hDlg);
    return lpWindow ? lpWindow->nTemplate : 0;
}

std::string RecordingWindows::Title(QMX560_HWND hDlg) const {
    const Window *lpWindow = Find(hDlg);
    return lpWindow ? lpWindow->title : std::string();
}

std::string RecordingWindows::ItemText(QMX560_HWND hDlg, int nId) const {
    const Item *lpItem = FindItem(hDlg, nId);
    // A cleared control and one never set both give ""; ItemHistory tells them apart, with one
    // empty entry against no entries.
    return lpItem ? lpItem->text : std::string();
}

std::vector<std::string> RecordingWindows::ItemHistory(QMX560_HWND hDlg, int nId) const {
    const Item *lpItem = FindItem(hDlg, nId);
    return lpItem ? lpItem->history : std::vector<std::string>();
}

uint32_t RecordingWindows::ItemStyle(QMX560_HWND hDlg, int nId) const {
    const Item *lpItem = FindItem(hDlg, nId);
    return lpItem ? lpItem->dwStyle : 0;
}

uint32_t RecordingWindows::BarLow(QMX560_HWND hDlg, int nId) const {
    const Item *lpItem = FindItem(hDlg, nId);
    // A result of 0 can also mean that the window or control is unknown.
    return lpItem ? lpItem->dwLow : 0;
}

uint32_t RecordingWindows::BarHigh(QMX560_HWND hDlg, int nId) const {
    const Item *lpItem = FindItem(hDlg, nId);
    return lpItem ? lpItem->dwHigh : 0;
}

uint32_t RecordingWindows::BarPos(QMX560_HWND hDlg, int nId) const {
    const Item *lpItem = FindItem(hDlg, nId);
    return lpItem ? lpItem->dwPos : 0;
}

std::vector<WindowCall> RecordingWindows::MessageBoxes() const {
    std::vector<WindowCall> boxes;
    for (const WindowCall &call : m_calls) {
        // Copies the entries in log order, so the result does not change when more calls are
        // logged.
        if (call.kind == WindowCall::MessageBox) boxes.push_back(call);
    }
    return boxes;
}

}  // namespace qmx560::test
