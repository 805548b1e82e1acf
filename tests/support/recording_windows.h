// recording_windows.h - the recording window layer for tests: logs every window
// operation in order, hands out distinct fake window handles, runs the dialog
// procedure's initialisation during CreateDialog, keeps each window's title and
// item texts for the test to read, and presses buttons during a pump the way a
// click would (the dialog procedure receives the command message).
//
// Use:
//     qmx560::test::RecordingWindows windows;          // installed until it goes out of scope
//     windows.PressAtPump(3, 2);                        // Cancel at the third pump
//     ... run the operation ...
//     EXPECT_EQ(windows.ItemText(windows.LastCreated(), IDC_PERCENT), "50%");
//     EXPECT_TRUE(windows.Saw("destroy"));
//
// Every call is logged as one WindowCall; `Log()` renders the log as text lines
// ("create template=<id> owner=<n> hwnd=<n>", "title hwnd=<n> \"text\"",
// "text hwnd=<n> id=<id> \"text\"" (or "(null)"), "style hwnd=<n> id=<id> 0x<hex>",
// "range hwnd=<n> id=<id> <low>..<high>", "pos hwnd=<n> id=<id> <pos>", "show hwnd=<n>",
// "destroy hwnd=<n>", "pump hwnd=<n>", "msgbox owner=<n> flags=0x<hex> \"text\" \"caption\"")
// where <n> is the fake handle's number (0 for null).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/window_layer.h"

namespace qmx560::test {

struct WindowCall {
    enum Kind { Create, Title, Text, Style, Range, Pos, Show, Destroy, Pump, MessageBox };
    explicit WindowCall(Kind k) : kind(k) {}
    Kind kind;
    QMX560_HWND hWnd = nullptr;  // the window (the owner for Create and MessageBox is in hOwner)
    QMX560_HWND hOwner = nullptr;
    int nId = 0;                 // template id for Create, control id for item calls
    std::string text;            // title, item text ("(null)" for a cleared item), box text
    bool bNullText = false;      // the item text was null
    std::string caption;         // message boxes: "(default)" when none was given
    uint32_t dwFlags = 0;        // styles, message box flags
    uint32_t dwLow = 0, dwHigh = 0;  // range; position in dwLow
};

class RecordingWindows final : public platform::WindowLayer {
public:
    // Installs itself as the current window layer; the destructor puts back the old one.
    RecordingWindows();
    ~RecordingWindows() override;
    RecordingWindows(const RecordingWindows &) = delete;
    RecordingWindows &operator=(const RecordingWindows &) = delete;

    // --- what the test arranges ---
    // At pump number nPump (1 = the first pump of the layer's life) the procedure of
    // the pumped window (or, when the pump names none, the last living window)
    // receives the command nCommand. Several presses may be queued.
    void PressAtPump(int nPump, int nCommand);
    // Run at every pump after the queued presses; the argument is the pump number.
    // Press() may be called from it.
    std::function<void(int nPump)> onPump;
    // Sends the command message to the window's procedure now, as a click would.
    // Returns the procedure's result, 0 when the window has none or is gone.
    intptr_t Press(QMX560_HWND hDlg, int nCommand);
    // When set, CreateDialog fails (returns null) and logs nothing else.
    bool bFailCreate = false;
    // The value MessageBox returns.
    int nMessageBoxResult = 1;

    // --- what the test reads ---
    const std::vector<WindowCall> &Calls() const { return m_calls; }
    std::vector<std::string> Log() const;  // one text line per call, in order
    bool Saw(const std::string &linePrefix) const;  // some log line starts with the prefix
    int Count(WindowCall::Kind kind) const;
    int Pumps() const { return m_nPumps; }
    QMX560_HWND LastCreated() const { return m_hLast; }
    bool Alive(QMX560_HWND hDlg) const;
    int Number(QMX560_HWND hDlg) const;  // the fake handle's number, 0 for null
    int TemplateOf(QMX560_HWND hDlg) const;
    std::string Title(QMX560_HWND hDlg) const;
    // The control's current text ("" when never set or cleared); kept after Destroy.
    std::string ItemText(QMX560_HWND hDlg, int nId) const;
    // Every text the control was given, in order.
    std::vector<std::string> ItemHistory(QMX560_HWND hDlg, int nId) const;
    uint32_t ItemStyle(QMX560_HWND hDlg, int nId) const;
    uint32_t BarLow(QMX560_HWND hDlg, int nId) const;
    uint32_t BarHigh(QMX560_HWND hDlg, int nId) const;
    uint32_t BarPos(QMX560_HWND hDlg, int nId) const;
    std::vector<WindowCall> MessageBoxes() const;

    // --- the layer ---
    QMX560_HWND CreateDialog(int nTemplateId, QMX560_HWND hOwner, platform::DialogProc lpProc,
                             intptr_t lParam) override;
    void SetTitle(QMX560_HWND hDlg, const char *lpszText) override;
    void SetItemText(QMX560_HWND hDlg, int nId, const char *lpszText) override;
    void AddItemStyle(QMX560_HWND hDlg, int nId, uint32_t dwStyle) override;
    void SetBarRange(QMX560_HWND hDlg, int nId, uint32_t dwLow, uint32_t dwHigh) override;
    void SetBarPos(QMX560_HWND hDlg, int nId, uint32_t dwPos) override;
    void Show(QMX560_HWND hDlg) override;
    void Destroy(QMX560_HWND hDlg) override;
    void Pump(QMX560_HWND hDlg) override;
    int MessageBox(QMX560_HWND hOwner, const char *lpszText, const char *lpszCaption, uint32_t dwFlags) override;

private:
    struct Item {
        std::string text;
        std::vector<std::string> history;
        uint32_t dwStyle = 0, dwLow = 0, dwHigh = 0, dwPos = 0;
    };
    struct Window {
        int nNumber = 0;
        int nTemplate = 0;
        platform::DialogProc lpProc = nullptr;
        bool bAlive = true;
        std::string title;
        std::map<int, Item> items;
    };
    const Window *Find(QMX560_HWND hDlg) const;
    Window *Find(QMX560_HWND hDlg);
    const Item *FindItem(QMX560_HWND hDlg, int nId) const;
    Item &ItemOf(QMX560_HWND hDlg, int nId);

    platform::WindowLayer *m_lpOld;
    std::vector<WindowCall> m_calls;
    std::map<int, Window> m_windows;  // by number
    std::vector<std::pair<int, int>> m_presses;  // (pump number, command)
    int m_nPumps = 0;
    int m_nNext = 1;
    QMX560_HWND m_hLast = nullptr;
};

}  // namespace qmx560::test
