// fat16_internal.h - what the parts of the FAT16 engine share and nothing outside
// sim/fat16/ sees: the engine's constants, reading and writing the image, the name
// helpers (fat16_names.cpp), the parsed form of a directory's entries, and the
// engine's internals with access to the volume's state (Fat16Volume::Impl: FAT and
// chains in fat16_fat.cpp, directories in fat16_dirs.cpp, the common start of every
// operation in fat16_volume.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/fat16/fat16_volume.h"
#include "sim/sim_bytes.h"

namespace qmx560::sim::fat16 {

constexpr uint32_t kMinClusters = 4085;   // fewer would make it FAT12
constexpr uint32_t kMaxClusters = 65524;  // more would make it FAT32
constexpr uint16_t kFatEnd = 0xFFFF;
constexpr uint32_t kMaxLongEntries = 20;  // 255 units
constexpr uint32_t kMaxLongUnits = 255;
constexpr uint32_t kMaxDirSlots = 65536;
constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrLabel = 0x08,
                  kAttrDir = 0x10, kAttrArchive = 0x20, kAttrLongName = 0x0F;
constexpr uint8_t kDeleted = 0xE5;

// Image I/O: whole reads and writes at an offset. Reads beyond the end of a shortened
// image give zeros.
bool ReadAt(int nFd, uint64_t qwOffset, void *pBuffer, size_t nLength);
bool WriteAt(int nFd, uint64_t qwOffset, const void *pBuffer, size_t nLength);

// --- names (fat16_names.cpp) ---------------------------------------------------------
inline bool IsLongEntry(const uint8_t *e) { return e[11] == kAttrLongName; }
std::u16string Fold(const std::u16string &s);
// NAME.EXT text of an entry's 11 name bytes, as UTF-16 units (one per byte).
std::u16string ShortText(const uint8_t *e);
bool IsForbiddenShortByte(uint8_t b);
bool IsForbiddenLongUnit(char16_t w);

// Cleans the 11 name bytes in place. With a long name present, what FAT forbids in a
// short name is mended (upper case, spaces dropped, forbidden bytes as "_"); without
// one, only upper-casing is mended and anything else refuses the name. A byte behind
// one from 0x81 on may be the trail byte of a double-byte character and is kept as it
// is, unless it is one that file-system checkers refuse in any place.
int NormalizeShortName(uint8_t abName[11], bool bHasLong);
// The long name carried by the long-name records in front of the short entry; empty
// when nRecords is 1. kFatInvalidName for a chain out of order or a bad name.
int ParseLongName(const uint8_t *pRecords, size_t nRecords, std::u16string *pName);
// Long-name entries (last part first) followed by the short entry.
std::vector<uint8_t> BuildRun(const std::u16string &sLong, const uint8_t abShort[32]);
// The 11 name bytes of a short name text NAME.EXT (base 1 to 8, extension 0 to 3
// bytes, the dot optional when there is no extension), not yet cleaned.
bool ParseShortText(const char *lpszText, uint8_t abName[11]);

// kGone: an entry deleted since the directory was parsed, kept in its place in the
// parsed list until the list is closed up (Fat16Dir).
enum class Kind { kFile, kDir, kDot, kLabel, kGone };

struct Item {
    uint32_t nSlot = 0;
    uint32_t nFirst = 0;
    uint8_t e[32] = {};
    std::u16string sLong;
    Kind kind = Kind::kFile;
    std::u16string sFoldedLong;   // the long name folded for comparisons; empty when none
    std::u16string sFoldedShort;  // the NAME.EXT text folded
    uint32_t Cluster() const { return GetLE16(e + 26); }  // FAT16: the high half (offset 20) is not a cluster
};

// The entries of a directory's used slots, with the long names of valid chains
// (sequence from 0x40|n down to 1, one checksum that matches the short entry).
std::vector<Item> ParseItems(const std::vector<uint8_t> &slots, uint32_t nUsed);
// The same entries without names, for walks that need none: their slots, kind and
// first cluster.
struct Span {
    uint32_t nFirst = 0, nSlot = 0;
    Kind kind = Kind::kFile;
    uint32_t dwCluster = 0;
};
std::vector<Span> ParseSpans(const std::vector<uint8_t> &slots, uint32_t nUsed);
void ToFileEntry(const Item &it, Fat16FileEntry *p);

// Counts by position, with the sum before a position and the search for the n-th
// counted position, each in O(log n) (a binary indexed tree).
class Counts {
public:
    void Assign(const std::vector<uint8_t> &ones);
    void Append(uint32_t nValue);
    void Add(size_t nPos, int nDelta);
    uint32_t Before(size_t nPos) const;
    // The position of the (n+1)-th count; Size() when there are not that many.
    size_t Find(uint32_t n) const;
    size_t Size() const { return m_tree.size(); }

private:
    std::vector<uint32_t> m_tree;  // 1-based in its arithmetic: node i at m_tree[i - 1]
};

// The short-name tails a directory's folded names carry (PREFIX~N.EXT, N of 1 to 6
// digits without a leading zero), by what stands before the tilde and by the
// extension: per pair the numbers taken, as runs of consecutive numbers, so that the
// lowest number not taken from a bound on is found in O(log n).
class Tails {
public:
    void Add(const std::u16string &sFolded) { Change(sFolded, +1); }
    void Remove(const std::u16string &sFolded) { Change(sFolded, -1); }
    void Clear() { m_keys.clear(); }
    // The lowest N from nFrom to nTo that no name sPrefix~N sSuffix holds; 0 when all are.
    uint32_t FirstFree(const std::u16string &sPrefix, const std::u16string &sSuffix, uint32_t nFrom, uint32_t nTo) const;

private:
    struct Taken {
        std::unordered_map<uint32_t, uint32_t> counts;  // names per number
        std::map<uint32_t, uint32_t> runs;              // first number of a run -> its last
    };
    void Change(const std::u16string &sFolded, int nDelta);
    // A prefix and an extension as one key: no folded name holds U+FFFF (long names end
    // at it, short names are bytes).
    static std::u16string Key(const std::u16string &sPrefix, const std::u16string &sSuffix) {
        return sPrefix + u'\uFFFF' + sSuffix;
    }
    std::unordered_map<std::u16string, Taken> m_keys;
};

}  // namespace qmx560::sim::fat16

