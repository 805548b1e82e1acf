// dll_e2e_test.cpp - the simulated player end to end through QMX560USB.dll as a
// host meets it: the DLL loaded with LoadLibraryA, each call found by its exact
// export name, QMX560_SIM set in the process's environment before
// QMX560_StartDLL, the progress-bar class registered as a host does. A file of
// several blocks goes to the player and comes back; its listing; Cancel clicked
// mid-transfer in both directions; the delete window; a format; long names
// through the OEM code page. The library's windows are read while it works: a
// hook on the thread sees every text the library sets in the progress window and
// reads the whole window then (the library pumps its messages between blocks),
// and a host window's handler, run by the library's pump, reads the delete window.
//
// With QMX560_SCREENSHOT=DIR (tests/platform/wine/take_screenshot.sh), the screenshot case
// stops one download at about half way with the window painted, writes the
// window's place on the screen to DIR\window.txt and waits for DIR\taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "qmx560_texts.h"
#include "qmx560usb.h"
#include "win32_test_support.h"

namespace qmx560::wine {
namespace {

// A text of the library's text table by its id.
std::string TableText(unsigned int nId) {
#define QMX560_TEST_ROW(id, text) \
    if (nId == (id)) return text;
    QMX560_STRING_TABLE(QMX560_TEST_ROW)
#undef QMX560_TEST_ROW
    return "(no text " + std::to_string(nId) + ")";
}

// The calls used here, each found by its export name.
#define QMX560_EXPORT(name) DllExport<decltype(&::name)>(#name)
struct Api {
    decltype(&::QMX560_StartDLL) lpStart = QMX560_EXPORT(QMX560_StartDLL);
    decltype(&::QMX560_Open) lpOpen = QMX560_EXPORT(QMX560_Open);
    decltype(&::QMX560_Close) lpClose = QMX560_EXPORT(QMX560_Close);
    decltype(&::QMX560_Free) lpFree = QMX560_EXPORT(QMX560_Free);
    decltype(&::QMX560_GetError) lpGetError = QMX560_EXPORT(QMX560_GetError);
    decltype(&::QMX560_SetError) lpSetError = QMX560_EXPORT(QMX560_SetError);
    decltype(&::QMX560_GetFirmwareVersion) lpVersion = QMX560_EXPORT(QMX560_GetFirmwareVersion);
    decltype(&::QMX560_RefreshEx) lpRefreshEx = QMX560_EXPORT(QMX560_RefreshEx);
    decltype(&::QMX560_Download) lpDownload = QMX560_EXPORT(QMX560_Download);
    decltype(&::QMX560_Upload) lpUpload = QMX560_EXPORT(QMX560_Upload);
    decltype(&::QMX560_Delete) lpDelete = QMX560_EXPORT(QMX560_Delete);
    decltype(&::QMX560_MakeDirectory) lpMakeDirectory = QMX560_EXPORT(QMX560_MakeDirectory);
    decltype(&::QMX560_Format) lpFormat = QMX560_EXPORT(QMX560_Format);
    bool Complete() const {
        return lpStart && lpOpen && lpClose && lpFree && lpGetError && lpSetError && lpVersion && lpRefreshEx &&
               lpDownload && lpUpload && lpDelete && lpMakeDirectory && lpFormat;
    }
};
#undef QMX560_EXPORT

// ---- files on the host ----

std::string g_hostDir;  // this process's own folder, ending in a backslash

std::vector<unsigned char> Pattern(size_t nSize, unsigned nSeed) {
    std::vector<unsigned char> data(nSize);
    for (size_t i = 0; i < nSize; ++i) data[i] = static_cast<unsigned char>(i * 31 + (i >> 9) + nSeed);
    return data;
}

bool WriteHostFile(const std::string &path, const std::vector<unsigned char> &data) {
    HANDLE hFile = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return false;
    DWORD dwDone = 0;
    BOOL bOk = ::WriteFile(hFile, data.data(), static_cast<DWORD>(data.size()), &dwDone, nullptr);
    ::CloseHandle(hFile);
    return bOk && dwDone == data.size();
}

bool ReadHostFile(const std::string &path, std::vector<unsigned char> *lpData) {
    HANDLE hFile = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return false;
    lpData->assign(::GetFileSize(hFile, nullptr), 0);
    DWORD dwDone = 0;
    BOOL bOk = lpData->empty() || ::ReadFile(hFile, lpData->data(), static_cast<DWORD>(lpData->size()), &dwDone, nullptr);
    ::CloseHandle(hFile);
    return bOk && dwDone == lpData->size();
}

bool HostFileExists(const std::string &path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Removes a folder with everything in it (the player's images are large).
void RemoveFolder(const std::string &folder) {
    WIN32_FIND_DATAA found;
    HANDLE hFind = ::FindFirstFileA((folder + "\\*").c_str(), &found);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveFolder(path);
            else ::DeleteFileA(path.c_str());
        } while (::FindNextFileA(hFind, &found));
        ::FindClose(hFind);
    }
    ::RemoveDirectoryA(folder.c_str());
}

// ---- the progress window, read while the library works ----

struct ProgressSnapshot {
    HWND hDlg = nullptr;
    bool bVisible = false;
    std::string title, index, status, percent, rate;
};

// While it lives, every percentage text the library sets in a progress window of
// this thread is followed by a snapshot of the whole window; an action may then
// act on the window (click Cancel). Every rate text set is kept too. The hook
// lets the clock move a little at each snapshot, so that the rate is measured.
class ProgressWatch {
public:
    using Action = std::function<void(const ProgressSnapshot &snapshot, size_t nSnapshot)>;
    explicit ProgressWatch(Action action = {}) : m_action(std::move(action)) {
        EXPECT_EQ(g_lpWatch, nullptr) << "one watch at a time";
        g_lpWatch = this;
        m_hHook = ::SetWindowsHookExA(WH_CALLWNDPROCRET, Hook, nullptr, ::GetCurrentThreadId());
    }
    ~ProgressWatch() { Stop(); }
    // Sees no more windows.
    void Stop() {
        if (m_hHook != nullptr) ::UnhookWindowsHookEx(m_hHook);
        m_hHook = nullptr;
        if (g_lpWatch == this) g_lpWatch = nullptr;
    }
    ProgressWatch(const ProgressWatch &) = delete;
    ProgressWatch &operator=(const ProgressWatch &) = delete;

