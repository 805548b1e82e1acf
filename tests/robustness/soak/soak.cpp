// soak.cpp - the soak: random operations (put, get, mv, rm, mkdir, rmdir, cd,
// format, unplug) against the simulated player through the public calls alone,
// a share of them with an injected transfer fault, checked against a model of
// what the player must hold.
//
// Owns: the model of the player's tree (names, sizes, checksums), the random
// choice of operations and faults, reconciling the model after a failed
// operation (each may have happened whole or not at all, never in part), and
// the figures it prints. Every get compares the file by checksum; every listing
// is compared with the model; fsck.fat -n runs on the volume every hundred
// operations. A finding prints the seed and the operation number that replay it.
//
//   soak --seed N --ops N           one run of N operations from seed N
//   soak --seed N --minutes M       runs of --round operations, seeds N, N+1, ...,
//                                   until M minutes have passed
//   options: --dir DIR (scratch folder, made and removed), --fault-percent P (20),
//            --round N (2000), --fsck-every N (100), --quiet
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qmx560sim.h"
#include "qmx560usb.h"
#include "support/test_data.h"

namespace {

using qmx560::test::ShownName;

constexpr unsigned kId = 1;
constexpr int kTarget = QMX560_TARGET_M;
// Compared with TreeBytes, which counts file bytes without rounding them up to clusters; the wide
// gap to the volume's size leaves room for that rounding.
constexpr uint64_t kVolumeBudget = 36u << 20;  // of the 64 MiB volume, so a put is never refused for room
// Keeps a listing far below the 256 records List has room for, and leaves NewName plenty of free
// names. Renames do not change the count, so only put and mkdir check it.
constexpr size_t kEntriesPerDir = 40;

// ---- figures ----

struct Figures {
    // The totals run on over all the runs of a --minutes soak. nFailed counts failures that went
    // through CheckFailure; the expected refusals of a taken name or a full directory go to
    // nRefusals instead.
    uint64_t nOps = 0, nRounds = 0, nFaultsArmed = 0, nFaultsFired = 0, nFailed = 0, nRefusals = 0;
    // nGets and nPuts count attempts, while the byte totals grow only when the call succeeded.
    // nUnplugs holds both the unplug operation and the replugs after a disconnect fault.
    uint64_t nGets = 0, nPuts = 0, nBytesOut = 0, nBytesIn = 0, nFsck = 0, nUnplugs = 0, nFindings = 0;
    std::map<std::string, uint64_t> byOp, byFault;
};
Figures g_figures;
bool g_bQuiet = false;

// Indexed by the fault kind, so the order must follow the values of the QMX560SIM_FAULT constants.
// Index 0 is what ArmFault stores when it arms nothing.
const char *const kFaultNames[] = {"none", "fail", "short", "empty", "timeout", "corrupt", "disconnect"};

// ---- the model ----

uint64_t Checksum(const std::vector<uint8_t> &data) {
    // Xor, then multiply, modulo 2^64, so the order of the bytes counts and not just their sum.
    // Both sides of a comparison are computed here, so the constants may change together with
    // nothing else. Empty data gives the starting value.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Makes the bytes of a put from a xorshift generator: the same size and seed give the same bytes,
// so a replay sends identical files. Only the checksum is kept in the model, not the data.
std::vector<uint8_t> Content(uint32_t dwSize, uint32_t dwSeed) {
    std::vector<uint8_t> data(dwSize);
    uint32_t x = dwSeed * 2654435761u + 7;
    for (uint8_t &b : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x >> 7);
    }
    return data;
}

struct ModelFile {
    uint32_t dwSize = 0;
    uint64_t qwSum = 0;
};
// Ordered maps make "the n-th entry" the same in a replay. Subdirectories sit behind pointers, so
// a ModelDir reference from Cwd() stays valid while siblings come and go; the operations hold one
// across a reconnect. It ends when the directory is erased or m_root is replaced.
struct ModelDir {
    std::map<std::string, ModelFile> files;
    std::map<std::string, std::unique_ptr<ModelDir>> dirs;
    size_t Entries() const { return files.size() + dirs.size(); }
    bool Empty() const { return files.empty() && dirs.empty(); }
};

// Adds a flat 4096 bytes for each subdirectory, whatever it holds. A root with a file of 1000
// bytes and a directory holding one of 500 gives 1000 + 500 + 4096 = 5596.
uint64_t TreeBytes(const ModelDir &dir) {
    uint64_t n = 0;
    for (const auto &[name, file] : dir.files) n += file.dwSize;
    for (const auto &[name, sub] : dir.dirs) n += TreeBytes(*sub) + 4096;
    return n;
}

// ---- a run ----

struct Finding {
    std::string what;
};

class Soak {
public:
    Soak(uint64_t qwSeed, std::string dir, int nFaultPercent, int nFsckEvery)
        : m_qwSeed(qwSeed), m_rng(qwSeed), m_dir(std::move(dir)), m_nFaultPercent(nFaultPercent),
          m_nFsckEvery(nFsckEvery) {}
    // Run stops the run itself on its normal paths; this covers an exception other than Finding
    // that leaves Run and unwinds. A second Stop does nothing.
    ~Soak() { Stop(); }

    // Runs nOps operations; false on a finding (printed with the seed).
    bool Run(uint64_t nOps);

private:
    std::string Media() const { return m_dir + "/media"; }
    std::string Host() const { return m_dir + "/host"; }
    std::string Image() const { return Media() + "/M.img"; }