namespace qmx560::sim {

// A directory as the engine holds it: its slots as they are meant to be, the sectors
// changed with what the image holds of them, and its entries parsed.
//
// The parsed entries follow every change the engine makes: a deletion leaves its
// entry as a gap (kGone) in place, a new entry takes a gap beside its place or is
// put in; Items() closes the gaps up. What no rule keeps (a rename, a swap, an
// entry that could join a long-name entry in front of it) makes them again from the
// slots (Touch). Beside them: the count of files by position, for the n-th file
// and for the files in front of a slot; and the name index with the short-name
// tails taken, for new names.
struct Fat16Dir {
    using Item = fat16::Item;
    uint32_t dwCluster = 0;
    std::vector<uint32_t> clusters;  // empty for the root
    std::vector<uint8_t> slots;
    // The sectors written through Change() since they last went to the image, each
    // with what the image holds of it; every other sector is as on the image.
    std::map<uint32_t, std::array<uint8_t, kFatSectorSize>> changed;
    uint32_t nUsed = 0;              // slots before the first 0x00
    mutable uint32_t nFree = 0;      // no free slot before this one
    std::vector<Item> items;         // in slot order, gaps included
    uint32_t nGone = 0;              // gaps among them
    fat16::Counts files;             // per position in items: 1 for a file
    bool bItems = false;
    // The folded long names and short texts of its files and directories, counted,
    // and the tails they carry.
    std::unordered_map<std::u16string, uint32_t> names;
    fat16::Tails tails;
    bool bNames = false;