    bool Hooked() const { return m_hHook != nullptr; }
    HWND hOwner = nullptr;  // the first window's owner
    std::vector<ProgressSnapshot> snapshots;
    std::vector<std::string> rates;
    bool bLayoutChecked = false;

private:
    static bool InProgressWindow(HWND hControl) {
        HWND hDlg = ::GetParent(hControl);
        char szClass[16] = {};
        ::GetClassNameA(hDlg, szClass, sizeof szClass);
        return std::strcmp(szClass, "#32770") == 0 && ::GetDlgItem(hDlg, IDC_PROGRESS_BAR) != nullptr;
    }

    static LRESULT CALLBACK Hook(int nCode, WPARAM wParam, LPARAM lParam) {
        const auto *lpMsg = reinterpret_cast<const CWPRETSTRUCT *>(lParam);
        ProgressWatch *lpWatch = g_lpWatch;
        if (nCode == HC_ACTION && lpWatch != nullptr && lpMsg->message == WM_SETTEXT && InProgressWindow(lpMsg->hwnd)) {
            int nId = ::GetDlgCtrlID(lpMsg->hwnd);
            if (nId == IDC_RATE) {
                std::string rate = WindowText(lpMsg->hwnd);
                if (!rate.empty()) lpWatch->rates.push_back(rate);
            } else if (nId == IDC_PERCENT) {
                lpWatch->Snap(::GetParent(lpMsg->hwnd));
            }
        }
        return ::CallNextHookEx(nullptr, nCode, wParam, lParam);
    }

    void Snap(HWND hDlg) {
        if (!bLayoutChecked) {
            bLayoutChecked = true;
            ExpectDialogLayout(hDlg, ProgressTemplate(), false);
            hOwner = ::GetWindow(hDlg, GW_OWNER);
        }
        ProgressSnapshot snapshot{hDlg,
                                  ::IsWindowVisible(hDlg) != FALSE,
                                  WindowText(hDlg),
                                  ItemText(hDlg, IDC_INDEX),
                                  ItemText(hDlg, IDC_STATUS),
                                  ItemText(hDlg, IDC_PERCENT),
                                  ItemText(hDlg, IDC_RATE)};
        snapshots.push_back(snapshot);
        ::Sleep(3);
        if (m_action) m_action(snapshots.back(), snapshots.size() - 1);
    }

