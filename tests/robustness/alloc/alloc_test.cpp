// alloc_test.cpp - no C++ exception leaves an exported call, whichever allocation
// fails. This program replaces the global operator new and new[] with ones that
// fail the k-th allocation after being armed (throwing std::bad_alloc, or null for
// the nothrow forms). Each exported operation runs against the simulated player,
// with the host window callback installed, for k = 1, 2, ... until it completes
// without meeting the injected failure. An escaping exception fails the test;
// a failure the operation met by a throw must end in its failure result with
// error 7 ("no memory"), or, for a call that never records an error, with the
// error state as it was; under AddressSanitizer nothing may leak. A second table
// runs operations against the scripted device, whose transfers allocate too (a
// transport below the library that throws).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <unistd.h>

#include "firmware/qmx560_usb_version.h"
#include "qmx560sim.h"
#include "qmx560usb.h"
#include "support/host_dir.h"
#include "support/test_transport.h"

namespace {

// ---- the injection ----

long g_nCountdown = 0;     // 0: disarmed; else the allocations left until the failing one
bool g_bFailed = false;    // the armed failure happened
bool g_bThrown = false;    // ... and it was a throwing allocation

bool FailNow(bool bThrowing) {
    if (g_nCountdown == 0 || --g_nCountdown != 0) return false;
    g_bFailed = true;
    g_bThrown = bThrowing;
    return true;
}
void *Allocate(std::size_t nSize) {
    if (FailNow(true)) throw std::bad_alloc();
    void *p = std::malloc(nSize != 0 ? nSize : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *AllocateNothrow(std::size_t nSize) noexcept {
    if (FailNow(false)) return nullptr;
    return std::malloc(nSize != 0 ? nSize : 1);
}

}  // namespace

void *operator new(std::size_t n) { return Allocate(n); }
void *operator new[](std::size_t n) { return Allocate(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return AllocateNothrow(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return AllocateNothrow(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// ---- the player and the operations ----

// The player and the host files of one attempt; every text an operation passes is
// made before the injection is armed, so that only the library's allocations count.
struct Session {
    std::string sDir;  // the scratch folder: media/ and host/
    HQMX560 h = nullptr;
    QMX560_ENTRY file{}, dir{};  // the first file and directory of the root of "M"
    std::string sSong, sOther, sFont, sCodec, sHex, sHexOut, sBack, sFontOut, sRaw, sMedia, sSecond;
    std::string Host(const std::string &sName) const { return sDir + "/host/" + sName; }
    void MakePaths() {
        sSong = Host("Song of the day.mp3"), sOther = Host("other.txt"), sFont = Host("font.bin");
        sCodec = Host("codec.img"), sHex = Host("image.hex"), sHexOut = Host("image.bin");
        sBack = Host("back.mp3"), sFontOut = Host("font.out"), sRaw = Host("raw.bin");
        sMedia = sDir + "/media", sSecond = sDir + "/second";
    }
};

int IgnoreEvents(void *, const QMX560_WINDOW_EVENT *) { return 0; }

void WriteHostFile(const std::string &sPath, size_t nSize) {
    std::ofstream out(sPath, std::ios::binary);
    for (size_t i = 0; i < nSize; ++i) out.put(static_cast<char>(i * 7 + 3));
}

// The first file record and the first directory record of the root of "M".
bool FirstEntries(Session &s, QMX560_ENTRY *lpFile, QMX560_ENTRY *lpDir) {
    QMX560_DRIVEINFO info{};
    QMX560_ENTRY files[4]{}, dirs[4]{};
    int nFiles = 4, nDirs = 4;
    if (!QMX560_RefreshEx(s.h, QMX560_TARGET_M, &info, files, &nFiles, dirs, &nDirs) || nFiles < 1 || nDirs < 1)
        return false;
    if (lpFile) *lpFile = files[0];
    if (lpDir) *lpDir = dirs[0];
    return true;
}

// A fresh player with two files and a directory on "M", a font, and host files to send.
bool Prepare(Session &s) {
    std::error_code error;
    std::filesystem::remove_all(s.sDir, error);
    std::filesystem::create_directories(s.sDir + "/host");
    s.MakePaths();
    WriteHostFile(s.sSong, 40000);
    WriteHostFile(s.sOther, 700);
    WriteHostFile(s.sFont, 3000);
    WriteHostFile(s.sCodec, 5000);
    std::ofstream(s.sHex) << ":0400000001020304F2\n:020000021000EC\n:0400000005060708D2\n:00000001FF\n";
    if (!QMX560SIM_Install(602, 0)) return false;
    if (!QMX560SIM_AttachPlayer(0x11BB, 0x9003, 1, s.sMedia.c_str(), "1.43")) return false;
    QMX560_StartDLL();
    QMX560_SetWindowCallback(IgnoreEvents, nullptr);
    if (!QMX560_Open(&s.h)) return false;
    if (!QMX560_Download(nullptr, s.h, QMX560_TARGET_M, s.sSong.c_str())) return false;
    if (!QMX560_Download(nullptr, s.h, QMX560_TARGET_M, s.sOther.c_str())) return false;
    if (!QMX560_MakeDirectory(s.h, QMX560_TARGET_M, "A directory")) return false;
    if (!QMX560_DownloadFont(nullptr, s.h, s.sFont.c_str())) return false;
    if (!FirstEntries(s, &s.file, &s.dir)) return false;
    QMX560_SetError(0);
    return true;
}

void Finish(Session &s) {
    if (s.h != nullptr) {
        if (QMX560_IsValidHandle(s.h)) QMX560_Close(s.h);  // a failed open leaves it closed
        QMX560_Free(s.h);
        s.h = nullptr;
    }
    QMX560_SetWindowCallback(nullptr, nullptr);
    QMX560SIM_Uninstall();
}

struct Operation {
    const char *lpszName;
    // Runs the operation; its result, and in *lpbFailed whether that result is its failure.
    std::function<void(Session &, bool *lpbFailed)> run;
    bool bRecordsErrors = true;  // records error 7 for a failed allocation; else leaves the error state alone
    std::function<bool(Session &)> prepare;  // before the injection is armed
};
void PrintTo(const Operation &op, std::ostream *lpOut) { *lpOut << op.lpszName; }

// An operation whose result 0 is its failure.
Operation Op(const char *lpszName, std::function<int(Session &)> call, bool bRecordsErrors = true) {
    return {lpszName, [call](Session &s, bool *lpbFailed) { *lpbFailed = call(s) == 0; }, bRecordsErrors, nullptr};
}
// An operation without a result.
Operation Void(const char *lpszName, std::function<void(Session &)> call) {
    return {lpszName,
            [call](Session &s, bool *lpbFailed) {
                call(s);
                *lpbFailed = true;  // nothing to tell success by
            },
            false, nullptr};
}

// The operation, run with the handle closed.
Operation Closed(Operation op) {
    op.prepare = [](Session &s) {
        QMX560_Close(s.h);
        return true;
    };
    return op;
}

// The operation, run with error 6 and a system code recorded before it.
Operation WithWindowsError(Operation op) {
    op.prepare = [](Session &) {
        QMX560_SetWindowsError(2);
        return true;
    };
    return op;
}

// The operation, run in the first directory of "M".
Operation InDirectory(Operation op) {
    op.prepare = [](Session &s) { return QMX560_ChangeDirectory(s.h, QMX560_TARGET_M, static_cast<int>(s.dir.dwFirstCluster)) == 1; };
    return op;
}

const std::vector<Operation> &Operations() {
    static const std::vector<Operation> ops = {
        Void("StartDLL", [](Session &) { QMX560_StartDLL(); }),
        Closed(Op("Open", [](Session &s) { return QMX560_Open(&s.h); })),
        Closed(Op("OpenEx", [](Session &s) { return QMX560_OpenEx(&s.h, 0x11BB, 0x9003, 1); })),
        Closed(Op("OpenNew", [](Session &s) {
            QMX560_Free(s.h);
            s.h = nullptr;
            return QMX560_Open(&s.h);
        })),
        Void("CloseAndFree", [](Session &s) {
            QMX560_Close(s.h);
            QMX560_Free(s.h);
            s.h = nullptr;
        }),
        Op("GetUniqueID", [](Session &) {
            unsigned int adwIds[4];
            return static_cast<int>(QMX560_GetUniqueID(0x11BB, 0x9003, adwIds, 4));
        }, false),
        Op("TestConnection", [](Session &) { return QMX560_TestConnection(); }, false),
        Op("TestConnectionEx", [](Session &s) {
            unsigned int v, p, u;
            return QMX560_TestConnectionEx(s.h, &v, &p, &u);
        }, false),
        // Each sender with a command the player answers with one packet, read
        // with QMX560_RecvUSB (a sub-code it does not know is refused).
        Op("SendCommandAndRecvUSB", [](Session &s) {
            unsigned char ab[512];
            return QMX560_SendCommand(s.h, QMX560_TARGET_M, 'I', nullptr, 0) && QMX560_RecvUSB(s.h, ab, 512);
        }, false),
        Op("SendCommandNone", [](Session &s) {
            unsigned char ab[512];
            return QMX560_SendCommandNone(s.h, 'Y', nullptr, 0) && QMX560_RecvUSB(s.h, ab, 512);
        }, false),
        Op("SendCommandEx", [](Session &s) {
            unsigned char ab[512];
            return QMX560_SendCommandEx(s.h, QMX560_TARGET_M, 0x5A5A, "ab", 2) && QMX560_RecvUSB(s.h, ab, 512);
        }, false),
        Op("SendCommandEx2", [](Session &s) {
            unsigned char ab[512];
            return QMX560_SendCommandEx2(s.h, QMX560_TARGET_M, 0x5A5A, "ab", 2) && QMX560_RecvUSB(s.h, ab, 512);
        }, false),
        Op("SendCommandIrregular", [](Session &s) {
            unsigned char ab[512];
            return QMX560_SendCommandIrregular(s.h, QMX560_TARGET_M, 'Z', 2, "h", 1, "stream", 6) &&
                   QMX560_RecvUSB(s.h, ab, 512);
        }, false),
        Op("SendCommandExIrregular", [](Session &s) {
            unsigned char ab[512];
            return QMX560_SendCommandExIrregular(s.h, QMX560_TARGET_M, 0x5A5A, 2, "h", 1, "stream", 6) &&
                   QMX560_RecvUSB(s.h, ab, 512);
        }, false),
        Op("SendUSBAndRecvUSB", [](Session &s) {
            unsigned char abCommand[512] = {'#', 0, 4, ':', 'M', 'I', '.'}, ab[512];
            return QMX560_SendUSB(s.h, abCommand, 512) == 512 && QMX560_RecvUSB(s.h, ab, 512);
        }, false),
        Op("RetrieveFirmwareVersion", [](Session &s) { return QMX560_RetrieveFirmwareVersion(s.h); }),
        Op("Refresh", [](Session &s) {
            QMX560_DRIVEINFO info;
            QMX560_ENTRY files[4];
            int n = 4;
            return QMX560_Refresh(s.h, QMX560_TARGET_M, &info, files, &n);
        }),
        Op("RefreshEx", [](Session &s) { return FirstEntries(s, nullptr, nullptr) ? 1 : 0; }),
        Op("GetMediumInfo", [](Session &s) {
            QMX560_MEDIUMINFO info;
            return QMX560_GetMediumInfo(s.h, QMX560_TARGET_M, &info);
        }),
        InDirectory(Op("GetCurrentDirectory", [](Session &s) {
            char sz[300];
            return QMX560_GetCurrentDirectory(s.h, QMX560_TARGET_M, sz, sizeof sz);
        })),
        Op("ChangeDirectory", [](Session &s) { return QMX560_ChangeDirectory(s.h, QMX560_TARGET_M, 0); }),
        Op("MakeDirectory", [](Session &s) { return QMX560_MakeDirectory(s.h, QMX560_TARGET_M, "Another long directory"); }),
        Op("RemoveDirectory", [](Session &s) {
            return QMX560_RemoveDirectory(s.h, QMX560_TARGET_M, static_cast<int>(s.dir.dwFirstCluster));
        }),
        Op("RenameDirectory", [](Session &s) {
            return QMX560_RenameDirectory(s.h, QMX560_TARGET_M, "Renamed directory", &s.dir);
        }),
        Op("Download", [](Session &s) { return QMX560_Download(nullptr, s.h, QMX560_TARGET_M, s.sOther.c_str()); }),
        Op("Upload", [](Session &s) {
            return QMX560_Upload(nullptr, s.h, QMX560_TARGET_M, 0, s.sBack.c_str(), nullptr, 40000, 0);
        }),
        Op("Delete", [](Session &s) { return QMX560_Delete(nullptr, s.h, QMX560_TARGET_M, 0, "Song of the day.mp3"); }),
        Op("Rename", [](Session &s) {
            return QMX560_Rename(s.h, QMX560_TARGET_M, 0, "A new long name.mp3", &s.file);
        }),
        Op("Replace", [](Session &s) { return QMX560_Replace(s.h, QMX560_TARGET_M, 0, 1); }),
        Op("Format", [](Session &s) { return QMX560_Format(nullptr, s.h, QMX560_TARGET_M); }),
        Op("UpgradeFirmware", [](Session &s) {
            return QMX560_UpgradeFirmware(nullptr, s.h, 0, 0, s.sCodec.c_str(), "codec");
        }),
        Op("DownloadFont", [](Session &s) { return QMX560_DownloadFont(nullptr, s.h, s.sFont.c_str()); }),
        Op("GetFontInfo", [](Session &s) {
            QMX560_FONTINFO info;
            return QMX560_GetFontInfo(s.h, &info);
        }),
        Op("EraseFont", [](Session &s) { return QMX560_EraseFont(s.h); }),
        Op("UploadFont", [](Session &s) { return QMX560_UploadFont(nullptr, s.h, s.sFontOut.c_str(), nullptr, 3000); }),
        Op("UploadRawData", [](Session &s) {
            return QMX560_UploadRawData(nullptr, s.h, QMX560_TARGET_M, 0, 4, s.sRaw.c_str(), nullptr, 2048, 1);
        }),
        Op("UploadRawDataLogical", [](Session &s) {
            return QMX560_UploadRawDataLogical(nullptr, s.h, QMX560_TARGET_M, 0, 4, s.sRaw.c_str(), nullptr, 2048);
        }),
        Op("UploadRawDataPhysical", [](Session &s) {
            return QMX560_UploadRawDataPhysical(nullptr, s.h, QMX560_TARGET_M, 0, 4, s.sRaw.c_str(), nullptr, 2048);
        }),
        WithWindowsError(Void("DispError", [](Session &) { QMX560_DispError(nullptr, 0, 0); })),
        WithWindowsError(Op("GetErrorText", [](Session &) {
            char sz[300];
            return QMX560_GetErrorText(sz, sizeof sz);
        }, false)),
        Op("ConvertHexToBin", [](Session &s) {
            return ConvertHexToBin(s.sHex.c_str(), s.sHexOut.c_str(), 0);
        }, false),
        Op("SimAttachAndDetach", [](Session &s) {
            return QMX560SIM_AttachPlayer(0x11BB, 0x9003, 2, s.sSecond.c_str(), nullptr) && QMX560SIM_Detach(2);
        }, false),
    };
    return ops;
}

class AllocationFailure : public ::testing::TestWithParam<Operation> {};

// The call ends with its own result, never an exception.
TEST_P(AllocationFailure, EndsWithItsResult) {
    const Operation &op = GetParam();
    Session s;
    s.sDir = (std::filesystem::temp_directory_path() / ("qmx560-alloc-" + std::to_string(::getpid()))).string();
    constexpr long kMostAllocations = 20000;
    long k = 1;
    for (; k <= kMostAllocations; ++k) {
        ASSERT_TRUE(Prepare(s) && (!op.prepare || op.prepare(s))) << "k = " << k << ": the player could not be prepared";
        bool bFailed = false;
        const int nErrorBefore = QMX560_GetError();
        const unsigned int dwWindowsErrorBefore = QMX560_GetWindowsError();
        const int nInternalErrorBefore = QMX560_GetInternalError();
        g_bFailed = g_bThrown = false;
        g_nCountdown = k;
        try {
            op.run(s, &bFailed);
        } catch (...) {
            g_nCountdown = 0;
            ADD_FAILURE() << op.lpszName << ": an exception left the call at allocation " << k;
            break;
        }
        g_nCountdown = 0;
        const int nError = QMX560_GetError();
        const unsigned int dwWindowsError = QMX560_GetWindowsError();
        const int nInternalError = QMX560_GetInternalError();
        // A failure the library met through a nothrow allocation is its own, handled
        // path: the session stays in step, and the next command meets its own answer.
        QMX560_MEDIUMINFO medium;
        const bool bInStep = !g_bFailed || g_bThrown || s.h == nullptr || !QMX560_IsValidHandle(s.h) ||
                             (QMX560_GetMediumInfo(s.h, QMX560_TARGET_M, &medium) == 1 && medium.abAnswer[5] == 'M');
        EXPECT_TRUE(bInStep) << op.lpszName << ": out of step after the failed allocation " << k;
        Finish(s);
        if (!g_bFailed) break;  // the operation completed without meeting the failure
        if (g_bThrown) {
            EXPECT_TRUE(bFailed) << op.lpszName << ": a failed allocation " << k << " passed for success";
            if (op.bRecordsErrors) {
                EXPECT_EQ(7, nError) << op.lpszName << " at allocation " << k;
            }
        }
        if (g_bFailed && !op.bRecordsErrors) {
            EXPECT_EQ(nErrorBefore, nError) << op.lpszName << " recorded an error at allocation " << k;
            EXPECT_EQ(dwWindowsErrorBefore, dwWindowsError) << op.lpszName << " at allocation " << k;
            EXPECT_EQ(nInternalErrorBefore, nInternalError) << op.lpszName << " at allocation " << k;
        }
        if (HasFailure()) break;
    }
    Finish(s);
    std::error_code error;
    std::filesystem::remove_all(s.sDir, error);
    EXPECT_LT(k, kMostAllocations) << "the operation never completed";
    std::printf("%s: %ld attempts\n", op.lpszName, k);
}

INSTANTIATE_TEST_SUITE_P(Exports, AllocationFailure, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation> &info) { return info.param.lpszName; });

// ---- against the scripted device ----

struct ScriptedOperation {
    const char *lpszName;
    // Queues the device's answers (not armed).
    std::function<void(qmx560::test::ScriptedDevice &)> script;
    std::function<int(HQMX560, const std::string &sHostFile)> call;
};
void PrintTo(const ScriptedOperation &op, std::ostream *lpOut) { *lpOut << op.lpszName; }

// A listing header of F files and S slots, then S slots of short entries, each
// behind a long-name entry.
void ScriptListing(qmx560::test::ScriptedDevice &dev, int nFiles) {
    std::vector<uint8_t> header = {'#', 0, 3, ':', 0, 0, 0, static_cast<uint8_t>(nFiles), 0,
                                   static_cast<uint8_t>(2 * nFiles), 0, 64, 0, 60};
    dev.Answer(header);
    std::vector<uint8_t> packet(512, 0);
    for (int i = 0; i < nFiles; ++i) {
        uint8_t *lpLong = &packet[static_cast<size_t>(64 * i)];
        lpLong[0] = 0x41;
        lpLong[11] = 0x0F;
        for (int k : {1, 3, 5, 7, 9}) lpLong[k] = static_cast<uint8_t>('a' + i);
        uint8_t *lpShort = lpLong + 32;
        std::memcpy(lpShort, "FILE    TXT", 11);
        lpShort[11] = 0x20;
    }
    dev.Answer(packet);
}

const std::vector<ScriptedOperation> &ScriptedOperations() {
    static const std::vector<ScriptedOperation> ops = {
        {"Refresh", [](qmx560::test::ScriptedDevice &dev) { ScriptListing(dev, 4); },
         [](HQMX560 h, const std::string &) {
             QMX560_DRIVEINFO info;
             QMX560_ENTRY files[4];
             int n = 4;
             return QMX560_Refresh(h, 0, &info, files, &n);
         }},
        {"Download", [](qmx560::test::ScriptedDevice &dev) { dev.AnswerStatus(0, {0x99, 0, 1}); },
         [](HQMX560 h, const std::string &sFile) { return QMX560_Download(nullptr, h, 0, sFile.c_str()); }},
        {"MakeDirectory", [](qmx560::test::ScriptedDevice &dev) { dev.AnswerStatus(0); },
         [](HQMX560 h, const std::string &) { return QMX560_MakeDirectory(h, 0, "A long directory name"); }},
        {"Delete", [](qmx560::test::ScriptedDevice &dev) { dev.AnswerStatus(0); },
         [](HQMX560 h, const std::string &) { return QMX560_Delete(nullptr, h, 0, 3, "song.mp3"); }},
    };
    return ops;
}

class ScriptedAllocationFailure : public ::testing::TestWithParam<ScriptedOperation> {};

// The call ends with its own result, never an exception.
TEST_P(ScriptedAllocationFailure, EndsWithItsResult) {
    const ScriptedOperation &op = GetParam();
    qmx560::test::HostDir host{"qmx560-alloc-scripted"};
    const std::string sFile = host.MakeFile("Song of the day.mp3", 40000);
    long k = 1;
    for (; k < 2000; ++k) {
        qmx560::test::ScriptedTransport transport;
        HQMX560 h = transport.Open();
        qmx560::g_dwFirmwareVersion = 0x14300;
        op.script(transport.Device());
        QMX560_SetError(0);
        int nResult = 0;
        g_bFailed = g_bThrown = false;
        g_nCountdown = k;
        try {
            nResult = op.call(h, sFile);
        } catch (...) {
            g_nCountdown = 0;
            ADD_FAILURE() << op.lpszName << ": an exception left the call at allocation " << k;
            break;
        }
        g_nCountdown = 0;
        if (!g_bFailed) {
            EXPECT_EQ(1, nResult) << op.lpszName << ": the script does not fit the operation";
            break;
        }
        if (g_bThrown) {
            EXPECT_EQ(0, nResult) << op.lpszName << ": a failed allocation " << k << " passed for success";
            EXPECT_EQ(7, QMX560_GetError()) << op.lpszName << " at allocation " << k;
        }
        if (HasFailure()) break;
    }
    EXPECT_LT(k, 2000) << "the operation never completed";
    EXPECT_GT(k, 1) << "the operation allocated nothing, so nothing was tried";
}

INSTANTIATE_TEST_SUITE_P(Scripted, ScriptedAllocationFailure, ::testing::ValuesIn(ScriptedOperations()),
                         [](const ::testing::TestParamInfo<ScriptedOperation> &info) { return info.param.lpszName; });

}  // namespace
