// matrix_test.cpp - the fault matrix: every exported operation that talks to the
// player, with each kind of transfer fault at each transfer of its exchange. One
// test case per operation and fault kind runs every position k, each in a fresh
// session: a clean run first gives the number of transfers and the outcome a
// success must match.
//
// At each k: no crash or hang; a failure leaves an error code the operation
// documents; a success is true (the same answer or tree as the clean run, the
// same host file as the call run again undisturbed; a listing may end early, as
// documented, with the records it has, and then its summary counts slots missing);
// no window
// is left alive and no host file open; a host file the operation creates is gone
// after a failure; the tree is as before or as after the clean run, never in
// between, and the volume is fsck.fat-clean; the handle reopened works.
//
// Corrupted bytes are data to any host where they hit a data block (the wire
// carries no checksum): for them a success is not compared, the rest holds.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fault_session.h"
#include "support/peer_tools.h"

namespace qmx560::faults {
namespace {

using Result = std::vector<std::string>;

struct MatrixOp {
    const char *lpszName;
    std::vector<int> errors;                       // documented codes a fault may leave
    std::function<void(Session &)> before;         // without faults: finds what the call names
    std::function<int(Session &, Result *)> run;   // the call; what it answered into *Result
    const char *lpszHostOut = nullptr;             // the host file it creates
    bool bWrites = false;                          // it may change the volume
    bool bPrefix = false;                          // a success may hold the first records only
};

int g_nIndex = -1;
QMX560_ENTRY g_entry{};
int g_nSlotsMissing = 0;  // what the last listing's summary said it lacks

std::string Hex(const void *lpData, size_t nSize) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < nSize; ++i) {
        uint8_t b = static_cast<const uint8_t *>(lpData)[i];
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

Result Names(const QMX560_ENTRY *lpEntries, int nCount) {
    Result names;
    for (int i = 0; i < nCount; ++i)
        names.push_back(ShownName(lpEntries[i]) + " " + std::to_string(lpEntries[i].dwFileSize));
    return names;
}

void FindSong(Session &s) { g_nIndex = s.IndexOf("song.mp3"); }

int Upload(Session &s, int nMode) {
    return QMX560_Upload(nullptr, s.h, QMX560_TARGET_M, g_nIndex, s.HostPath("out.bin").c_str(), nullptr,
                         static_cast<unsigned>(s.song.size()), nMode);
}

const std::vector<MatrixOp> &Operations() {
    static const std::vector<MatrixOp> ops = {
        {"Refresh", {4}, nullptr,
         [](Session &s, Result *r) {
             QMX560_ENTRY files[16];
             int n = 16;
             QMX560_DRIVEINFO info{};
             int ok = QMX560_Refresh(s.h, QMX560_TARGET_M, &info, files, &n);
             g_nSlotsMissing = info.nSlotsMissing;
             *r = Names(files, n);
             return ok;
         },
         nullptr, false, true},
        {"RefreshEx", {4}, nullptr,
         [](Session &s, Result *r) {
             QMX560_ENTRY files[16], dirs[16];
             int nFiles = 16, nDirs = 16;
             QMX560_DRIVEINFO info{};
             int ok = QMX560_RefreshEx(s.h, QMX560_TARGET_M, &info, files, &nFiles, dirs, &nDirs);
             g_nSlotsMissing = info.nSlotsMissing;
             *r = Names(files, nFiles);
             Result d = Names(dirs, nDirs);
             r->insert(r->end(), d.begin(), d.end());
             return ok;
         },
         nullptr, false, true},
        {"Download", {4, 5, 9}, nullptr,
         [](Session &s, Result *) {
             return QMX560_Download(nullptr, s.h, QMX560_TARGET_M, s.HostPath("new track.mp3").c_str());
         },
         nullptr, true},
        {"UploadPlain", {4, 5}, FindSong, [](Session &s, Result *) { return Upload(s, QMX560_UPLOAD_PLAIN); },
         "out.bin"},
        {"UploadMvf", {4, 5}, FindSong, [](Session &s, Result *) { return Upload(s, QMX560_UPLOAD_MVF); }, "out.bin"},
        {"UploadAdpcm", {4, 5}, FindSong, [](Session &s, Result *) { return Upload(s, QMX560_UPLOAD_ADPCM); },
         "out.bin"},
        {"Delete", {4, 5}, FindSong,
         [](Session &s, Result *) { return QMX560_Delete(nullptr, s.h, QMX560_TARGET_M, g_nIndex, "song.mp3"); },
         nullptr, true},
        {"Rename", {4, 5},
         [](Session &s) {
             FindSong(s);
             std::vector<QMX560_ENTRY> files, dirs;
             s.List(&files, &dirs);
             g_entry = files.at(static_cast<size_t>(g_nIndex));
         },
         [](Session &s, Result *) {
             return QMX560_Rename(s.h, QMX560_TARGET_M, g_nIndex, "renamed song.mp3", &g_entry);
         },
         nullptr, true},
        {"Replace", {4, 5}, FindSong,
         [](Session &s, Result *) {
             return QMX560_Replace(s.h, QMX560_TARGET_M, g_nIndex, g_nIndex == 0 ? 1 : 0);
         },
         nullptr, true},
        {"GetMediumInfo", {4, 11}, nullptr,
         [](Session &s, Result *r) {
             QMX560_MEDIUMINFO info{};
             int ok = QMX560_GetMediumInfo(s.h, QMX560_TARGET_M, &info);
             r->push_back(Hex(&info, sizeof info));
             return ok;
         }},
        {"ChangeDirectory", {4, 5}, [](Session &s) { g_entry = s.DirNamed("album"); },
         [](Session &s, Result *) {
             return QMX560_ChangeDirectory(s.h, QMX560_TARGET_M, static_cast<int>(g_entry.dwFirstCluster & 0xFFFF));
         }},
        {"MakeDirectory", {4, 5}, nullptr,
         [](Session &s, Result *) { return QMX560_MakeDirectory(s.h, QMX560_TARGET_M, "new directory"); }, nullptr,
         true},
        {"RemoveDirectory", {4, 5},
         [](Session &s) {
             QMX560_ENTRY album = s.DirNamed("album");
             QMX560_ChangeDirectory(s.h, QMX560_TARGET_M, static_cast<int>(album.dwFirstCluster & 0xFFFF));
             g_entry = s.DirNamed("empty");
         },
         [](Session &s, Result *) {
             return QMX560_RemoveDirectory(s.h, QMX560_TARGET_M, static_cast<int>(g_entry.dwFirstCluster & 0xFFFF));
         },
         nullptr, true},
        {"RenameDirectory", {4, 5}, [](Session &s) { g_entry = s.DirNamed("album"); },
         [](Session &s, Result *) { return QMX560_RenameDirectory(s.h, QMX560_TARGET_M, "record", &g_entry); },
         nullptr, true},
        {"GetCurrentDirectory", {4, 5},
         [](Session &s) {
             QMX560_ENTRY album = s.DirNamed("album");
             QMX560_ChangeDirectory(s.h, QMX560_TARGET_M, static_cast<int>(album.dwFirstCluster & 0xFFFF));
         },
         [](Session &s, Result *r) {
             char szPath[300];
             std::memset(szPath, 0x7F, sizeof szPath);
             int ok = QMX560_GetCurrentDirectory(s.h, QMX560_TARGET_M, szPath, sizeof szPath);
             if (std::memchr(szPath, 0, sizeof szPath) == nullptr) ADD_FAILURE() << "the path is not terminated";
             else r->push_back(szPath);
             return ok;
         }},
        {"Format", {4, 5}, nullptr, [](Session &s, Result *) { return QMX560_Format(nullptr, s.h, QMX560_TARGET_M); },
         nullptr, true},
        {"FormatLow", {4, 5}, nullptr,
         [](Session &s, Result *) { return QMX560_FormatLow(nullptr, s.h, QMX560_TARGET_M); }, nullptr, true},
        {"UpgradeBootCode", {4, 5, 15, 16}, nullptr,
         [](Session &s, Result *) {
             return QMX560_UpgradeFirmware(nullptr, s.h, 1, 0, s.HostPath("boot.img").c_str(), "boot code");
         }},
        {"UpgradeCodec", {4, 5, 15, 16}, nullptr,
         [](Session &s, Result *) {
             return QMX560_UpgradeFirmware(nullptr, s.h, 0, 0x21, s.HostPath("codec.img").c_str(), "codec");
         }},
        {"DownloadFont", {4, 5}, nullptr,
         [](Session &s, Result *) { return QMX560_DownloadFont(nullptr, s.h, s.HostPath("new.fnt").c_str()); }},
        {"GetFontInfo", {4, 5}, nullptr,
         [](Session &s, Result *r) {
             QMX560_FONTINFO info{};
             int ok = QMX560_GetFontInfo(s.h, &info);
             if (std::memchr(info.szFontName, 0, sizeof info.szFontName) == nullptr) ADD_FAILURE() << "unterminated";
             else r->push_back(std::string(info.szFontName) + " " + std::to_string(info.dwFontSize));
             return ok;
         }},
        {"EraseFont", {4, 5}, nullptr, [](Session &s, Result *) { return QMX560_EraseFont(s.h); }},
        {"UploadFont", {4, 5}, nullptr,
         [](Session &s, Result *) {
             return QMX560_UploadFont(nullptr, s.h, s.HostPath("out.bin").c_str(), nullptr, s.dwFontSize);
         },
         "out.bin"},
        {"UploadRawData", {4, 5}, nullptr,
         [](Session &s, Result *) {
             return QMX560_UploadRawData(nullptr, s.h, QMX560_TARGET_M, 0, 8, s.HostPath("out.bin").c_str(), nullptr,
                                         4096, 1);
         },
         "out.bin"},
        {"UploadRawDataLogical", {4, 5}, nullptr,
         [](Session &s, Result *) {
             return QMX560_UploadRawDataLogical(nullptr, s.h, QMX560_TARGET_M, 8, 8, s.HostPath("out.bin").c_str(),
                                                nullptr, 4096);
         },
         "out.bin"},
        {"UploadRawDataPhysical", {4, 5}, nullptr,
         [](Session &s, Result *) {
             return QMX560_UploadRawDataPhysical(nullptr, s.h, QMX560_TARGET_M, 0, 8, s.HostPath("out.bin").c_str(),
                                                 nullptr, 4096);
         },
         "out.bin"},
    };
    return ops;
}

struct Kind {
    const char *lpszName;
    int nKind;
};
const Kind kKinds[] = {{"Fail", QMX560SIM_FAULT_FAIL},       {"Short", QMX560SIM_FAULT_SHORT},
                       {"Empty", QMX560SIM_FAULT_EMPTY},     {"Timeout", QMX560SIM_FAULT_TIMEOUT},
                       {"Corrupt", QMX560SIM_FAULT_CORRUPT}, {"Disconnect", QMX560SIM_FAULT_DISCONNECT}};

struct Case {
    size_t nOp;
    Kind kind;
};

std::string TreeText(const Tree &tree) {
    std::string text;
    for (const auto &[path, what] : tree) text += "  " + path + ": " + what + "\n";
    return text;
}

class FaultMatrix : public ::testing::TestWithParam<Case> {};

TEST_P(FaultMatrix, AtEveryTransfer) {
    const MatrixOp &op = Operations()[GetParam().nOp];
    const Kind kind = GetParam().kind;
    if (!test::HaveTool("fsck.fat")) GTEST_SKIP() << "dosfstools missing";

    // The clean run: how many transfers, and what a success gives.
    unsigned nTransfers = 0;
    Tree before, after;
    Result answer;
    {
        Session s;
        ASSERT_NO_FATAL_FAILURE(s.Start());
        ASSERT_NO_FATAL_FAILURE(s.Prepare());
        before = s.Snapshot();
        if (op.before) op.before(s);
        unsigned nStart = QMX560SIM_GetTransferCount(kId);
        ASSERT_EQ(1, op.run(s, &answer)) << "error " << QMX560_GetError();
        nTransfers = QMX560SIM_GetTransferCount(kId) - nStart;
        ASSERT_NO_FATAL_FAILURE(s.Reopen());
        after = s.Snapshot();
    }
    ASSERT_GT(nTransfers, 0u);
    RecordProperty("transfers", static_cast<int>(nTransfers));

    int nFailed = 0;
    for (unsigned k = 1; k <= nTransfers; ++k) {
        SCOPED_TRACE(std::string(op.lpszName) + ", " + kind.lpszName + " at transfer " + std::to_string(k) + " of " +
                     std::to_string(nTransfers));
        Session s;
        ASSERT_NO_FATAL_FAILURE(s.Start());
        ASSERT_NO_FATAL_FAILURE(s.Prepare());
        if (op.before) op.before(s);
        s.windows = std::make_unique<test::RecordingWindows>();
        int nDescriptors = s.OpenDescriptors();
        ASSERT_EQ(1, QMX560SIM_InjectFault(kId, k, kind.nKind));
        Result got;
        int nResult = op.run(s, &got);
        int nError = QMX560_GetError();
        bool bCorrupt = kind.nKind == QMX560SIM_FAULT_CORRUPT;

        EXPECT_EQ(0, s.WindowsAlive()) << "windows left alive";
        EXPECT_EQ(nDescriptors, s.OpenDescriptors()) << "a file left open";
        if (nResult == 0) {
            ++nFailed;
            EXPECT_NE(op.errors.end(), std::find(op.errors.begin(), op.errors.end(), nError))
                << "failed with error " << nError << ", which it does not document";
            if (op.lpszHostOut) {
                EXPECT_FALSE(Exists(s.HostPath(op.lpszHostOut))) << "a failure left its host file";
            }
        } else {
            EXPECT_EQ(1, nResult);
            if (!bCorrupt) {
                if (op.bPrefix) {
                    EXPECT_LE(got.size(), answer.size());
                    EXPECT_TRUE(std::equal(got.begin(), got.end(), answer.begin())) << "a listing that is not true";
                    if (g_nSlotsMissing == 0) {
                        EXPECT_EQ(answer, got) << "a listing short of records whose summary says it is whole";
                    }
                } else {
                    EXPECT_EQ(answer, got) << "a success with another answer";
                }
            }
        }
        Bytes gotOut = op.lpszHostOut && nResult == 1 && !bCorrupt ? ReadBytes(s.HostPath(op.lpszHostOut)) : Bytes{};
        s.windows.reset();
        ASSERT_NO_FATAL_FAILURE(s.Reopen());
        if (op.lpszHostOut && nResult == 1 && !bCorrupt) {
            // The same call again without a fault, in this session (raw sectors hold its times).
            Result again;
            ASSERT_EQ(1, op.run(s, &again));
            EXPECT_EQ(ReadBytes(s.HostPath(op.lpszHostOut)), gotOut) << "a success with another host file";
        }
        if (op.bWrites) s.ExpectFsckClean();
        Tree now = s.Snapshot();
        if (bCorrupt && op.bWrites) continue;  // corrupted data may land as data; the volume stays sound
        if (nResult == 1 && !bCorrupt) {
            EXPECT_EQ(after, now) << "a success that did not happen whole:\n" << TreeText(now);
        } else if (op.bWrites) {
            EXPECT_TRUE(now == before || now == after) << "the tree is neither as before nor as after:\n"
                                                       << TreeText(now) << "before:\n" << TreeText(before);
        } else {
            EXPECT_EQ(before, now) << "a call that reads changed the tree";
        }
        if (HasFatalFailure()) return;
    }
    RecordProperty("failed", nFailed);
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (size_t i = 0; i < Operations().size(); ++i)
        for (const Kind &kind : kKinds) cases.push_back({i, kind});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix, ::testing::ValuesIn(AllCases()), [](const auto &info) {
    return std::string(Operations()[info.param.nOp].lpszName) + "_" + info.param.kind.lpszName;
});

}  // namespace
}  // namespace qmx560::faults