    static ProgressWatch *g_lpWatch;
    HHOOK m_hHook;
    Action m_action;
};
ProgressWatch *ProgressWatch::g_lpWatch = nullptr;

int PercentOf(const std::string &text) {
    static const std::regex kPercent("([0-9]{1,3}) %");
    std::smatch match;
    return std::regex_match(text, match, kPercent) ? std::stoi(match[1]) : -1;
}

// One transfer's window as the snapshots saw it: one window, shown, with its
// title, index and status all along; percentages "NN %" rising to the end value;
// at least one rate, each "N unit" or "N.NN unit" in KB/s, MB/s or GB/s.
void ExpectTransferWindow(const ProgressWatch &watch, const std::string &title, const std::string &index,
                          const std::string &status, int nLastPercent) {
    EXPECT_TRUE(watch.bLayoutChecked) << "no progress window";
    ASSERT_GE(watch.snapshots.size(), 3u) << "the percentage moves with every block";
    int nPrevious = -1;
    for (const ProgressSnapshot &snapshot : watch.snapshots) {
        SCOPED_TRACE("at \"" + snapshot.percent + "\"");
        EXPECT_EQ(snapshot.hDlg, watch.snapshots[0].hDlg);
        EXPECT_TRUE(snapshot.bVisible);
        EXPECT_EQ(snapshot.title, title);
        EXPECT_EQ(snapshot.index, index);
        EXPECT_EQ(snapshot.status, status);
        int nPercent = PercentOf(snapshot.percent);
        EXPECT_GT(nPercent, nPrevious) << "percentages rise";
        nPrevious = nPercent;
    }
    EXPECT_EQ(nPrevious, nLastPercent);
    EXPECT_FALSE(::IsWindow(watch.snapshots[0].hDlg)) << "destroyed before the call returned";
    static const std::regex kRate("[0-9]+(\\.[0-9]{2})? (KB|MB|GB)/s");
    EXPECT_FALSE(watch.rates.empty()) << "no rate shown";
    for (const std::string &rate : watch.rates) EXPECT_TRUE(std::regex_match(rate, kRate)) << rate;
}

// Clicks the Cancel button of the window as a user does; the library's pump
// delivers the click.
void ClickCancel(HWND hDlg) { ::PostMessageA(::GetDlgItem(hDlg, IDC_CANCEL), BM_CLICK, 0, 0); }

// ---- the player through the DLL ----

class DllEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (LoadedDll() == nullptr || !s_api.Complete()) return;
        char szTemp[MAX_PATH];
        ::GetTempPathA(sizeof szTemp, szTemp);
        // Process ids come back under Wine: what an earlier run left goes first.
        std::string base = std::string(szTemp) + "qmx560-e2e-" + std::to_string(::GetCurrentProcessId());
        s_folders = {base, base + "-player"};
        for (const std::string &folder : s_folders) {
            RemoveFolder(folder);
            ::CreateDirectoryA(folder.c_str(), nullptr);
        }
        g_hostDir = base + "\\";
        // The DLL reads the C runtime's environment, which this program shares.
        _putenv_s("QMX560_SIM", s_folders[1].c_str());
        _putenv_s("QMX560_SIM_FIRMWARE", "1.43");
        s_bProgressClass = RegisterProgressClass();
        MessageBoxCatcher catcher;  // no old-driver warning is expected; none may hang the suite
        s_api.lpStart();
        if (s_api.lpOpen(&s_hPlayer) != 1) s_hPlayer = nullptr;
    }
    static void TearDownTestSuite() {
        if (s_hPlayer != nullptr) {
            s_api.lpClose(s_hPlayer);
            s_api.lpFree(s_hPlayer);
            s_hPlayer = nullptr;
        }
        // The player keeps its images open for the process's life: only the host's
        // files go now; the next run in this folder removes the images.
        if (!s_folders.empty()) RemoveFolder(s_folders[0]);
    }
    void SetUp() override {
        ASSERT_NE(LoadedDll(), nullptr) << "LoadLibraryA: error " << ::GetLastError();
        ASSERT_TRUE(s_api.Complete()) << "an export is missing";
        ASSERT_TRUE(s_bProgressClass) << "the progress bar's class";
        ASSERT_NE(s_hPlayer, nullptr) << "the simulated player did not open";
        ASSERT_EQ(s_api.lpVersion(), 0x14300u);
        s_api.lpSetError(0);
    }