    // The hidden this is argument 1, hence format 2 and arguments from 3. Because it never
    // returns, callers use an iterator or pointer right after the check that calls it, with no
    // else.
    [[noreturn]] void Fail(const char *lpszFormat, ...) __attribute__((format(printf, 2, 3)));
    void Start();
    void Stop();
    void Plug();     // attaches the player and opens it
    void Unplug();   // closes the handle and detaches the player
    void Reconnect();  // after a fault: reopens, or plugs again when the fault unplugged it
    void RestoreCwd();  // a player plugged in starts in the root: back down to the model's directory

    // A plain modulo instead of a library distribution, whose results may differ between standard
    // libraries; the sequence for a seed must not change. With n == 0 nothing is drawn. Adding or
    // moving a draw anywhere changes what the existing seeds replay.
    uint32_t Rand(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(m_rng() % n); }
    bool Chance(int nPercent) { return static_cast<int>(Rand(100)) < nPercent; }
    std::string NewName(const ModelDir &dir, bool bDir);
    ModelDir &Cwd();
    std::string CwdText() const;

    struct Listing {
        std::vector<QMX560_ENTRY> files, dirs;
    };
    bool List(Listing *lpListing);
    Listing MustList();
    // The listing of the current directory must be the model's; allow names the
    // caller reconciles itself.
    void Compare(const Listing &listing, const std::set<std::string> &loose = {});
    int FileIndex(const Listing &listing, const std::string &name);
    const QMX560_ENTRY *DirEntry(const Listing &listing, const std::string &name);
    void Fsck();
    // Gets the file and compares it; bMustWork false: with a fault maybe armed.
    void GetAndCheck(const std::string &name, const ModelFile &file, bool bMustWork);

    // Arms a fault for the next operation, maybe; clears what did not fire after it.
    void ArmFault();
    bool FaultFired();
    void EndFault();
    void CheckFailure(int nResult, const char *lpszOp, std::initializer_list<int> allowed);

    void OpPut();
    void OpGet();
    void OpMove();
    void OpRemove();
    void OpMakeDir();
    void OpRemoveDir();
    void OpChangeDir();
    void OpFormat();
    void OpUnplug();

