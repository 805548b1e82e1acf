// session.h - one run of the qmx560 client against one player: opening it (and
// again, by its unique id, after it was lost), the listing of the current
// directory (kept in the listing cache, which the session alone keeps current:
// every change is told to it as one of a few events), paths resolved to files
// (index) and directories (cluster), walking into a path's directory and back,
// and the report of a library call that failed.
#pragma once

#include <string>
#include <vector>

#include "failure.h"
#include "listing_cache.h"
#include "names.h"
#include "players.h"
#include "qmx560usb.h"

namespace qmx560::cli {

struct Options {
    std::string strTarget = "M";
    std::string strSim;
    std::string strFirmware;
    std::string strTimeout;
    std::string strId;
    std::string strDevice;      // --device (or QMX560_DEVICE): which player
    std::string strProgram;     // how this run describes itself to a program it keeps a player from
    std::string strMountPoint;  // the folder a mount shows the player in
    bool bReadsOnly = false;    // the command changes nothing on the player
    bool bQuiet = false;
    bool bVerbose = false;  // failures name the library's error and codes too
};

// Starts the library. Its old-driver warning is shown only when a driver older than
// 6.00 answered: without any driver (no USB device accessible on Linux) it would
// only name a Windows driver.
void StartLibrary(bool bQuiet);
// The driver version the library probed (0 for none), kDriverUnknown where the
// library does not tell (the Windows DLL).
constexpr unsigned int kDriverUnknown = 0xFFFFFFFF;
unsigned int DriverVersion();

// After the library started with --sim DIR (or several folders, DIR:DIR2): what
// attaching the simulated players found. A path that is not a folder and a folder
// whose parent is missing are failures (exit 2, nothing is sent); a new player
// says so on standard error. A player in use or unplugged is told when it is
// chosen (Session::Open).
void CheckSimulatedPlayers();

// The text a user needs when no player opened: the library's error, and when no USB
// device was accessible at all, how to get access.
std::string NoPlayerText(const std::string &strLibraryText);

// The files of a directory that firmware below 1.3 can name: it sends a file's
// index as one byte.
constexpr int kOneByteIndexes = 256;

// What a name on the player resolved to.
struct Found {
    bool bDirectory = false;
    int nIndex = -1;           // files: the index
    int nCluster = 0;          // directories: the cluster
    QMX560_ENTRY entry{};
};

class Session {
public:
    explicit Session(const Options &options);
    ~Session();

    // Applies the global options and starts the library (which attaches the
    // simulated player of --sim), once.
    void Start();
    // Starts, then opens the player: the one --device names; without it the one
    // attached, or with several the first for a command that changes nothing (said
    // on standard error), and for any other a failure that lists them (exit 2).
    void Open();
    // Lets the player go before the run ends (a mount, once unmounted): closed, and a
    // simulated one detached, so its folder is free for other programs at once.
    // Nothing reaches the player afterwards.
    void Release();
    HQMX560 Handle() const { return m_h; }
    // The player was lost under this run (it went away, or a transfer to it failed
    // and what it is in the middle of is not known): its handle is closed, the
    // player left on the bus where it still is, and nothing reaches it until Reopen.
    void Lose();
    bool Lost() const { return m_bLost; }
    // Whether the player this run opened is on the bus now, by its unique id.
    bool Present() const;
    // Opens the player this run opened again, as Open does with --device naming its
    // unique id: a fresh open, its listings and the walks started over. False while
    // it is not there, or another program has it (a different player is never taken
    // in its place).
    bool Reopen();
    // The unique id of the player this run opened (0 before it opened one).
    unsigned int UniqueId() const { return m_dwUniqueId; }
    // After Start: every player the client can choose from.
    std::vector<PlayerSeen> Players() const;
    // The player Open takes of these (see Open); null: the library's open chooses,
    // none being there. Throws what Open throws when none can be chosen.
    const PlayerSeen *ChoosePlayer(const std::vector<PlayerSeen> &players) const;
    int Target() const { return m_nTarget; }
    bool Quiet() const { return m_options.bQuiet; }

    // The error state after a failed library call made while doing op, as a
    // Failure to throw: "WHAT: sentence" (and the library's codes with -v).
    Failure LibraryFailure(const std::string &strWhat, Op op = Op::Any) const;
    // Clears the sticky error state before a call.
    static void ClearError();

    // A fresh listing of the current directory (it also becomes the one kept). A
    // listing that came incomplete (slot packets that did not arrive) is a transfer
    // failure: nothing is decided from part of a directory.
    Listing List();
    // The current directory's listing as this run keeps it: read once, then kept
    // current by the changes made through the calls below; read afresh after a
    // change it cannot follow. Always complete.
    const Listing &CachedList();
    std::string CurrentDirectory();
    // The current directory as the walks of this session left it, without asking
    // the player (for what the client shows).
    const std::string &Here() const { return m_strHere; }
    // The firmware version the library speaks to the player as (--firmware, else the player's).
    unsigned int Firmware() const;
    bool HasDirectories() const;
    // Firmware 1.3 and later keep long names; older ones keep the short name the
    // library makes of a host name.
    bool HasLongNames() const;