    // The files and directories of the target's current directory.
    struct Listing {
        std::vector<QMX560_ENTRY> files, dirs;
        const QMX560_ENTRY *File(const std::string &shortName, int *lpnIndex = nullptr) const {
            for (size_t i = 0; i < files.size(); ++i) {
                if (ShortName(files[i]) == shortName) {
                    if (lpnIndex != nullptr) *lpnIndex = static_cast<int>(i);
                    return &files[i];
                }
            }
            return nullptr;
        }
        const QMX560_ENTRY *LongNamed(const std::vector<QMX560_ENTRY> &entries, const std::string &longName,
                                      int *lpnIndex = nullptr) const {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (longName == entries[i].szLongFileName) {
                    if (lpnIndex != nullptr) *lpnIndex = static_cast<int>(i);
                    return &entries[i];
                }
            }
            return nullptr;
        }
    };
    static std::string ShortName(const QMX560_ENTRY &entry) {
        std::string name(entry.szName, 8), ext(entry.szExt, 3);
        name.erase(name.find_last_not_of(' ') + 1);
        ext.erase(ext.find_last_not_of(' ') + 1);
        return ext.empty() ? name : name + "." + ext;
    }
    static Listing List(int nTarget) {
        Listing listing;
        listing.files.resize(64);
        listing.dirs.resize(16);
        QMX560_DRIVEINFO info{};
        int nFiles = 64, nDirs = 16;
        EXPECT_EQ(s_api.lpRefreshEx(s_hPlayer, nTarget, &info, listing.files.data(), &nFiles, listing.dirs.data(),
                                    &nDirs),
                  1)
            << "error " << s_api.lpGetError();
        EXPECT_EQ(info.nFilesMet, nFiles);
        EXPECT_EQ(info.nDirsMet, nDirs);
        listing.files.resize(static_cast<size_t>(nFiles));
        listing.dirs.resize(static_cast<size_t>(nDirs));
        return listing;
    }

    static Api s_api;
    static std::vector<std::string> s_folders;  // the host's files, the player's media
    static HQMX560 s_hPlayer;
    static bool s_bProgressClass;
};
Api DllEndToEnd::s_api;
std::vector<std::string> DllEndToEnd::s_folders;
HQMX560 DllEndToEnd::s_hPlayer = nullptr;
bool DllEndToEnd::s_bProgressClass = false;

// 12 full blocks of 16384 bytes and a last one of 3392 bytes (padded to 3584).
constexpr size_t kTransferSize = 12 * 16384 + 3392;

TEST_F(DllEndToEnd, DownloadListAndUploadAFileOfSeveralBlocksUnderTheProgressWindow) {
    std::vector<unsigned char> data = Pattern(kTransferSize, 1);
    std::string path = g_hostDir + "BLOCKS.BIN";
    ASSERT_TRUE(WriteHostFile(path, data));

    ProgressWatch down;
    ASSERT_TRUE(down.Hooked());
    ASSERT_EQ(s_api.lpDownload(nullptr, s_hPlayer, QMX560_TARGET_M, path.c_str()), 1) << "error " << s_api.lpGetError();
    down.Stop();
    Listing listing = List(QMX560_TARGET_M);
    int nIndex = -1;
    const QMX560_ENTRY *lpEntry = listing.File("BLOCKS.BIN", &nIndex);
    ASSERT_NE(lpEntry, nullptr) << "listed after the download";
    EXPECT_EQ(lpEntry->dwFileSize, kTransferSize);
    EXPECT_EQ(lpEntry->bAttr & 0x10, 0);
    EXPECT_STREQ(lpEntry->szLongFileName, "") << "an upper-case 8.3 name has no long name";
    EXPECT_EQ(lpEntry->bLongNameError, 0);
    {
        SCOPED_TRACE("download window");
        ExpectTransferWindow(down, TableText(IDS_DOWNLOADING), std::to_string(nIndex), path, 100);
    }

    std::string back = g_hostDir + "BLOCKS.BACK";
    std::string status = "M:\\BLOCKS.BIN";
    {
        ProgressWatch up;
        ASSERT_EQ(s_api.lpUpload(nullptr, s_hPlayer, QMX560_TARGET_M, nIndex, back.c_str(), status.c_str(),
                                 lpEntry->dwFileSize, QMX560_UPLOAD_PLAIN),
                  1)
            << "error " << s_api.lpGetError();
        SCOPED_TRACE("upload window");
        ExpectTransferWindow(up, TableText(IDS_UPLOADING), std::to_string(nIndex), status, 100);
    }
    std::vector<unsigned char> received;
    ASSERT_TRUE(ReadHostFile(back, &received));
    EXPECT_TRUE(received == data) << "the file came back unchanged (" << received.size() << " bytes)";

    // Without a status text the upload's window shows the host path.
    ProgressWatch plain;
    ASSERT_EQ(s_api.lpUpload(nullptr, s_hPlayer, QMX560_TARGET_M, nIndex, back.c_str(), nullptr, lpEntry->dwFileSize,
                             QMX560_UPLOAD_PLAIN),
              1);
    ASSERT_FALSE(plain.snapshots.empty());
    EXPECT_EQ(plain.snapshots[0].status, back);
    EXPECT_EQ(s_api.lpGetError(), 0);
}