    uint32_t Count() const { return static_cast<uint32_t>(slots.size() / kFatSlotSize); }
    const uint8_t *Slot(uint32_t n) const { return slots.data() + size_t{n} * kFatSlotSize; }
    // Slots n to n + nCount - 1 for writing: their sectors go to the image at the next
    // FlushDir (where they differ from what it holds).
    uint8_t *Change(uint32_t n, uint32_t nCount = 1);
    // The slots changed in a way the parsed entries do not follow: they are made again.
    void Touch() {
        bItems = false;
        bNames = false;
        nFree = 0;
    }
    // The entries without gaps.
    const std::vector<Item> &Items();
    // File nIndex (see the index rule), or null; the files in front of slot nSlot.
    const Item *NthFile(uint32_t nIndex);
    uint32_t FilesBefore(uint32_t nSlot);
    // Entry it's slots marked deleted, and the entry made a gap.
    void Delete(const Item &it);
    // The entries that a run written at nStart holds, taken into the parsed list.
    void Insert(uint32_t nStart, std::vector<Item> added);
    const std::unordered_map<std::u16string, uint32_t> &Names();
    // Entry it's names out of the name index and back (while another name is found
    // for it), where the index is kept.
    void SetNamesAside(const Item &it) {
        if (bNames) RemoveNames(it);
    }
    void TakeNamesBack(const Item &it) {
        if (bNames) AddNames(it);
    }

private:
    void Parse();
    void AddNames(const Item &it);
    void RemoveNames(const Item &it);
};

// Where a directory sits in the tree: its parent and its slot run in the parent.
struct Fat16Found {
    uint32_t dwParent = 0;
    std::vector<uint8_t> run;  // its long-name entries and short entry in the parent
};

struct Fat16Volume::Cache {
    std::unordered_map<uint32_t, Fat16Dir> dirs;  // by first cluster, 0 the root
    bool bTree = false;                            // tree holds every reachable directory
    std::unordered_map<uint32_t, Fat16Found> tree;
    // Per cluster, how many entries' chains hold it (2 for two or more), over the
    // files and directories of every directory reachable from the root. Empty until
    // a read needs it; dropped by every change of the FAT and by every command that
    // changes the volume, so that it always tells the state the next read sees.
    std::vector<uint8_t> uses;
};

// The engine's internals, with access to the volume's state.
struct Fat16Volume::Impl {
    using Item = fat16::Item;
    using Kind = fat16::Kind;
    using Dir = Fat16Dir;
    using Found = Fat16Found;

    static uint64_t ClusterOffset(const Fat16Volume &v, uint32_t c) {
        return (uint64_t{v.m_geo.dwFirstDataSector} + uint64_t{c - 2} * v.m_geo.dwSectorsPerCluster) * kFatSectorSize;
    }
    static bool ValidCluster(const Fat16Volume &v, uint32_t c) { return c >= 2 && c < v.m_geo.dwClusterCount + 2; }
    static uint64_t FatOffset(const Fat16Volume &v, uint32_t nCopy) {
        return (uint64_t{v.m_geo.dwReservedSectors} + uint64_t{nCopy} * v.m_geo.dwFatSectors) * kFatSectorSize;
    }
    static uint64_t RootOffset(const Fat16Volume &v) { return FatOffset(v, v.m_geo.dwFatCount); }

    // --- layout and FAT (fat16_fat.cpp) ---
    static bool ComputeGeometry(uint32_t dwSectors, Fat16Geometry *g);
    // Reads the boot sector again and forgets the directories read and FAT 1, which
    // ReadFat reads when an operation first needs it.
    static int Load(Fat16Volume &v);
    // FAT 1 and the count of free clusters, read from the image once after each Load.
    static int ReadFat(Fat16Volume &v);
    // The image's modification time and size now; Restamp() takes them as the state
    // the engine left, Load() as the state it found.
    static Stamp StampNow(const Fat16Volume &v);
    // Whether the image's time s is so recent that a write by another tool might
    // leave it as it is.
    static bool WrittenLately(const Stamp &s);
    // The engine marks the modification time it leaves (its digits below the
    // microsecond), so that another tool's write within the same clock tick, which
    // leaves the time of the tick, still shows as a change.
    static void Restamp(Fat16Volume &v);
    // Called before anything changes the image: tells the owner, the first time.
    static void Changing(Fat16Volume &v) {
        if (v.m_beforeChange) std::exchange(v.m_beforeChange, nullptr)();
    }
    static uint16_t Fat(const Fat16Volume &v, uint32_t c) { return GetLE16(v.m_abFat.data() + 2 * size_t{c}); }
    static void SetFat(Fat16Volume &v, uint32_t c, uint16_t w);
    // Writes the FAT sectors that changed: to FAT 1, then to every further copy.
    static int FlushFat(Fat16Volume &v);
    // A free cluster, marked as the end of a chain and linked behind dwPrev (0: none).
    // With bZero its bytes on the image are zeroed first. In memory only: FlushFat.
    static int Allocate(Fat16Volume &v, uint32_t dwPrev, bool bZero, uint32_t *pc);
    // Frees a chain; stops at the first entry that is not a valid link.
    static void FreeChain(Fat16Volume &v, uint32_t c);
    // The chain from c, bounded; kFatInvalidFat when it leaves the volume or loops.
    static int Chain(const Fat16Volume &v, uint32_t c, std::vector<uint32_t> *p);
    // Whether a file of dwSize bytes whose chain starts at c can be read as its own:
    // the chain, walked once to its end mark, stays on the volume, holds no free,
    // reserved or bad cluster, reaches no cluster twice and none that another
    // entry's chain holds too (uses, see Cache), and holds the whole size. An empty
    // file without a chain is sound. kFatInvalidFat otherwise. One bitmap over the
    // volume's clusters: O(clusters of the chain + clusters / 8).
    static int FileChain(const Fat16Volume &v, uint32_t c, uint32_t dwSize, const std::vector<uint8_t> &uses);
    static void DropUses(Fat16Volume &v) {
        if (v.m_cache) v.m_cache->uses.clear();
    }