    // Looks a plain name up in the current directory as the player matches it (see
    // MatchName: an entry's long name, or its short name where it has none). Throws
    // kExitNotFound when nothing or several records match, unless bMayBeMissing
    // (then returns false for nothing).
    bool Lookup(const std::string &strName, Found *lpFound, bool bMayBeMissing = false);
    // Before a file or directory strName is made, or an entry renamed to it, in the
    // current directory: throws NameRefusal's failure (exit 1) for a name the player
    // cannot hold (CannotHold), and a Failure of kind kExists when another entry keeps
    // strName as its short name, which the player refuses as a new name (and which
    // programs that match short names would take for that entry). strShown names it;
    // lpRenamed: the entry to be renamed, whose own short name does not count.
    void CheckNewName(const std::string &strName, const std::string &strShown, const Found *lpRenamed = nullptr);

    // Walks into the directory part of strPath (absolute from the root, else from the
    // directory the session started in) and returns the last component ("" when the
    // path names a directory itself, as "/", "." or "dir/").
    std::string EnterParent(const std::string &strPath);
    // Changes into one directory of the current one by name ("..", "." included).
    void EnterDirectory(const std::string &strName);
    void EnterRoot();
    // Returns to the directory the session started in, if a walk left it.
    void Restore();
    // Makes the current directory the one to restore to (cd).
    void KeepHere();

    // Firmware below 1.3 names a file by one byte of its index: from the 257th file
    // of a directory on, the byte would name another file. CheckReachable throws a
    // refusal (exit 3) for such a file before anything is asked of it; CheckIndexFree,
    // before a file is made in the current directory, where the directory holds 256
    // files already (the new one's index could not be told, nor the file reached).
    // strWhat names what was asked ("rm /a.mp3"), as a library failure does.
    void CheckReachable(const Found &found, const std::string &strWhat) const;
    void CheckIndexFree(const std::string &strWhat);

    // Changes to the current directory made here, each followed in its listing;
    // strShown names the entry in a failure. Throw Failure.
    void DeleteFile(const Found &found, const std::string &strShown);
    void MakeDirectory(const std::string &strName, const std::string &strShown);
    void RemoveDirectory(const Found &found, const std::string &strShown);
    // Renames entry found to strNewName, handing the player found's record back
    // (from firmware 1.3 it keeps the record's times); strWhat names what was done
    // in a failure.
    void Rename(const Found &found, const std::string &strNewName, const std::string &strWhat);

    // The changes to the current directory that others make with the library's
    // calls, told here once the call returned: what the listing kept of it and the
    // paths walked through it are then as the player holds them.
    // A download succeeded: the player named the new file nIndex. bExactTime: the
    // player dated it by this computer's clock as it stands now (else its time is
    // read with the next listing that is needed whole).
    void FileSent(int nIndex, const std::string &strName, unsigned int dwSize, bool bExactTime = true);
    // An entry was renamed, or handed back with another time (done or not): a
    // directory's new name may make a path name another one.
    void EntryRenamed(const Found &entry);
    // Anything else (a transfer that failed, a replacement, a delete of others'):
    // the listing is read afresh when next needed.
    void DirectoryChanged();

private:
    // The directory `cd` chose for this player and target, kept between runs in
    // $XDG_STATE_HOME/qmx560/cwd (as mtools keeps ~/.mcwd).
    std::string PlayerKey() const;
    std::string KeptDirectory() const;
    void KeepDirectory(const std::string &strPath) const;

    Options m_options;
    HQMX560 m_h = nullptr;
    bool m_bLost = false;  // m_h is closed: the player went away under this run
    unsigned int m_dwVendorId = 0, m_dwProductId = 0, m_dwUniqueId = 0;  // of the player opened
    int m_nTarget = 0;
    bool m_bMoved = false;
    bool m_bStarted = false;
    bool m_bReadOnly = false;  // a simulated player whose folder may not be written
    std::string m_strChosenFolder;  // the simulated player's folder
    unsigned int m_dwUserVendor = 0, m_dwUserProduct = 0;  // --id
    std::string m_strHome = "/";
    std::string m_strHere = "/";
    ListingCache m_cache;
    int m_nKey = ListingCache::kStartKey;  // the current directory's cluster, as the cache keys it
    // The current directory as the walks spelled it ("/a/b"), "" when not known: a
    // walk to where the session already is sends nothing.
    std::string m_strAt;
    void Moved(int nKey, const std::string &strAt);
    // The names of the current directory: the listing kept, vague entries and all
    // (see ListingCache), or a fresh one.
    const Listing &KnownList();
    // What a change leaves to be read afresh: the current directory's listing, and
    // with bPaths the walked path too (a directory made, removed or renamed).
    void Forget(bool bPaths);
    static std::vector<std::string> SplitPath(const std::string &strPath);
};

}  // namespace qmx560::cli