TEST_F(DllEndToEnd, CancelClickedMidDownloadIsErrorFourteenAndThePlayerGoesOn) {
    std::string path = g_hostDir + "CANCELD.BIN";
    ASSERT_TRUE(WriteHostFile(path, Pattern(kTransferSize, 2)));
    size_t nFilesBefore = List(QMX560_TARGET_M).files.size();
    size_t nClickedAt = 0;
    ProgressWatch watch([&](const ProgressSnapshot &snapshot, size_t nSnapshot) {
        if (nClickedAt == 0 && PercentOf(snapshot.percent) >= 30) {
            nClickedAt = nSnapshot;
            ClickCancel(snapshot.hDlg);
        }
    });
    EXPECT_EQ(s_api.lpDownload(nullptr, s_hPlayer, QMX560_TARGET_M, path.c_str()), 0);
    EXPECT_EQ(s_api.lpGetError(), QMS560USB_ERR_USERBREAK);
    ASSERT_NE(nClickedAt, 0u);
    // The click is seen at the next change of the display: no block after it.
    EXPECT_EQ(watch.snapshots.size(), nClickedAt + 1);
    EXPECT_LT(PercentOf(watch.snapshots.back().percent), 100);
    EXPECT_FALSE(::IsWindow(watch.snapshots.back().hDlg));

    // The abort request kept the player in step: it lists, and dropped the part.
    Listing listing = List(QMX560_TARGET_M);
    EXPECT_EQ(listing.File("CANCELD.BIN"), nullptr);
    EXPECT_EQ(listing.files.size(), nFilesBefore);
}

TEST_F(DllEndToEnd, CancelClickedMidUploadIsErrorFourteenWithNoHostFileLeft) {
    std::string path = g_hostDir + "CANCELU.BIN";
    ASSERT_TRUE(WriteHostFile(path, Pattern(kTransferSize, 3)));
    ASSERT_EQ(s_api.lpDownload(nullptr, s_hPlayer, QMX560_TARGET_M, path.c_str()), 1);
    int nIndex = -1;
    const QMX560_ENTRY *lpEntry = List(QMX560_TARGET_M).File("CANCELU.BIN", &nIndex);
    ASSERT_NE(lpEntry, nullptr);
    unsigned int dwSize = lpEntry->dwFileSize;

    std::string back = g_hostDir + "CANCELU.BACK";
    size_t nClickedAt = 0;
    ProgressWatch watch([&](const ProgressSnapshot &snapshot, size_t nSnapshot) {
        if (nClickedAt == 0 && PercentOf(snapshot.percent) >= 30) {
            nClickedAt = nSnapshot;
            EXPECT_TRUE(HostFileExists(back)) << "being written";
            ClickCancel(snapshot.hDlg);
        }
    });
    EXPECT_EQ(s_api.lpUpload(nullptr, s_hPlayer, QMX560_TARGET_M, nIndex, back.c_str(), nullptr, dwSize,
                             QMX560_UPLOAD_PLAIN),
              0);
    EXPECT_EQ(s_api.lpGetError(), QMS560USB_ERR_USERBREAK);
    ASSERT_NE(nClickedAt, 0u);
    EXPECT_EQ(watch.snapshots.size(), nClickedAt + 1) << "the click is seen before the next block";
    EXPECT_FALSE(HostFileExists(back)) << "no partial file on the host";

    // The player goes on: the same file comes back whole.
    s_api.lpSetError(0);
    ASSERT_EQ(s_api.lpUpload(nullptr, s_hPlayer, QMX560_TARGET_M, nIndex, back.c_str(), nullptr, dwSize,
                             QMX560_UPLOAD_PLAIN),
              1)
        << "error " << s_api.lpGetError();
    std::vector<unsigned char> received;
    ASSERT_TRUE(ReadHostFile(back, &received));
    EXPECT_TRUE(received == Pattern(kTransferSize, 3));
}