    uint64_t m_qwSeed;
    std::mt19937_64 m_rng;
    std::string m_dir;
    int m_nFaultPercent, m_nFsckEvery;
    HQMX560 m_h = nullptr;
    bool m_bAttached = false;
    ModelDir m_root;
    // Must name a path that exists in m_root, and is meant to be where the player stands. Cwd()
    // looks the names up with at(), whose exception Run does not catch.
    std::vector<std::string> m_cwd;  // names from the root
    uint64_t m_nOp = 0;
    std::string m_op;
    // the fault armed for the current operation
    int m_nFaultKind = 0;
    unsigned m_nFaultAt = 0;
    // The transfer count when the fault was armed. FaultFired compares against it, so it is taken
    // in ArmFault just before the operation.
    unsigned m_nCountBefore = 0;
    bool m_bStarted = false;
};

// Prints the finding with its replay line, then throws. The text is cut at 2047 characters, which
// can shorten a long fsck.fat output. m_nOp counts from 0, so a finding in operation 41 needs
// --ops 42 to be reached again.
void Soak::Fail(const char *lpszFormat, ...) {
    char szText[2048];
    va_list args;
    va_start(args, lpszFormat);
    std::vsnprintf(szText, sizeof szText, lpszFormat, args);
    va_end(args);
    std::fprintf(stderr,
                 "FINDING at operation %" PRIu64 " (%s, fault %s at transfer %u) in %s: %s\n"
                 "replay: soak --seed %" PRIu64 " --ops %" PRIu64 "\n",
                 m_nOp, m_op.c_str(), kFaultNames[m_nFaultKind], m_nFaultAt, CwdText().c_str(), szText, m_qwSeed,
                 m_nOp + 1);
    throw Finding{szText};
}

// Wipes the scratch folder first, whatever it holds, so no volume of an earlier run is carried
// over. The format at the end makes the player agree with the empty m_root.
void Soak::Start() {
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(Host());
    if (!QMX560SIM_Install(602, 0)) Fail("install failed");
    // Set as soon as the simulator is installed, so that Stop takes it down even when one of the
    // next steps fails.
    m_bStarted = true;
    Plug();
    QMX560_StartDLL();
    // Plug only attached the player, since there was no handle yet; the first open is made here.
    if (m_h == nullptr && !QMX560_Open(&m_h)) Fail("open failed, error %d", QMX560_GetError());
    // A fresh volume, empty.
    if (!QMX560_Format(nullptr, m_h, kTarget)) Fail("format failed, error %d", QMX560_GetError());
}

// Reached from Run, from its catch and from the destructor, so m_bStarted makes repeats harmless.
// The handle is closed and freed before the simulator it talks to goes away. The error_code form
// of remove_all keeps a file system error from throwing out of the destructor.
void Soak::Stop() {
    if (!m_bStarted) return;
    if (m_h != nullptr) {
        QMX560_Close(m_h);
        QMX560_Free(m_h);
        m_h = nullptr;
    }
    QMX560SIM_Uninstall();
    m_bStarted = false;
    std::error_code error;
    std::filesystem::remove_all(m_dir, error);
}

void Soak::Plug() {
    if (!QMX560SIM_AttachPlayer(0x11BB, 0x9003, kId, Media().c_str(), "1.43"))
        Fail("attach failed, status %d", QMX560SIM_GetAttachStatus());
    m_bAttached = true;
    // Without a handle this is the first attach, and Start does the opening. Later the handle is
    // kept through an unplug and opened again here.
    if (m_h != nullptr) {
        if (!QMX560_Open(&m_h)) Fail("open after attach failed, error %d", QMX560_GetError());
    }
}

// The handle is closed but not freed, and m_h stays set; that is what tells Plug to open it again.
void Soak::Unplug() {
    QMX560_Close(m_h);
    QMX560SIM_Detach(kId);
    m_bAttached = false;
}

void Soak::Reconnect() {
    QMX560_Close(m_h);
    // Arming "no fault" changes nothing on an attached player, but is refused when none is
    // attached, so the call doubles as the test for a disconnect.
    if (!QMX560SIM_InjectFault(kId, 1, QMX560SIM_FAULT_NONE)) {
        // The fault unplugged it: plug it in again.
        ++g_figures.nUnplugs;
        QMX560SIM_Detach(kId);
        Plug();
        RestoreCwd();
        return;
    }
    // Here the player stayed attached and is expected to be in the same directory still, so
    // nothing walks back to m_cwd. The comparison after the operation would show a difference.
    if (!QMX560_Open(&m_h)) Fail("reopen failed, error %d", QMX560_GetError());
}

void Soak::RestoreCwd() {
    char szPath[1024] = {};
    if (!QMX560_GetCurrentDirectory(m_h, kTarget, szPath, sizeof szPath))
        Fail("the current directory cannot be read after a replug, error %d", QMX560_GetError());
    if (std::string(szPath) != "/") Fail("a player plugged in starts in %s, not the root", szPath);
    // m_cwd is emptied and then grows by one name per level entered, so it matches the player's
    // place at each step and a finding names the right directory. For /a/b: list the root, enter
    // a, list /a, enter b. The listing is needed because a directory is entered by its first
    // cluster, not by its name.
    std::vector<std::string> cwd = m_cwd;
    m_cwd.clear();
    for (const std::string &name : cwd) {
        Listing here = MustList();
        const QMX560_ENTRY *lpEntry = DirEntry(here, name);
        if (lpEntry == nullptr ||
            !QMX560_ChangeDirectory(m_h, kTarget, static_cast<int>(lpEntry->dwFirstCluster & 0xFFFF)))
            Fail("cannot return to \"%s\" after a replug", name.c_str());
        m_cwd.push_back(name);
    }
}

ModelDir &Soak::Cwd() {
    ModelDir *lpDir = &m_root;
    for (const std::string &name : m_cwd) lpDir = lpDir->dirs.at(name).get();
    return *lpDir;
}

// Gives "/" for the root and "/a/b" for two levels. OpChangeDir compares this with the player's
// own answer, so the form must stay the same as that of QMX560_GetCurrentDirectory.
std::string Soak::CwdText() const {
    std::string text = "/";
    for (size_t i = 0; i < m_cwd.size(); ++i) text += (i ? "/" : "") + m_cwd[i];
    return text;
}

std::string Soak::NewName(const ModelDir &dir, bool bDir) {
    static const char *const kStems[] = {"a", "track", "long file name", "Mixed Case Name", "x.y", "notes"};
    static const char *const kExts[] = {".mp3", ".bin", ".txt", "", ".wav", ".data"};
    // Ends because names far outnumber entries: 6 stems by 60 numbers give 360 directory names,
    // times 6 endings 2160 file names, against a limit of 40 entries. Files and directories share
    // one set of names, so both are searched.
    for (;;) {
        std::string name = kStems[Rand(6)] + std::to_string(Rand(60));
        if (!bDir) name += kExts[Rand(6)];
        // The volume's names are case-blind: the model keeps them as given and
        // compares without case.
        bool bTaken = false;
        auto lower = [](std::string s) {
            for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        for (const auto &[n, f] : dir.files) bTaken |= lower(n) == lower(name);
        for (const auto &[n, d] : dir.dirs) bTaken |= lower(n) == lower(name);
        if (!bTaken) return name;
    }
}

bool Soak::List(Listing *lpListing) {
    lpListing->files.assign(256, QMX560_ENTRY{});
    lpListing->dirs.assign(256, QMX560_ENTRY{});
    // The counts go in as the room in the arrays and come back as the number of records, to which
    // the arrays are then cut.
    int nFiles = 256, nDirs = 256;
    QMX560_DRIVEINFO info{};
    if (!QMX560_RefreshEx(m_h, kTarget, &info, lpListing->files.data(), &nFiles, lpListing->dirs.data(), &nDirs))
        return false;
    lpListing->files.resize(static_cast<size_t>(nFiles));
    lpListing->dirs.resize(static_cast<size_t>(nDirs));
    // "." and ".." are not the model's.
    std::erase_if(lpListing->dirs, [](const QMX560_ENTRY &e) {
        std::string name = ShownName(e);
        return name == "." || name == "..";
    });
    return true;
}

// Any failure here is a finding, so call it only while no fault is armed: before ArmFault or after
// EndFault.
Soak::Listing Soak::MustList() {
    Listing listing;
    if (!List(&listing)) Fail("listing failed, error %d", QMX560_GetError());
    return listing;
}

// Checks both ways: what the player holds must be in the model, with the same file size, and what
// the model holds must have been seen. Names in loose are skipped both ways. Contents are not
// compared here; GetAndCheck does that.
void Soak::Compare(const Listing &listing, const std::set<std::string> &loose) {
    const ModelDir &dir = Cwd();
    std::set<std::string> seen;
    for (const QMX560_ENTRY &e : listing.files) {
        std::string name = ShownName(e);
        seen.insert(name);
        if (loose.count(name)) continue;
        auto it = dir.files.find(name);
        if (it == dir.files.end()) Fail("the player holds a file \"%s\" the model does not", name.c_str());
        if (it->second.dwSize != e.dwFileSize)
            Fail("\"%s\" is %u bytes on the player, %u in the model", name.c_str(), e.dwFileSize, it->second.dwSize);
    }
    for (const QMX560_ENTRY &e : listing.dirs) {
        std::string name = ShownName(e);
        seen.insert(name);
        if (loose.count(name)) continue;
        if (!dir.dirs.count(name)) Fail("the player holds a directory \"%s\" the model does not", name.c_str());
    }
    for (const auto &[name, file] : dir.files)
        if (!loose.count(name) && !seen.count(name)) Fail("the file \"%s\" is missing", name.c_str());
    for (const auto &[name, sub] : dir.dirs)
        if (!loose.count(name) && !seen.count(name)) Fail("the directory \"%s\" is missing", name.c_str());
}

int Soak::FileIndex(const Listing &listing, const std::string &name) {
    for (size_t i = 0; i < listing.files.size(); ++i)
        if (ShownName(listing.files[i]) == name) return static_cast<int>(i);
    return -1;
}

// Points into the listing passed in, so it is good only until that listing is destroyed or
// assigned again.
const QMX560_ENTRY *Soak::DirEntry(const Listing &listing, const std::string &name) {
    for (const QMX560_ENTRY &e : listing.dirs)
        if (ShownName(e) == name) return &e;
    return nullptr;
}

void Soak::Fsck() {
    ++g_figures.nFsck;
    // Error output is merged in, so that a message from the shell, such as a missing fsck.fat,
    // becomes an unexpected line and thus a finding. The -n option keeps the check from changing
    // the volume.
    std::string command = "fsck.fat -n '" + Image() + "' 2>&1";
    FILE *lpPipe = popen(command.c_str(), "r");
    if (lpPipe == nullptr) Fail("fsck.fat could not be run");
    std::string output;
    char szLine[512];
    bool bBad = false;
    while (std::fgets(szLine, sizeof szLine, lpPipe) != nullptr) {
        std::string line = szLine;
        output += line;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // A list of what a sound volume prints: banner, pass headings and the closing line with
        // the cluster count. Any other line is a finding, even when the exit status is 0.
        bool bExpected = line.rfind("fsck.fat ", 0) == 0 || line == "Starting check/repair pass." ||
                         line == "Starting verification pass." ||
                         (line.rfind(Image() + ": ", 0) == 0 && line.find(" clusters") != std::string::npos);
        bBad |= !bExpected;
    }
    int nStatus = pclose(lpPipe);
    if (nStatus != 0 || bBad) Fail("fsck.fat -n finds the volume damaged:\n%s", output.c_str());
}

// ---- faults ----

void Soak::ArmFault() {
    m_nFaultKind = 0;
    m_nFaultAt = 0;
    m_nCountBefore = QMX560SIM_GetTransferCount(kId);
    if (!Chance(m_nFaultPercent)) return;
    // Corrupted bytes are left to the fault matrix and the fuzz targets: the wire
    // carries no checksum, so a corrupted data block is data to any host.
    static const int kKinds[] = {QMX560SIM_FAULT_FAIL, QMX560SIM_FAULT_SHORT, QMX560SIM_FAULT_EMPTY,
                                 QMX560SIM_FAULT_TIMEOUT, QMX560SIM_FAULT_DISCONNECT};
    m_nFaultKind = kKinds[Rand(5)];
    // Counted from 1. Seven times in ten it falls on transfers 1 to 6, otherwise on 1 to 48. Short
    // operations may end before it is reached, and then EndFault drops it.
    m_nFaultAt = 1 + (Chance(70) ? Rand(6) : Rand(48));
    if (!QMX560SIM_InjectFault(kId, m_nFaultAt, m_nFaultKind)) Fail("the fault could not be injected");
    ++g_figures.nFaultsArmed;
}

bool Soak::FaultFired() {
    if (m_nFaultKind == 0) return false;
    unsigned nNow = QMX560SIM_GetTransferCount(kId);
    if (m_nFaultKind == QMX560SIM_FAULT_DISCONNECT) return nNow == 0;  // no longer attached
    // With 100 transfers done at arming and a fault at transfer 5, it has fired once the count
    // reaches 105. Ask before EndFault: reconnecting makes transfers of its own, and a replugged
    // player no longer shows the disconnect.
    return nNow >= m_nCountBefore + m_nFaultAt;
}

// After the operation: counts a fired fault, drops one that did not fire, and
// reconnects after a fired one (a reopen reselects the player, which drops what
// it was left with).
void Soak::EndFault() {
    if (m_nFaultKind == 0) return;
    bool bFired = FaultFired();
    // Whether it fired has to be read first. A fault still waiting would otherwise hit the next
    // listing, which is not allowed to fail. m_nFaultKind is kept, so that a finding in the rest
    // of the operation still names the fault; Run clears it.
    QMX560SIM_InjectFault(kId, 1, QMX560SIM_FAULT_NONE);
    if (bFired) {
        ++g_figures.nFaultsFired;
        ++g_figures.byFault[kFaultNames[m_nFaultKind]];
        Reconnect();
    }
}

// A failure must carry an error code the operation documents, and only a fault
// may cause one.
void Soak::CheckFailure(int nResult, const char *lpszOp, std::initializer_list<int> allowed) {
    // Must come before EndFault, whose reconnect makes further calls, after which the last error
    // and the transfer count would no longer belong to this operation.
    if (nResult == 1) return;
    ++g_figures.nFailed;
    int nError = QMX560_GetError();
    bool bAllowed = false;
    for (int n : allowed) bAllowed |= n == nError;
    if (!bAllowed) Fail("%s failed with error %d, not one it documents", lpszOp, nError);
    if (!FaultFired()) Fail("%s failed with error %d without a fault", lpszOp, nError);
}

// ---- the operations ----

void Soak::GetAndCheck(const std::string &name, const ModelFile &file, bool bMustWork) {
    Listing listing = MustList();
    int nIndex = FileIndex(listing, name);
    if (nIndex < 0) Fail("no file \"%s\" to get", name.c_str());
    // A fault armed for the get starts here, with the upload itself.
    if (!bMustWork) ArmFault();
    std::string out = Host() + "/got.bin";
    int nMode = static_cast<int>(Rand(3));  // plain, or through the temporary file
    int nOk = QMX560_Upload(nullptr, m_h, kTarget, nIndex, out.c_str(), nullptr, file.dwSize, nMode);
    ++g_figures.nGets;
    if (!nOk) {
        if (bMustWork) Fail("get of \"%s\" failed, error %d", name.c_str(), QMX560_GetError());
        CheckFailure(nOk, "get", {QMX560USB_ERR_USB, QMX560USB_ERR_INTERNAL});
        // This relies on the file of the previous get having been removed, as is done below after
        // reading it.
        if (access(out.c_str(), F_OK) == 0) Fail("a failed get left %s behind", out.c_str());
        return;
    }
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    std::remove(out.c_str());
    g_figures.nBytesIn += data.size();
    // Checked even if a fault fired during the get: a call that reports success must have
    // delivered the right bytes.
    if (data.size() != file.dwSize || Checksum(data) != file.qwSum)
        Fail("get of \"%s\" gave %zu bytes that are not the file's %u", name.c_str(), data.size(), file.dwSize);
}

void Soak::OpPut() {
    ModelDir &dir = Cwd();
    // The taken name skips the limit on entries, because a refused put adds none.
    bool bExisting = !dir.files.empty() && Chance(5);  // a name that is taken: refused
    if (dir.Entries() >= kEntriesPerDir && !bExisting) return;
    std::string name = bExisting ? std::next(dir.files.begin(), Rand(dir.files.size()))->first : NewName(dir, false);
    uint32_t dwSize;
    uint32_t nSizePick = Rand(100);
    // Of 100 picks, 5 are empty, 5 are 16, 32, 48 or 64 KiB exactly, 2 lie from 256 KiB to just
    // under 2 MiB, 68 are below 64 KiB and 20 below 256 KiB.
    if (nSizePick < 5) dwSize = 0;
    else if (nSizePick < 10) dwSize = 16384 * (1 + Rand(4));  // whole blocks
    else if (nSizePick < 12) dwSize = 256 * 1024 + Rand(1792 * 1024);
    else dwSize = Rand(nSizePick < 80 ? 65536 : 256 * 1024);
    if (TreeBytes(m_root) + dwSize > kVolumeBudget) return;
    uint32_t dwSeed = static_cast<uint32_t>(m_rng());
    std::vector<uint8_t> data = Content(dwSize, dwSeed);
    std::string path = Host() + "/" + name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    ArmFault();
    int nOk = QMX560_Download(nullptr, m_h, kTarget, path.c_str());
    ++g_figures.nPuts;
    // Kept in a variable because it decides between the two kinds of failure. A taken name refused
    // without a fault is expected; if a fault did fire, the failure is judged like any other.
    bool bFired = FaultFired();
    if (!nOk && bExisting && !bFired) {
        if (QMX560_GetError() != QMX560USB_ERR_INTERNAL) Fail("put of a taken name: error %d", QMX560_GetError());
        ++g_figures.nRefusals;
    } else {
        CheckFailure(nOk, "put", {QMX560USB_ERR_USB, QMX560USB_ERR_INTERNAL});
    }
    EndFault();
    std::remove(path.c_str());
    ModelFile file{dwSize, Checksum(data)};
    if (nOk) {
        if (bExisting) Fail("put over a taken name succeeded");
        g_figures.nBytesOut += dwSize;
        dir.files[name] = file;
        return;
    }
    // The model stays as it is; the comparison in Run then checks that the file already there kept
    // its name and size.
    if (bExisting) return;
    // Failed: the file is there whole or not at all.
    Listing listing = MustList();
    // Everything but the new name must be untouched. If the name is absent the model is already
    // right; if present, it must have the full size and the right contents before it enters the
    // model.
    Compare(listing, {name});
    int nIndex = FileIndex(listing, name);
    if (nIndex < 0) return;
    if (listing.files[static_cast<size_t>(nIndex)].dwFileSize != dwSize)
        Fail("a failed put left \"%s\" of %u bytes, not %u", name.c_str(),
             listing.files[static_cast<size_t>(nIndex)].dwFileSize, dwSize);
    GetAndCheck(name, file, true);
    dir.files[name] = file;
}

void Soak::OpGet() {
    ModelDir &dir = Cwd();
    if (dir.files.empty()) return;
    auto it = std::next(dir.files.begin(), Rand(dir.files.size()));
    GetAndCheck(it->first, it->second, false);
    // GetAndCheck returns with its fault perhaps still armed, so it is ended here.
    EndFault();
}

void Soak::OpMove() {
    ModelDir &dir = Cwd();
    if (dir.files.empty()) return;
    std::string from = std::next(dir.files.begin(), Rand(dir.files.size()))->first;
    std::string to = NewName(dir, false);
    // Listed before the fault is armed: the rename takes both the index and the record of the old
    // name from it.
    Listing listing = MustList();
    int nIndex = FileIndex(listing, from);
    if (nIndex < 0) Fail("no file \"%s\" to rename", from.c_str());
    ArmFault();
    int nOk = QMX560_Rename(m_h, kTarget, nIndex, to.c_str(), &listing.files[static_cast<size_t>(nIndex)]);
    CheckFailure(nOk, "mv", {QMX560USB_ERR_USB, QMX560USB_ERR_INTERNAL});
    EndFault();
    ModelFile file = dir.files[from];
    if (!nOk) {
        listing = MustList();
        Compare(listing, {from, to});
        bool bFrom = FileIndex(listing, from) >= 0, bTo = FileIndex(listing, to) >= 0;
        // Exactly one of the two names must exist. With only the old one the model stays; with
        // only the new one the rename took effect despite the error, and the model follows. The
        // size under the new name is checked by Run's comparison.
        if (bFrom == bTo) Fail("a failed mv left %s", bFrom ? "both names" : "neither name");
        if (bFrom) return;
    }
    dir.files.erase(from);
    dir.files[to] = file;
}

void Soak::OpRemove() {
    ModelDir &dir = Cwd();
    if (dir.files.empty()) return;
    std::string name = std::next(dir.files.begin(), Rand(dir.files.size()))->first;
    Listing listing = MustList();
    int nIndex = FileIndex(listing, name);
    if (nIndex < 0) Fail("no file \"%s\" to remove", name.c_str());
    ArmFault();
    int nOk = QMX560_Delete(nullptr, m_h, kTarget, nIndex, name.c_str());
    CheckFailure(nOk, "rm", {QMX560USB_ERR_USB, QMX560USB_ERR_INTERNAL});
    EndFault();
    if (!nOk) {
        listing = MustList();
        Compare(listing, {name});
        // Still listed means the removal did not happen. If it is gone, the failed call removed it
        // after all, and the model drops it too.
        if (FileIndex(listing, name) >= 0) return;
    }
    dir.files.erase(name);
}

void Soak::OpMakeDir() {
    ModelDir &dir = Cwd();
    bool bExisting = !dir.dirs.empty() && Chance(5);
    // Nothing is made inside a directory four levels down, which bounds the depth and with it the
    // length of a path and the walk back after a replug.
    if ((dir.Entries() >= kEntriesPerDir || m_cwd.size() >= 4) && !bExisting) return;
    std::string name = bExisting ? std::next(dir.dirs.begin(), Rand(dir.dirs.size()))->first : NewName(dir, true);
    ArmFault();
    int nOk = QMX560_MakeDirectory(m_h, kTarget, name.c_str());
    bool bFired = FaultFired();
    if (!nOk && bExisting && !bFired) {
        if (QMX560_GetError() != QMX560USB_ERR_INTERNAL) Fail("mkdir of a taken name: error %d", QMX560_GetError());
        ++g_figures.nRefusals;
    } else {
        CheckFailure(nOk, "mkdir", {QMX560USB_ERR_USB, QMX560USB_ERR_INTERNAL});
    }
    EndFault();
    if (bExisting) {
        if (nOk) Fail("mkdir of a taken name succeeded");
        return;
    }
    if (!nOk) {
        Listing listing = MustList();
        Compare(listing, {name});
        // A directory that exists after a failed call is taken into the model as an empty one,
        // just as after a success.
        if (DirEntry(listing, name) == nullptr) return;
    }
    dir.dirs[name] = std::make_unique<ModelDir>();
}

void Soak::OpRemoveDir() {
    ModelDir &dir = Cwd();
    if (dir.dirs.empty()) return;
    auto it = std::next(dir.dirs.begin(), Rand(dir.dirs.size()));
    std::string name = it->first;
    // Taken from the model, and it decides what to expect: an empty directory may go, a full one
    // must be refused with the internal error.
    bool bEmpty = it->second->Empty();
    Listing listing = MustList();
    const QMX560_ENTRY *lpEntry = DirEntry(listing, name);
    if (lpEntry == nullptr) Fail("no directory \"%s\" to remove", name.c_str());
    ArmFault();
    int nOk = QMX560_RemoveDirectory(m_h, kTarget, static_cast<int>(lpEntry->dwFirstCluster & 0xFFFF));
    bool bFired = FaultFired();
    if (!nOk && !bEmpty && !bFired) {
        if (QMX560_GetError() != QMX560USB_ERR_INTERNAL) Fail("rmdir of a full directory: error %d", QMX560_GetError());
        ++g_figures.nRefusals;
    } else {
        CheckFailure(nOk, "rmdir", {QMX560USB_ERR_USB, QMX560USB_ERR_INTERNAL});
    }
    EndFault();
    if (nOk && !bEmpty) Fail("rmdir of a directory that is not empty succeeded");
    if (!nOk) {
        // This assignment ends the life of lpEntry, which pointed into the old listing.
        listing = MustList();
        Compare(listing, {name});
        if (DirEntry(listing, name) != nullptr) return;
        // A directory with entries must still be there after a failure, fault or not. Only an
        // empty one may have vanished, and then the model drops it.
        if (!bEmpty) Fail("a refused rmdir removed \"%s\"", name.c_str());
    }
    dir.dirs.erase(name);
}

void Soak::OpChangeDir() {
    ModelDir &dir = Cwd();
    Listing listing = MustList();
    std::vector<std::string> target = m_cwd;
    int nCluster;
    // In a directory without subdirectories the way is up; otherwise up is taken in 35 of 100
    // cases. In a root without subdirectories there is nowhere to go.
    if (!m_cwd.empty() && (dir.dirs.empty() || Chance(35))) {
        // Up: to the root, or one level through "..".
        if (Chance(30)) {
            target.clear();
            nCluster = 0;
        } else {
            // Asks the player directly, because List drops the ".." record needed here. On a FAT
            // volume the ".." of a first-level directory holds cluster 0, the same number used
            // above for the root.
            QMX560_ENTRY parent[256], files[256];
            int nFiles = 256, nDirs = 256;
            if (!QMX560_RefreshEx(m_h, kTarget, nullptr, files, &nFiles, parent, &nDirs)) Fail("listing failed");
            nCluster = -1;
            for (int i = 0; i < nDirs; ++i)
                if (ShownName(parent[i]) == "..") nCluster = static_cast<int>(parent[i].dwFirstCluster & 0xFFFF);
            if (nCluster < 0) Fail("no \"..\" in %s", CwdText().c_str());
            target.pop_back();
        }
    } else {
        if (dir.dirs.empty()) return;
        std::string name = std::next(dir.dirs.begin(), Rand(dir.dirs.size()))->first;
        const QMX560_ENTRY *lpEntry = DirEntry(listing, name);
        if (lpEntry == nullptr) Fail("no directory \"%s\" to enter", name.c_str());
        nCluster = static_cast<int>(lpEntry->dwFirstCluster & 0xFFFF);
        target.push_back(name);
    }
    ArmFault();
    int nOk = QMX560_ChangeDirectory(m_h, kTarget, nCluster);
    CheckFailure(nOk, "cd", {QMX560USB_ERR_USB, QMX560USB_ERR_INTERNAL});
    // m_cwd still names the old directory here, so a replug inside EndFault walks back to that
    // one.
    EndFault();
    if (nOk) {
        m_cwd = target;
        return;
    }
    // Failed: the player is in the old directory or the new one; it says which.
    char szPath[1024] = {};
    if (!QMX560_GetCurrentDirectory(m_h, kTarget, szPath, sizeof szPath))
        Fail("the current directory cannot be read, error %d", QMX560_GetError());
    std::string now = szPath;
    std::vector<std::string> old = m_cwd;
    if (now == CwdText()) return;
    // Set for a moment so that CwdText spells out the target. If that does not match either, the
    // old value returns before the finding is printed.
    m_cwd = target;
    if (now != CwdText()) {
        m_cwd = old;
        Fail("after a failed cd the player is in %s", now.c_str());
    }
}

void Soak::OpFormat() {
    ArmFault();
    int nOk = QMX560_Format(nullptr, m_h, kTarget);
    CheckFailure(nOk, "format", {QMX560USB_ERR_USB, QMX560USB_ERR_INTERNAL});
    // A replug after the fault leaves the player in the root, where the check starts.
    std::vector<std::string> cwd = m_cwd;
    m_cwd.clear();
    EndFault();
    if (!nOk) {
        // Whole or not at all: the root is as it was, or empty.
        if (!QMX560_ChangeDirectory(m_h, kTarget, 0)) Fail("cd to the root failed, error %d", QMX560_GetError());
        Listing listing = MustList();
        // An empty root counts as formatted; if the model's root was empty too, the result is the
        // same. Anything left must be the whole old root, since Compare runs with m_cwd empty and
        // so looks at m_root.
        if (!listing.files.empty() || !listing.dirs.empty()) {
            Compare(listing);
            if (!QMX560_ChangeDirectory(m_h, kTarget, 0)) Fail("cd failed");
            // Back to where it was, one level at a time.
            for (const std::string &name : cwd) {
                Listing here = MustList();
                const QMX560_ENTRY *lpEntry = DirEntry(here, name);
                if (lpEntry == nullptr || !QMX560_ChangeDirectory(m_h, kTarget, static_cast<int>(lpEntry->dwFirstCluster & 0xFFFF)))
                    Fail("cannot return to %s", name.c_str());
                m_cwd.push_back(name);
            }
            return;
        }
    }
    // Reached after a success, and after a failure that left the root empty.
    m_root = ModelDir{};
    m_cwd.clear();
}

// An orderly unplug between operations, with the handle closed first and no fault armed. Plug
// opens the player again and RestoreCwd also checks that it starts in the root.
void Soak::OpUnplug() {
    Unplug();
    ++g_figures.nUnplugs;
    Plug();
    RestoreCwd();
}

bool Soak::Run(uint64_t nOps) {
    try {
        Start();
        for (m_nOp = 0; m_nOp < nOps; ++m_nOp) {
            // The numbers are upper bounds that add up: put gets 250 of 1000, get 200, mv 80, rm
            // 120, mkdir 80, rmdir 60, cd 170, format 5 and unplug 35. Format is rare because it
            // empties the tree the others work on.
            uint32_t nPick = Rand(1000);
            if (nPick < 250) m_op = "put", OpPut();
            else if (nPick < 450) m_op = "get", OpGet();
            else if (nPick < 530) m_op = "mv", OpMove();
            else if (nPick < 650) m_op = "rm", OpRemove();
            else if (nPick < 730) m_op = "mkdir", OpMakeDir();
            else if (nPick < 790) m_op = "rmdir", OpRemoveDir();
            else if (nPick < 960) m_op = "cd", OpChangeDir();
            else if (nPick < 965) m_op = "format", OpFormat();
            else m_op = "unplug", OpUnplug();
            // An operation that found nothing to do and returned early is counted as well.
            ++g_figures.nOps;
            ++g_figures.byOp[m_op];
            // The fault is over, so a finding in the check below is reported with fault "none".
            // The operation's name is counted before the suffix is added, which keeps byOp free of
            // "(check)" entries.
            m_nFaultKind = 0, m_nFaultAt = 0;
            // The current directory as the model has it, after every operation.
            m_op += " (check)";
            Compare(MustList());
            // Counts from 1: with 100 the first check follows operation 99 counted from 0. Zero or
            // less turns off the regular checks, but not the one at the end.
            if (m_nFsckEvery > 0 && (m_nOp + 1) % static_cast<uint64_t>(m_nFsckEvery) == 0) Fsck();
        }
        m_op = "end";
        Fsck();
        Stop();
        return true;
    } catch (const Finding &) {
        ++g_figures.nFindings;
        // This removes the scratch folder with the volume in it, so a finding is studied by
        // replaying it.
        Stop();
        return false;
    }
}

void PrintFigures(double dMinutes, uint64_t qwFirstSeed, uint64_t qwLastSeed) {
    std::printf("soak: %" PRIu64 " operations in %" PRIu64 " runs (seeds %" PRIu64 "..%" PRIu64 ") over %.1f minutes\n",
                g_figures.nOps, g_figures.nRounds, qwFirstSeed, qwLastSeed, dMinutes);
    std::printf("  by operation:");
    for (const auto &[op, n] : g_figures.byOp) std::printf(" %s %" PRIu64, op.c_str(), n);
    std::printf("\n  faults armed %" PRIu64 ", fired %" PRIu64 ":", g_figures.nFaultsArmed, g_figures.nFaultsFired);
    for (const auto &[kind, n] : g_figures.byFault) std::printf(" %s %" PRIu64, kind.c_str(), n);
    std::printf("\n  operations failed %" PRIu64 ", refusals expected and seen %" PRIu64 ", unplugs %" PRIu64 "\n",
                g_figures.nFailed, g_figures.nRefusals, g_figures.nUnplugs);
    std::printf("  gets checked %" PRIu64 " (%" PRIu64 " bytes), puts %" PRIu64 " (%" PRIu64 " bytes), fsck.fat runs %" PRIu64
                "\n  findings %" PRIu64 "\n",
                g_figures.nGets, g_figures.nBytesIn, g_figures.nPuts, g_figures.nBytesOut, g_figures.nFsck,
                g_figures.nFindings);
}

}  // namespace

int main(int argc, char **argv) {
    uint64_t qwSeed = 1, nOps = 0, nRound = 2000;
    double dMinutes = 0;
    int nFaultPercent = 20, nFsckEvery = 100;
    // The process number keeps soaks that run side by side out of each other's folder, which Start
    // and Stop delete.
    std::string dir = "/tmp/qmx560-soak-" + std::to_string(getpid());
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Steps i on to the option's value, so the loop does not take that value for an option.
        // Without one the program ends with status 2, as for a wrong option.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "soak: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--seed") qwSeed = std::strtoull(value(), nullptr, 0);
        else if (arg == "--ops") nOps = std::strtoull(value(), nullptr, 0);
        else if (arg == "--minutes") dMinutes = std::strtod(value(), nullptr);
        else if (arg == "--round") nRound = std::strtoull(value(), nullptr, 0);
        else if (arg == "--dir") dir = value();
        else if (arg == "--fault-percent") nFaultPercent = std::atoi(value());
        else if (arg == "--fsck-every") nFsckEvery = std::atoi(value());
        else if (arg == "--quiet") g_bQuiet = true;
        else {
            std::fprintf(stderr, "usage: soak [--seed N] (--ops N | --minutes M [--round N]) [--dir DIR] "
                                 "[--fault-percent P] [--fsck-every N] [--quiet]\n");
            return 2;
        }
    }
    // A bare call gets 500 operations. If both --ops and --minutes are given, --ops wins.
    if (nOps == 0 && dMinutes <= 0) nOps = 500;
    auto start = std::chrono::steady_clock::now();
    auto minutes = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60; };
    uint64_t qwRunSeed = qwSeed;
    bool bOk = true;
    if (nOps > 0) {
        ++g_figures.nRounds;
        bOk = Soak(qwSeed, dir, nFaultPercent, nFsckEvery).Run(nOps);
    } else {
        // The time is looked at only between runs, so the last one is finished and may pass the
        // limit. A finding does not stop the loop; it only makes the exit status 1.
        for (; minutes() < dMinutes; ++qwRunSeed) {
            ++g_figures.nRounds;
            bool bRun = Soak(qwRunSeed, dir, nFaultPercent, nFsckEvery).Run(nRound);
            bOk &= bRun;
            if (!g_bQuiet) {
                std::printf("seed %" PRIu64 ": %s, %" PRIu64 " operations so far, %.1f minutes\n", qwRunSeed,
                            bRun ? "clean" : "FINDING", g_figures.nOps, minutes());
                std::fflush(stdout);
            }
        }
        // The loop has already stepped past the last seed used: after seeds 5, 6 and 7 it stands
        // at 8.
        --qwRunSeed;
    }
    PrintFigures(minutes(), qwSeed, qwRunSeed);
    return bOk ? 0 : 1;
}
