// platform_test.cpp - the Win32 platform layer in process, on the real system
// calls (under Wine): the string table and dialog templates of the resource
// script (linked into this program, whose module stands in for the DLL's), the
// window layer with the library's own progress and delete windows on it, the
// message pump, host files, the OEM code page, the clock, the present-device
// list, the driver port, and the one block size of both backends' device records.
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/module.h"
#include "progress/qmx560_usb_progress.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/device_list.h"
#include "platform/driver_port.h"
#include "platform/host_files.h"
#include "platform/texts.h"
#include "platform/window_layer.h"
#include "qmx560_texts.h"
#include "text_rows.h"
#include "qmx560sim.h"

namespace qmx560::wine {
namespace {

using platform::kInvalidFile;

// Each test starts by giving the platform layer this program's own module handle, so a test picked
// alone by a filter finds its resources too. There is no TearDown, so files, windows and library
// state that a test creates are its own to remove.
class Win32Platform : public ::testing::Test {
protected:
    void SetUp() override { platform::OnLibraryLoad(::GetModuleHandleA(nullptr), 1); }
};

TEST_F(Win32Platform, EveryStringLoadsFromTheModuleAsTheTextTableHasIt) {
    for (const TextRow &row : kTexts) {
        // The buffer must be longer than the longest text in the table, because Load cuts to the
        // size it is given and the comparison would then fail on a correct resource.
        char szText[600];
        int nCopied = platform::StringTable().Load(row.nId, szText, sizeof szText);
        EXPECT_STREQ(szText, row.lpszText) << "string " << row.nId;
        EXPECT_EQ(nCopied, static_cast<int>(std::strlen(row.lpszText))) << "string " << row.nId;
    }
}

TEST_F(Win32Platform, StringLoadingCutsToTheBufferAndKnowsNoOtherIds) {
    char szText[64];
    // A size of 10 leaves room for nine characters and the terminator, and the result counts only
    // the characters: 9 for "QMX560USB". With a size of 1 just the terminator fits, so the result
    // is 0.
    EXPECT_EQ(platform::StringTable().Load(4, szText, 10), 9);
    EXPECT_STREQ(szText, "QMX560USB");
    EXPECT_EQ(platform::StringTable().Load(4, szText, 1), 0);
    EXPECT_STREQ(szText, "");
    for (unsigned int nId : {0u, 15u, 1007u, 3006u, 3014u, 3022u}) {
        // The old text is put in first so that an empty string afterwards proves that Load writes
        // a terminator even for an id it does not find, and does not merely leave the buffer
        // alone.
        std::strcpy(szText, "old");
        EXPECT_EQ(platform::StringTable().Load(nId, szText, sizeof szText), 0) << nId;
        EXPECT_STREQ(szText, "") << nId;
    }
}

TEST_F(Win32Platform, DialogTemplatesHoldTheirLayoutsExactly) {
    for (const TemplateLayout *lpLayout : {&ProgressTemplate(), &DeleteTemplate(), &FormatWaitTemplate()})
        ExpectTemplateResource(::GetModuleHandleA(nullptr), *lpLayout);
}

// ---- windows ----

struct DialogCalls {
    // Holds the message numbers in order of arrival, including those that reach the procedure
    // before WM_INITDIALOG.
    std::vector<UINT> messages;
    LPARAM lInitParam = 0;
    std::vector<int> commands;
};
// Global because the dialog procedure gets no pointer to the test. The Win32Windows fixture
// replaces it with an empty record before each test; a test that cares about one step alone must
// clear the list itself just before that step.
DialogCalls g_dialogCalls;

// Returning TRUE marks a message as handled, and for WM_INITDIALOG it also lets the system set the
// default focus. FALSE leaves the rest to the dialog manager. For WM_COMMAND just the low word,
// the control id, is kept, so a click and any other notification from the same control look alike
// here.
INT_PTR CALLBACK RecordingProc(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    g_dialogCalls.messages.push_back(uMsg);
    if (uMsg == WM_INITDIALOG) {
        g_dialogCalls.lInitParam = lParam;
        return TRUE;
    }
    if (uMsg == WM_COMMAND) {
        g_dialogCalls.commands.push_back(LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

// The cast switches off the compiler's check of the signature, so RecordingProc must keep the
// parameters and the CALLBACK convention of a real dialog procedure; a mismatch would only show at
// run time.
platform::DialogProc Recording() { return reinterpret_cast<platform::DialogProc>(&RecordingProc); }

class Win32Windows : public Win32Platform {
protected:
    // The module handle is set first, then the progress bar's window class is registered, since
    // creating a dialog fails when its template names an unregistered control class. If the
    // assertion fails, GoogleTest does not run the test body.
    void SetUp() override {
        Win32Platform::SetUp();
        ASSERT_TRUE(RegisterProgressClass());
        g_dialogCalls = DialogCalls{};
    }
};

TEST_F(Win32Windows, DialogsAreCreatedFromTheModulesTemplates) {
    platform::WindowLayer &windows = platform::Windows();
    HWND hProgress = windows.CreateDialog(IDD_PROGRESS, nullptr, Recording(), 0x5A5A);
    ExpectDialogMatches(hProgress, ProgressTemplate());
    // The last argument of CreateDialog has to arrive unchanged as the lParam of WM_INITDIALOG;
    // that is how a dialog procedure gets at its caller's data.
    EXPECT_EQ(g_dialogCalls.lInitParam, 0x5A5A);
    ASSERT_FALSE(g_dialogCalls.messages.empty());
    windows.Destroy(hProgress);

    HWND hDelete = windows.CreateDialog(IDD_DELETE, nullptr, nullptr, 0);
    ExpectDialogMatches(hDelete, DeleteTemplate());
    windows.Destroy(hDelete);

    HWND hWait = windows.CreateDialog(IDD_FORMAT_WAIT, nullptr, nullptr, 0);
    ExpectDialogMatches(hWait, FormatWaitTemplate());
    windows.Destroy(hWait);

    EXPECT_EQ(windows.CreateDialog(4711, nullptr, nullptr, 0), nullptr) << "no such template";
}

TEST_F(Win32Windows, ControlTextsStylesAndTheBar) {
    platform::WindowLayer &windows = platform::Windows();
    HWND hOwner = ::CreateWindowExA(0, "Static", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND hDlg = windows.CreateDialog(IDD_PROGRESS, hOwner, Recording(), 0);
    ASSERT_NE(hDlg, nullptr);
    // A popup dialog has an owner and not a parent, so the relation is read with GW_OWNER.
    EXPECT_EQ(::GetWindow(hDlg, GW_OWNER), hOwner);

    windows.SetTitle(hDlg, "Downloading");
    EXPECT_EQ(WindowText(hDlg), "Downloading");
    windows.SetItemText(hDlg, IDC_STATUS, "C:\\music\\a long folder name\\song.mp3");
    EXPECT_EQ(ItemText(hDlg, IDC_STATUS), "C:\\music\\a long folder name\\song.mp3");
    // A null text is accepted and empties the control.
    windows.SetItemText(hDlg, IDC_INDEX, nullptr);
    EXPECT_EQ(ItemText(hDlg, IDC_INDEX), "");

    HWND hStatus = ::GetDlgItem(hDlg, IDC_STATUS);
    // The style is read beforehand so that the comparison shows both that the new bit was added
    // and that the existing bits were kept.
    LONG lBefore = ::GetWindowLongA(hStatus, GWL_STYLE);
    windows.AddItemStyle(hDlg, IDC_STATUS, platform::kSsPathEllipsis);
    EXPECT_EQ(::GetWindowLongA(hStatus, GWL_STYLE), lBefore | SS_PATHELLIPSIS);

    // The upper limit is deliberately above 65535: a range message that packs both limits into
    // 16-bit halves would turn 70000 into 4464 (70000 - 65536). The position 35000 is likewise
    // above the signed 16-bit maximum of 32767.
    windows.SetBarRange(hDlg, IDC_PROGRESS_BAR, 100, 70000);
    PBRANGE range{};
    ::SendDlgItemMessageA(hDlg, IDC_PROGRESS_BAR, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 100);
    EXPECT_EQ(range.iHigh, 70000);
    windows.SetBarPos(hDlg, IDC_PROGRESS_BAR, 35000);
    EXPECT_EQ(::SendDlgItemMessageA(hDlg, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0), 35000);

    windows.Show(hDlg);
    EXPECT_TRUE(::IsWindowVisible(hDlg));
    // The dialog goes before its owner, because destroying an owner also destroys the windows it
    // owns and would hide whether Destroy works.
    windows.Destroy(hDlg);
    EXPECT_FALSE(::IsWindow(hDlg));
    ::DestroyWindow(hOwner);
}

// There is nothing to compare: the test passes when each call returns. Pump differs from the
// others in that null is an ordinary argument for it, meaning that there is no dialog to offer
// keys to; it still works off the thread's queue.
TEST_F(Win32Windows, EveryOperationOnNoWindowDoesNothing) {
    platform::WindowLayer &windows = platform::Windows();
    windows.SetTitle(nullptr, "x");
    windows.SetItemText(nullptr, IDC_STATUS, "x");
    windows.AddItemStyle(nullptr, IDC_STATUS, platform::kSsPathEllipsis);
    windows.SetBarRange(nullptr, IDC_PROGRESS_BAR, 0, 10);
    windows.SetBarPos(nullptr, IDC_PROGRESS_BAR, 5);
    windows.Show(nullptr);
    windows.Destroy(nullptr);
    windows.Pump(nullptr);
    SUCCEED();
}

int g_nHostMessages = 0;
// Counts only WM_APP, which the system does not send by itself, so the count equals the number of
// test messages that were dispatched.
LRESULT CALLBACK HostProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_APP) {
        ++g_nHostMessages;
        return 0;
    }
    return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

HWND CreateHostWindow() {
    // A class name can be registered only once per module, and several tests call this function in
    // one process, so the flag outlives the call. It is set only on success; after a failure the
    // next call tries again.
    static bool bRegistered = false;
    if (!bRegistered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "qmx560 test host";
        bRegistered = ::RegisterClassA(&wc) != 0;
    }
    return ::CreateWindowExA(0, "qmx560 test host", "host", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                             ::GetModuleHandleA(nullptr), nullptr);
}

// Empties the thread's queue, including a quit message, so that messages left from creating or
// showing windows do not mix with those a test posts. Tests call it after creating their window
// and before resetting their counters.
void DrainQueue() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
}

TEST_F(Win32Windows, PumpDispatchesWhatIsPendingAndReturnsWhenTheQueueIsEmpty) {
    HWND hHost = CreateHostWindow();
    ASSERT_NE(hHost, nullptr);
    DrainQueue();
    g_nHostMessages = 0;
    for (int i = 0; i < 3; ++i) ::PostMessageA(hHost, WM_APP, 0, 0);
    platform::Windows().Pump(nullptr);
    EXPECT_EQ(g_nHostMessages, 3);
    MSG msg;
    // PM_NOREMOVE with WM_APP as both filter limits asks whether a test message is still waiting,
    // without disturbing the queue.
    EXPECT_FALSE(::PeekMessageA(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
    platform::Windows().Pump(nullptr);  // an empty queue: returns at once
    EXPECT_EQ(g_nHostMessages, 3);
    ::DestroyWindow(hHost);
}

TEST_F(Win32Windows, PumpStopsAtTheQuitMessageAndTakesItOff) {
    HWND hHost = CreateHostWindow();
    DrainQueue();
    g_nHostMessages = 0;
    ::PostMessageA(hHost, WM_APP, 0, 0);
    ::PostQuitMessage(3);
    // The system hands out WM_QUIT only after the posted messages, so the pump dispatches the one
    // WM_APP first, then meets the quit message and returns. A quit message left in the queue
    // would end the next message loop on this thread.
    platform::Windows().Pump(nullptr);
    EXPECT_EQ(g_nHostMessages, 1);
    MSG msg;
    EXPECT_FALSE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit message is gone";
    ::DestroyWindow(hHost);
}

TEST_F(Win32Windows, PumpHandsTheDialogItsKeysSoEscapeIsCancel) {
    platform::WindowLayer &windows = platform::Windows();
    HWND hDlg = windows.CreateDialog(IDD_PROGRESS, nullptr, Recording(), 0);
    ASSERT_NE(hDlg, nullptr);
    windows.Show(hDlg);
    DrainQueue();
    // Cleared only after showing and draining, so that commands caused by activation or focus
    // changes are not counted.
    g_dialogCalls.commands.clear();
    // The key is posted to the button, not to the dialog, as if the button had the focus.
    // Dispatched plainly, Escape would just reach the button; it becomes a WM_COMMAND with
    // IDCANCEL only when the pump offers the message to the dialog first.
    HWND hCancel = ::GetDlgItem(hDlg, IDC_CANCEL);
    ::PostMessageA(hCancel, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    windows.Pump(hDlg);
    ASSERT_EQ(g_dialogCalls.commands.size(), 1u);
    EXPECT_EQ(g_dialogCalls.commands[0], IDCANCEL);
    windows.Destroy(hDlg);
}

TEST_F(Win32Windows, MessageBoxShowsTextCaptionIconAndOwner) {
    HWND hOwner = CreateHostWindow();
    // The catcher must exist before the first box and live past the last one, since a box that
    // nobody closes would block the test. The boxes are modal, so both are complete when the
    // checks begin.
    MessageBoxCatcher catcher;
    platform::Windows().MessageBox(hOwner, "two\nlines", "Caption", platform::kMbIconWarning);
    platform::Windows().MessageBox(nullptr, "plain", nullptr, platform::kMbOk | platform::kMbIconError | platform::kMbTaskModal);
    ASSERT_EQ(catcher.boxes.size(), 2u);
    EXPECT_EQ(catcher.boxes[0].text, "two\nlines");
    EXPECT_EQ(catcher.boxes[0].caption, "Caption");
    EXPECT_EQ(catcher.boxes[0].hOwner, hOwner);
    // Loading a predefined icon gives a shared handle, the same on each call, so comparing handles
    // is enough to identify the icon.
    EXPECT_EQ(catcher.boxes[0].hIcon, ::LoadIconA(nullptr, IDI_EXCLAMATION));
    EXPECT_EQ(catcher.boxes[1].text, "plain");
    EXPECT_EQ(catcher.boxes[1].hIcon, ::LoadIconA(nullptr, IDI_HAND));
    ::DestroyWindow(hOwner);
}

TEST_F(Win32Windows, ProgressWindowOnTheRealLayer) {
    // Starts zeroed, so the cancel flag is clear. The record is written to while messages are
    // pumped and must therefore outlive the window.
    QMX560_PROGRESS progress{};
    progress.nTitleId = IDS_DOWNLOADING;
    progress.nIndex = 7;
    progress.lpszStatus = "C:\\music\\song.mp3";
    progress.dwRange = 1000;
    HWND hDlg = CreateProgressWindow(nullptr, &progress);
    ASSERT_NE(hDlg, nullptr);
    EXPECT_EQ(progress.hDlg, hDlg);
    EXPECT_TRUE(::IsWindowVisible(hDlg));
    EXPECT_EQ(WindowText(hDlg), "Downloading");
    EXPECT_EQ(ItemText(hDlg, IDC_INDEX), "7");
    EXPECT_EQ(ItemText(hDlg, IDC_STATUS), "C:\\music\\song.mp3");
    EXPECT_NE(::GetWindowLongA(::GetDlgItem(hDlg, IDC_STATUS), GWL_STYLE) & SS_PATHELLIPSIS, 0);
    PBRANGE range{};
    ::SendDlgItemMessageA(hDlg, IDC_PROGRESS_BAR, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 1000);

    SetProgressRange(&progress, 0, 1000, nullptr);
    // The percentage is the position within the range: 500 of 0 to 1000 gives "50 %", while the
    // bar itself receives the raw position 500.
    UpdateProgress(&progress, 500, 0);
    EXPECT_EQ(ItemText(hDlg, IDC_PERCENT), "50 %");
    EXPECT_EQ(::SendDlgItemMessageA(hDlg, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0), 500);

    // Cancel, as the button sends it, reaches the record through the pump.
    EXPECT_EQ(progress.dwFlags & PROGRESS_CANCEL, 0u);
    ::PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(hDlg, IDC_CANCEL)));
    // The posted command only sits in the queue until this call dispatches it. A long operation
    // that does not pump would not notice the cancel.
    PumpMessages(hDlg);
    EXPECT_NE(progress.dwFlags & PROGRESS_CANCEL, 0u);
    DestroyProgressWindow(hDlg);
    EXPECT_FALSE(::IsWindow(hDlg));
}

TEST_F(Win32Windows, DeleteWindowOnTheRealLayer) {
    HWND hDlg = CreateDeleteWindow(nullptr, 12, "SONG.MP3");
    ASSERT_NE(hDlg, nullptr);
    EXPECT_TRUE(::IsWindowVisible(hDlg));
    EXPECT_EQ(WindowText(hDlg), QMX560_TPL_DELETE_CAPTION);
    EXPECT_EQ(ItemText(hDlg, IDC_DELETE_NAME), "SONG.MP3");
    // The index is passed as a number and shown as plain decimal text.
    EXPECT_EQ(ItemText(hDlg, IDC_DELETE_INDEX), "12");
    DestroyDeleteWindow(hDlg);
    EXPECT_FALSE(::IsWindow(hDlg));
}

// ---- host files ----

std::string TempPath(const char *lpszPrefix) {
    char szPath[MAX_PATH];
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a string. The call also creates the file, so the caller has a real file to delete.
    EXPECT_TRUE(platform::Files().CreateTempFile(lpszPrefix, szPath, sizeof szPath));
    return szPath;
}

TEST_F(Win32Platform, HostFilesWriteReadAndMeasure) {
    platform::HostFiles &files = platform::Files();
    std::string path = TempPath(QMX560_TEXT_TEMP_PREFIX);
    char szTempDir[MAX_PATH];
    ::GetTempPathA(sizeof szTempDir, szTempDir);
    EXPECT_EQ(path.rfind(szTempDir, 0), 0u) << path;
    // The search starts behind the temporary directory, so a match in the directory's own name
    // does not count.
    EXPECT_NE(path.find("$56", std::strlen(szTempDir)), std::string::npos) << path;
    EXPECT_NE(::GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << "the temporary file exists";

    std::vector<unsigned char> data(100000);
    // i * 7 alone would repeat every 256 bytes; adding i / 251 shifts the pattern, so a block read
    // from the wrong place is noticed. Byte 0 is 0, for example, while byte 256 is 1792 + 1, which
    // is 1 after the cut to eight bits.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    platform::FileHandle hOut = files.Create(path.c_str());
    ASSERT_NE(hOut, kInvalidFile);
    uint32_t dwDone = 0;
    ASSERT_TRUE(files.Write(hOut, data.data(), static_cast<uint32_t>(data.size()), &dwDone));
    EXPECT_EQ(dwDone, data.size());
    files.Close(hOut);

    platform::FileHandle hIn = files.OpenRead(path.c_str());
    ASSERT_NE(hIn, kInvalidFile);
    uint64_t qwSize = 0;
    ASSERT_TRUE(files.Size(hIn, &qwSize));
    EXPECT_EQ(qwSize, data.size());
    // The extra 16384 bytes let each read ask for a full block without running past the end. Six
    // full reads reach 98304, the seventh returns 1696 bytes and, being short, ends the loop. With
    // a size that is an exact multiple, a final read of 0 bytes would end it.
    std::vector<unsigned char> back(data.size() + 16384);
    size_t nTotal = 0;
    for (;;) {
        ASSERT_TRUE(files.Read(hIn, back.data() + nTotal, 16384, &dwDone));
        nTotal += dwDone;
        if (dwDone < 16384) break;
    }
    EXPECT_EQ(nTotal, data.size());
    EXPECT_EQ(std::memcmp(back.data(), data.data(), data.size()), 0);

    // Reading shares only reading: the file cannot be created anew meanwhile.
    EXPECT_EQ(files.Create(path.c_str()), kInvalidFile);
    // The code must be fetched right after the failed call, since later system calls may overwrite
    // it. Sharing rules apply between handles of one process too, so hIn has to be closed before
    // the file can be created again.
    EXPECT_EQ(files.LastError(), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
    files.Close(hIn);

    // Creating truncates.
    hOut = files.Create(path.c_str());
    ASSERT_NE(hOut, kInvalidFile);
    ASSERT_TRUE(files.Size(hOut, &qwSize));
    EXPECT_EQ(qwSize, 0u);
    files.Close(hOut);
    EXPECT_TRUE(files.Delete(path.c_str()));
}

TEST_F(Win32Platform, HostFileFailuresLeaveTheSystemsCode) {
    platform::HostFiles &files = platform::Files();
    std::string path = TempPath("tst");
    // Creating a temporary file and deleting it yields a name that is known not to exist, which
    // the following failures depend on.
    ASSERT_TRUE(files.Delete(path.c_str()));
    EXPECT_FALSE(files.Delete(path.c_str()));
    EXPECT_EQ(files.LastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(files.OpenRead(path.c_str()), kInvalidFile);
    EXPECT_EQ(files.LastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    char szTempDir[MAX_PATH];
    ::GetTempPathA(sizeof szTempDir, szTempDir);
    EXPECT_EQ(files.OpenRead(szTempDir), kInvalidFile) << "a directory is not a file";
    ::SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.LastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED)) << "the system's current code";
}

TEST_F(Win32Platform, HostFilesMoveOverAnExistingFile) {
    platform::HostFiles &files = platform::Files();
    // TempPath leaves both files in place, so the move really meets an existing target, which a
    // plain MoveFile would refuse.
    std::string from = TempPath("tst"), to = TempPath("tst");
    platform::FileHandle hOut = files.Create(from.c_str());
    uint32_t dwDone = 0;
    ASSERT_TRUE(files.Write(hOut, "new", 3, &dwDone));
    files.Close(hOut);
    ASSERT_TRUE(files.Move(from.c_str(), to.c_str()));
    EXPECT_EQ(::GetFileAttributesA(from.c_str()), INVALID_FILE_ATTRIBUTES);
    platform::FileHandle hIn = files.OpenRead(to.c_str());
    char szBack[8] = {};
    // Asking for 8 bytes of a 3-byte file still succeeds; the count in dwDone tells how much of
    // the buffer is valid.
    ASSERT_TRUE(files.Read(hIn, szBack, sizeof szBack, &dwDone));
    EXPECT_EQ(std::string(szBack, dwDone), "new");
    files.Close(hIn);
    files.Delete(to.c_str());
}

TEST_F(Win32Platform, SystemErrorTextsComeFromTheSystemCutToTheBuffer) {
    platform::HostFiles &files = platform::Files();
    char szText[512];
    ASSERT_TRUE(files.ErrorText(ERROR_FILE_NOT_FOUND, szText, sizeof szText));
    std::string full = szText;
    EXPECT_FALSE(full.empty());
    // Six bytes hold five characters and the terminator. Cutting the text is not a failure:
    // ErrorText still returns true.
    char szShort[6];
    ASSERT_TRUE(files.ErrorText(ERROR_FILE_NOT_FOUND, szShort, sizeof szShort));
    EXPECT_EQ(std::string(szShort), full.substr(0, 5));
    EXPECT_FALSE(files.ErrorText(0x2000FFFFu, szText, sizeof szText)) << "no system text for this code";
}

// ---- code page, clock, devices, driver ----

TEST_F(Win32Platform, LongNamesThroughTheOemCodePage) {
    // The byte values below have these meanings only in code page 437, so the test is skipped
    // elsewhere.
    if (::GetOEMCP() != 437) GTEST_SKIP() << "OEM code page " << ::GetOEMCP();
    platform::CodePage &codePage = platform::HostCodePage();
    uint16_t awName[16] = {};
    // A length of -1 means up to and including the terminator, so six characters count as 7. Byte
    // 0x82 becomes U+00E9 and 0x9C becomes U+00A3.
    ASSERT_EQ(codePage.ToUtf16("caf\x82 \x9c", -1, awName, 16), 7);
    const uint16_t awExpected[] = {'c', 'a', 'f', 0x00E9, ' ', 0x00A3, 0};
    EXPECT_EQ(std::memcmp(awName, awExpected, sizeof awExpected), 0);
    char szBack[16] = {};
    EXPECT_EQ(codePage.FromUtf16(awExpected, -1, szBack, sizeof szBack), 7);
    EXPECT_STREQ(szBack, "caf\x82 \x9c");
    const uint16_t awHan[] = {0x4E2D, 'x', 0};
    EXPECT_EQ(codePage.FromUtf16(awHan, -1, szBack, sizeof szBack), 3);
    EXPECT_STREQ(szBack, "?x") << "a character the code page lacks";
    // Seven units are needed and three are offered: the result is 0, not a shortened count, so
    // callers must check for 0 before using the buffer.
    EXPECT_EQ(codePage.ToUtf16("abcdef", -1, awName, 3), 0) << "does not fit";
    EXPECT_FALSE(codePage.IsLeadByte(0x82));
}

TEST_F(Win32Platform, DoubleByteNamesThroughTheOemCodePage) {
    if (::GetOEMCP() != 932) GTEST_SKIP() << "OEM code page " << ::GetOEMCP() << ", not 932";
    platform::CodePage &codePage = platform::HostCodePage();
    // A lead byte forms one character together with the byte after it, so a name must not be cut
    // between the two.
    EXPECT_TRUE(codePage.IsLeadByte(0x83));
    EXPECT_FALSE(codePage.IsLeadByte('A'));
    uint16_t awName[8] = {};
    ASSERT_EQ(codePage.ToUtf16("\x83\x65\x83\x58\x83\x67", -1, awName, 8), 4);  // "test" in katakana
    const uint16_t awExpected[] = {0x30C6, 0x30B9, 0x30C8, 0};
    EXPECT_EQ(std::memcmp(awName, awExpected, sizeof awExpected), 0);
    char szBack[16] = {};
    // The same three characters take two bytes each in this code page: 6 bytes and the terminator
    // make 7, against 4 units in UTF-16.
    EXPECT_EQ(codePage.FromUtf16(awExpected, -1, szBack, sizeof szBack), 7);
    EXPECT_STREQ(szBack, "\x83\x65\x83\x58\x83\x67");
}

TEST_F(Win32Platform, ClockGivesLocalTimeAndAMillisecondTick) {
    platform::Clock &clock = platform::Time();
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    platform::LocalTime now = clock.Now();
    // Only the date is compared, because the time of day moves on between the two readings.
    EXPECT_EQ(now.wYear, st.wYear);
    EXPECT_EQ(now.wMonth, st.wMonth);
    EXPECT_EQ(now.wDay, st.wDay);
    uint32_t dwStart = clock.Tick();
    clock.Sleep(60);
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x20 gives
    // 0x30, or 48 ms.
    uint32_t dwElapsed = clock.Tick() - dwStart;
    // The lower limit is below the 60 ms slept because a coarse tick can measure less than the
    // real time; the upper one leaves room for a busy machine.
    EXPECT_GE(dwElapsed, 40u);
    EXPECT_LT(dwElapsed, 10000u);
}

TEST_F(Win32Platform, PresentDevicesWithTheirClassAndInstanceId) {
    platform::DeviceList &devices = platform::Devices();
    platform::DeviceList::Set hSet = devices.Open();
    ASSERT_NE(hSet, nullptr);
    uint8_t abGuid[16];
    // Counts by asking for index 0, 1, 2 and so on until Enum refuses; dwCount is then the first
    // index past the end. The limit of 10000 ends the loop should Enum keep succeeding.
    uint32_t dwCount = 0;
    while (dwCount < 10000 && devices.Enum(hSet, dwCount, abGuid)) ++dwCount;
    if (dwCount == 0) {
        // GTEST_SKIP returns from the test, so the set has to be closed before it.
        devices.Close(hSet);
        GTEST_SKIP() << "no present devices";
    }
    char szTiny[1];
    uint32_t dwRequired = 0, dwError = 0;
    // First of two steps: a buffer that is too small makes the call fail but reports the size
    // needed, terminator included. The second call passes a buffer of exactly that size.
    EXPECT_FALSE(devices.InstanceId(hSet, 0, szTiny, sizeof szTiny, &dwRequired, &dwError));
    EXPECT_EQ(dwError, platform::kErrorInsufficientBuffer);
    ASSERT_GT(dwRequired, 1u);
    std::vector<char> id(dwRequired);
    EXPECT_TRUE(devices.InstanceId(hSet, 0, id.data(), dwRequired, &dwRequired, &dwError));
    EXPECT_EQ(std::strlen(id.data()) + 1, dwRequired) << id.data();
    EXPECT_FALSE(devices.InstanceId(hSet, dwCount, id.data(), dwRequired, &dwRequired, &dwError)) << "past the end";
    devices.Close(hSet);
}

TEST_F(Win32Platform, DriverPortFindsNoKernelDriverHere) {
    platform::DriverPort &driver = platform::Driver();
    EXPECT_EQ(driver.Open(platform::kWd6DeviceFile), platform::kInvalidDriverHandle);
    EXPECT_EQ(driver.Open(platform::kLegacyDeviceFile), platform::kInvalidDriverHandle);
    // Preset to a recognisable value, to show that a failed Control leaves the caller's status
    // untouched.
    uint32_t dwStatus = 0xFFFFFFFF;
    char abRecord[132] = {};
    EXPECT_FALSE(driver.Control(platform::kInvalidDriverHandle, 0x95382443, abRecord, sizeof abRecord, &dwStatus, 4));
    EXPECT_EQ(dwStatus, 0xFFFFFFFFu);
}

// ---- device records ----

// The two backends' records are 16 and 20 bytes here, and a host may keep a closed
// record across a second start of the library that chose the other backend: the
// block either backend allocates holds the larger record, and reopens under the other.
TEST_F(Win32Platform, DeviceRecordsAreOneBlockSizeForBothBackends) {
    char szTemp[MAX_PATH];
    ASSERT_NE(0u, ::GetTempPathA(sizeof szTemp, szTemp));
    // The process id keeps runs at the same time out of each other's folder.
    const std::string dir = std::string(szTemp) + "qmx560-records-" + std::to_string(::GetCurrentProcessId());
    const struct {
        unsigned int dwVersion;
        int bLegacy;
    } drivers[] = {{602, 0}, {502, 1}, {602, 0}};
    MessageBoxCatcher catcher;  // the legacy driver's start shows the old-driver warning
    HQMX560 h = nullptr;
    // The handle is closed but not freed between rounds, so each later Open gets the record left
    // by the other backend. The third round covers the way back from the legacy driver.
    for (const auto &driver : drivers) {
        // The order matters: the simulated driver and player must be in place before
        // QMX560_StartDLL, which chooses the backend that Open then uses.
        ASSERT_EQ(1, QMX560SIM_Install(driver.dwVersion, driver.bLegacy));
        ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, dir.c_str(), "1.43"));
        QMX560_StartDLL();
        ASSERT_EQ(1, QMX560_Open(&h)) << "driver " << driver.dwVersion;
        // _msize reports the size of the heap block itself, so the check holds for the allocation
        // and not just for the type. 20 is the larger of the two record sizes.
        EXPECT_GE(_msize(h), 20u) << "driver " << driver.dwVersion;
        EXPECT_EQ(1, QMX560_IsValidHandle(h));
        QMX560_Close(h);
    }
    // Freed only once, after the last round, because every round works on the same handle
    // variable.
    QMX560_Free(h);
    QMX560SIM_Uninstall();
    // RemoveDirectoryA removes only an empty directory, so the files kept for the player are
    // deleted by name first.
    for (const char *lpszFile : {"M.img", "S.img", "boot.bin", "codec.bin", "font.bin"})
        ::DeleteFileA((dir + "\\" + lpszFile).c_str());
    ::RemoveDirectoryA(dir.c_str());
}

}  // namespace
}  // namespace qmx560::wine