// ---- the delete window, read by a host window that the library's pump serves ----

struct DeleteSeen {
    int nCalls = 0;
    HWND hDlg = nullptr;
    bool bVisible = false;
    HWND hOwner = nullptr;
    std::string caption, name, index, text;
};
DeleteSeen g_deleteSeen;

BOOL CALLBACK FindDeleteWindow(HWND hWnd, LPARAM lParam) {
    char szClass[16] = {};
    ::GetClassNameA(hWnd, szClass, sizeof szClass);
    if (std::strcmp(szClass, "#32770") == 0 && ::GetDlgItem(hWnd, IDC_DELETE_NAME) != nullptr) {
        *reinterpret_cast<HWND *>(lParam) = hWnd;
        return FALSE;
    }
    return TRUE;
}

LRESULT CALLBACK DeleteWatcherProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg != WM_APP) return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
    ++g_deleteSeen.nCalls;
    HWND hDlg = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), FindDeleteWindow, reinterpret_cast<LPARAM>(&hDlg));
    if (hDlg != nullptr) {
        g_deleteSeen.hDlg = hDlg;
        g_deleteSeen.bVisible = ::IsWindowVisible(hDlg) != FALSE;
        g_deleteSeen.hOwner = ::GetWindow(hDlg, GW_OWNER);
        g_deleteSeen.caption = WindowText(hDlg);
        g_deleteSeen.name = ItemText(hDlg, IDC_DELETE_NAME);
        g_deleteSeen.index = ItemText(hDlg, IDC_DELETE_INDEX);
        g_deleteSeen.text = ItemText(hDlg, 0xFFFF);  // the template's id -1
        ExpectDialogLayout(hDlg, DeleteTemplate(), false);
    }
    return 0;
}

HWND CreateHostWindow(WNDPROC lpProc, const char *lpszClass) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = lpProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = lpszClass;
    ::RegisterClassA(&wc);
    return ::CreateWindowExA(0, lpszClass, "host", WS_OVERLAPPED, 0, 0, 80, 60, nullptr, nullptr,
                             ::GetModuleHandleA(nullptr), nullptr);
}

TEST_F(DllEndToEnd, DeleteShowsItsWindowWithTheNameAndIndex) {
    std::string path = g_hostDir + "GONE.MP3";
    ASSERT_TRUE(WriteHostFile(path, Pattern(1000, 4)));
    ASSERT_EQ(s_api.lpDownload(nullptr, s_hPlayer, QMX560_TARGET_M, path.c_str()), 1);
    int nIndex = -1;
    ASSERT_NE(List(QMX560_TARGET_M).File("GONE.MP3", &nIndex), nullptr);
    size_t nFilesBefore = List(QMX560_TARGET_M).files.size();

    HWND hHost = CreateHostWindow(DeleteWatcherProc, "qmx560 e2e delete watcher");
    ASSERT_NE(hHost, nullptr);
    g_deleteSeen = DeleteSeen{};
    ::PostMessageA(hHost, WM_APP, 0, 0);  // handled while the library pumps, with its window up
    EXPECT_EQ(s_api.lpDelete(hHost, s_hPlayer, QMX560_TARGET_M, nIndex, "GONE.MP3"), 1) << "error "
                                                                                       << s_api.lpGetError();
    EXPECT_EQ(g_deleteSeen.nCalls, 1);
    ASSERT_NE(g_deleteSeen.hDlg, nullptr) << "no delete window while the library pumped";
    EXPECT_TRUE(g_deleteSeen.bVisible);
    EXPECT_EQ(g_deleteSeen.hOwner, hHost);
    EXPECT_EQ(g_deleteSeen.caption, QMX560_TPL_DELETE_CAPTION);
    EXPECT_EQ(g_deleteSeen.name, "GONE.MP3");
    EXPECT_EQ(g_deleteSeen.index, std::to_string(nIndex));
    EXPECT_EQ(g_deleteSeen.text, QMX560_TPL_DELETE_TEXT);
    EXPECT_FALSE(::IsWindow(g_deleteSeen.hDlg)) << "destroyed before the call returned";

    Listing listing = List(QMX560_TARGET_M);
    EXPECT_EQ(listing.File("GONE.MP3"), nullptr);
    EXPECT_EQ(listing.files.size(), nFilesBefore - 1);
    ::DestroyWindow(hHost);
}