    // --- directories (fat16_dirs.cpp) ---
    // The directory dwDir as held, read from the image the first time.
    static int LoadDir(Fat16Volume &v, uint32_t dwDir, Dir **pd);
    // Writes the directory sectors that changed: those where an entry was deleted
    // first (last one first), then the others in order.
    static int FlushDir(Fat16Volume &v, Dir *d);
    // Where a run of nCount slots would go: free slots (0xE5, or anything from the
    // first 0x00 on). *pnExtend receives the clusters the directory must grow by.
    static int FindRun(const Fat16Volume &v, const Dir &d, uint32_t nCount, uint32_t *pnStart, uint32_t *pnExtend);
    // Grows a subdirectory by zeroed clusters; each reaches the FAT before the link to it.
    static int Extend(Fat16Volume &v, Dir *d, uint32_t nClusters);
    // Writes a run at nStart in memory; a slot left behind it in the unused part is
    // cleared, so that no leftover there becomes visible.
    static void PlaceRun(Dir *d, uint32_t nStart, const std::vector<uint8_t> &run);
    // Marks slots nFrom to nTo deleted, whatever they hold; the entries are made again.
    static void MarkDeleted(Dir *d, uint32_t nFrom, uint32_t nTo);
    // The name a new or renamed entry gets: its long name checked, its short name
    // cleaned, clashes refused, a colliding short name given a numeric tail. pSelf
    // names the entry being renamed, which clashes with nothing; its directory's
    // entries are gone through once. A new entry (pSelf null) is looked up in the
    // directory's name index and tails instead.
    static int ResolveName(Dir &d, const Item *pSelf, uint8_t abShort[11], std::u16string &sLong);
    // New name records for an existing entry. Its attribute, first cluster and size
    // stay its own whatever the records say; with bListedTimes the creation, last
    // access and write times come from the records' short entry (the newer rename
    // commands carry the entry the host listed), else they stay too.
    static int RenameItem(Fat16Volume &v, Dir *d, const Item &self, const uint8_t *pRecords, size_t nRecords,
                          bool bListedTimes);
    // RenameFile and RenameFileShort: file nIndex of dwDir.
    static int RenameNthFile(Fat16Volume &v, uint32_t dwDir, uint32_t nIndex, const uint8_t *pRecords,
                             size_t nRecords, bool bListedTimes);
    // Every directory reachable from the root, by first cluster (built once, kept up
    // to date by the commands that change directories).
    static int Tree(Fat16Volume &v, std::unordered_map<uint32_t, Found> **ppTree);
    // The uses of every cluster (Cache::uses), made when missing: each entry's chain
    // walked once, and a walk that meets a cluster already held twice stops there
    // (what follows it is held twice already), so O(clusters + entries).
    static int Uses(Fat16Volume &v, const std::vector<uint8_t> **ppUses);
    static int LocateItem(Fat16Volume &v, uint32_t dwCluster, Dir **ppParent, const Item **ppSelf);
    static int CreateWith(Fat16Volume &v, uint32_t dwDir, const std::u16string &sLongIn, const uint8_t abEntryIn[32],
                          uint32_t dwSize, uint32_t *pnIndex);

    // --- the common frame of operations (fat16_volume.cpp) ---
    // Start of every operation: the image read again when another tool changed it;
    // for one that changes the volume, a file being written is finished first and a
    // read stream ends. FAT 1 is read unless bFat is false: an operation on the root
    // directory alone (listing it, where it is) does without.
    static int Begin(Fat16Volume &v, bool bChanges, bool bFat = true);
    // The file being written: its data, its chain and then its entry to the image.
    static int CommitWrite(Fat16Volume &v);
    // The staged file data to the image; when that fails the file holds only what
    // came before it.
    static int FlushStage(Fat16Volume &v);
    struct Done;
};

}  // namespace qmx560::sim