TEST_F(DllEndToEnd, FormatShowsTheDevicesPercentagesAndEmptiesTheMedium) {
    std::string path = g_hostDir + "ONS.BIN";
    ASSERT_TRUE(WriteHostFile(path, Pattern(5000, 5)));
    ASSERT_EQ(s_api.lpDownload(nullptr, s_hPlayer, QMX560_TARGET_S, path.c_str()), 1);
    ASSERT_EQ(s_api.lpMakeDirectory(s_hPlayer, QMX560_TARGET_S, "Folder"), 1);
    Listing before = List(QMX560_TARGET_S);
    ASSERT_NE(before.File("ONS.BIN"), nullptr);
    ASSERT_EQ(before.dirs.size(), 1u);

    HWND hHost = CreateHostWindow(::DefWindowProcA, "qmx560 e2e format owner");
    s_api.lpSetError(QMX560USB_ERR_USB);  // a format clears the error it finds
    ProgressWatch watch;
    ASSERT_EQ(s_api.lpFormat(hHost, s_hPlayer, QMX560_TARGET_S), 1) << "error " << s_api.lpGetError();
    EXPECT_EQ(s_api.lpGetError(), 0);
    // The player reports 0, 50 and 99: positions 1, 51 and 100 of 100.
    std::vector<std::string> percents;
    for (const ProgressSnapshot &snapshot : watch.snapshots) {
        percents.push_back(snapshot.percent);
        EXPECT_EQ(snapshot.title, TableText(IDS_FORMATING));
        EXPECT_EQ(snapshot.status, TableText(IDS_FORMATING));
        EXPECT_EQ(snapshot.index, "");
        EXPECT_TRUE(snapshot.bVisible);
    }
    EXPECT_EQ(watch.hOwner, hHost);
    EXPECT_EQ(percents, (std::vector<std::string>{"1 %", "51 %", "100 %"}));
    EXPECT_TRUE(watch.rates.empty()) << "a format shows no rate";

    Listing after = List(QMX560_TARGET_S);
    EXPECT_TRUE(after.files.empty());
    EXPECT_TRUE(after.dirs.empty());
    ::DestroyWindow(hHost);
}

// ---- long names through the OEM code page ----

// A name in the OEM code page from its UTF-16 form; empty when the code page
// lacks one of its characters.
std::string OemName(const wchar_t *lpwszName) {
    char szName[MAX_PATH] = {};
    BOOL bDefaulted = FALSE;
    int n = ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, lpwszName, -1, szName, sizeof szName, nullptr,
                                  &bDefaulted);
    return n > 0 && !bDefaulted ? std::string(szName) : std::string();
}

TEST_F(DllEndToEnd, LongNamesWithAccentsComeBackThroughTheOemCodePage) {
    std::string fileName = OemName(L"Caf\u00e9 \u00fcber Stra\u00dfe.mp3");
    std::string dirName = OemName(L"M\u00fcsik f\u00fcr Sp\u00e4ter");
    if (fileName.empty() || dirName.empty()) GTEST_SKIP() << "OEM code page " << ::GetOEMCP() << " lacks the letters";
    ASSERT_TRUE(std::any_of(fileName.begin(), fileName.end(), [](char c) { return (c & 0x80) != 0; }))
        << "the accents are bytes above 0x7F in code page " << ::GetOEMCP();

    std::vector<unsigned char> data = Pattern(40000, 6);
    std::string path = g_hostDir + fileName;
    ASSERT_TRUE(WriteHostFile(path, data)) << "the host file system takes the name: error " << ::GetLastError()
                                           << ", ANSI code page " << ::GetACP();
    ASSERT_EQ(s_api.lpDownload(nullptr, s_hPlayer, QMX560_TARGET_M, path.c_str()), 1) << "error "
                                                                                     << s_api.lpGetError();
    ASSERT_EQ(s_api.lpMakeDirectory(s_hPlayer, QMX560_TARGET_M, dirName.c_str()), 1) << "error "
                                                                                    << s_api.lpGetError();

    Listing listing = List(QMX560_TARGET_M);
    int nIndex = -1;
    const QMX560_ENTRY *lpFile = listing.LongNamed(listing.files, fileName, &nIndex);
    ASSERT_NE(lpFile, nullptr) << "listed with the same long name";
    EXPECT_EQ(lpFile->bLongNameError, 0);
    EXPECT_EQ(lpFile->dwFileSize, data.size());
    for (char c : ShortName(*lpFile))
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '~' || c == '.' || c == '_')
            << "short name " << ShortName(*lpFile);
    const QMX560_ENTRY *lpDir = listing.LongNamed(listing.dirs, dirName);
    ASSERT_NE(lpDir, nullptr) << "the directory is listed with its long name";
    EXPECT_EQ(lpDir->bAttr, 0x10);

    std::string back = g_hostDir + "back " + fileName;
    ASSERT_EQ(s_api.lpUpload(nullptr, s_hPlayer, QMX560_TARGET_M, nIndex, back.c_str(), nullptr, lpFile->dwFileSize,
                             QMX560_UPLOAD_PLAIN),
              1);
    std::vector<unsigned char> received;
    ASSERT_TRUE(ReadHostFile(back, &received));
    EXPECT_TRUE(received == data);
}

// ---- the screenshot of tests/platform/wine/take_screenshot.sh ----

TEST_F(DllEndToEnd, ScreenshotOfTheProgressWindowHalfWay) {
    const char *lpszDir = std::getenv("QMX560_SCREENSHOT");
    if (lpszDir == nullptr || *lpszDir == '\0') GTEST_SKIP() << "QMX560_SCREENSHOT names no folder";
    std::string dir = lpszDir;
    std::vector<unsigned char> data = Pattern(40 * 16384, 7);
    std::string path = g_hostDir + "Live at the Hall\\Track 01 - Opening.mp3";
    ::CreateDirectoryA((g_hostDir + "Live at the Hall").c_str(), nullptr);
    ASSERT_TRUE(WriteHostFile(path, data));
    bool bTaken = false;
    ProgressWatch watch([&](const ProgressSnapshot &snapshot, size_t) {
        if (bTaken || PercentOf(snapshot.percent) < 45 || snapshot.rate.empty()) return;
        bTaken = true;
        // Paint the whole window now; Wine puts what was painted on the X screen
        // when the thread next looks at its queue.
        ::RedrawWindow(snapshot.hDlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN |
                                                              RDW_UPDATENOW);
        for (int i = 0; i < 5; ++i) {
            MSG msg;
            ::Sleep(60);
            ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        }
        RECT rc;
        ::GetWindowRect(snapshot.hDlg, &rc);
        FILE *lpOut = std::fopen((dir + "\\window.txt").c_str(), "w");
        ASSERT_NE(lpOut, nullptr);
        std::fprintf(lpOut, "%ldx%ld+%ld+%ld\n", rc.right - rc.left, rc.bottom - rc.top, rc.left, rc.top);
        std::fclose(lpOut);
        std::string taken = dir + "\\taken";
        for (int i = 0; i < 600 && !HostFileExists(taken); ++i) ::Sleep(50);
        EXPECT_TRUE(HostFileExists(taken)) << "no screenshot taken";
    });
    ASSERT_EQ(s_api.lpDownload(nullptr, s_hPlayer, QMX560_TARGET_M, path.c_str()), 1);
    EXPECT_TRUE(bTaken);
}

}  // namespace
}  // namespace qmx560::wine
