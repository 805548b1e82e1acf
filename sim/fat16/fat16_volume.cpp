// fat16_volume.cpp - the volume's public operations (see fat16_volume.h): open,
// format and wipe, the geometry and free space, listings and the directory tree,
// file creation and the data streams, delete, rename and swap, subdirectories, and
// the raw sector views of the volume and of the whole medium.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <unordered_map>

#include "sim/fat16/fat16_internal.h"
#include "sim/sim_bytes.h"

namespace qmx560::sim {

using namespace fat16;

namespace {

// A limit on memory, not on the file: WriteData flushes before a chunk would take the stage past
// it.
constexpr size_t kStageBytes = 256 * 1024;  // file data gathered for one write

// Writes the three CHS bytes of a partition entry for 255 heads and 63 sectors per track. The top
// two bits of the 10-bit cylinder share a byte with the sector, which counts from 1. Sector 16065
// (255 * 63) gives cylinder 1, head 0, sector 1, stored as 00 01 01.
void PutChs(uint8_t *p, uint32_t dwLba) {
    uint32_t c = dwLba / (255 * 63), h = (dwLba / 63) % 255, s = dwLba % 63 + 1;
    // From sector 16450560 (1024 * 16065) on, the cylinder no longer fits in 10 bits, so the
    // largest address stands in for it, stored as FE FF FF.
    if (c > 1023) c = 1023, h = 254, s = 63;
    p[0] = static_cast<uint8_t>(h);
    p[1] = static_cast<uint8_t>(s | ((c >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(c);
}

}  // namespace

// Entry step of the operations that need the volume's state: it brings the held state in line with
// the image before anything is looked up. The order matters: staged data goes out first, then the
// stamp is checked, and the FAT is read after that because Load may have replaced what is held.
// With bChanges, the read stream closes and an open write is committed, so a changing operation
// never runs beside a stream.
int Fat16Volume::Impl::Begin(Fat16Volume &v, bool bChanges, bool bFat) {
    if (int n = FlushStage(v)) return n;
    // WriteData altered the image itself, so its stamp no longer matches m_stamp. Without this
    // branch the difference would look like a change from outside and force a Load in the middle
    // of the file being written.
    if (v.m_bOwnWrites && v.m_bFormatted && v.m_cache) {
        Restamp(v);  // the data of the file being written changed the image
    } else if (!v.m_bFormatted || !v.m_cache || !(StampNow(v) == v.m_stamp)) {
        if (int n = Load(v)) return n;
    }
    if (bFat || bChanges) {
        if (int n = ReadFat(v)) return n;
    }
    v.m_bOwnWrites = false;
    if (bChanges) {
        Changing(v);
        DropUses(v);
        v.m_read.bOpen = false;
        if (v.m_write.bOpen) {
            const int n = CommitWrite(v);
            // Taken even when the commit failed, because part of it may have reached the image.
            Restamp(v);
            if (n != kFatOk) return n;
        }
    }
    return kFatOk;
}

// Writes the staged bytes to the image. The stage is emptied on failure too, so the same data is
// not tried again. dwWritten then falls back to where the stage began, and the file's size counts
// just the bytes known to be on the image.
int Fat16Volume::Impl::FlushStage(Fat16Volume &v) {
    if (v.m_abStage.empty()) return kFatOk;
    const bool bOk = WriteAt(v.m_nFd, v.m_qwStageAt, v.m_abStage.data(), v.m_abStage.size());
    if (!bOk && v.m_write.bOpen) v.m_write.dwWritten = v.m_dwStageFrom;
    v.m_abStage.clear();
    return bOk ? kFatOk : kFatInternal;
}

// Closes the open write and puts its first cluster and size into the entry. A failed flush of the
// stage does not stop it: the entry is still written with the reduced size, and the flush's code
// is returned at the end.
int Fat16Volume::Impl::CommitWrite(Fat16Volume &v) {
    const int nStaged = FlushStage(v);
    // Must come after FlushStage, which corrects dwWritten on failure just while the write is
    // open.
    v.m_write.bOpen = false;
    Dir *d = nullptr;
    if (int n = LoadDir(v, v.m_write.dwDir, &d)) return n;
    if (v.m_write.nSlot >= d->Count()) return kFatInternal;
    uint8_t *e = d->Change(v.m_write.nSlot);
    DropUses(v);  // the new entry holds its chain from now on
    // The high half of the cluster is 0 here, as FAT16 cluster numbers fit in 16 bits.
    PutLE16(e + 20, v.m_write.dwFirst >> 16);
    PutLE16(e + 26, v.m_write.dwFirst & 0xFFFF);
    PutLE32(e + 28, v.m_write.dwWritten);
    // Items are parsed in slot order, so a binary search finds the entry. Its name has not
    // changed, so patching the 32 raw bytes in the parsed item is enough.
    auto it = std::lower_bound(d->items.begin(), d->items.end(), v.m_write.nSlot,
                               [](const Item &item, uint32_t n) { return item.nSlot < n; });
    if (d->bItems && it != d->items.end() && it->nSlot == v.m_write.nSlot) std::memcpy(it->e, e, kFatSlotSize);
    else d->Touch();
    // The data is on the image: its chain, then its entry.
    if (int n = FlushFat(v)) return n;
    // The chain is written before the entry that points to it. An interruption in between leaves
    // clusters that Check can reclaim, not an entry whose clusters count as free.
    if (int n = FlushDir(v, d)) return n;
    return nStaged;
}

// Ends an operation that wrote: the image as left is the image as held.
struct Fat16Volume::Impl::Done {
    // The destructor runs on each way out after Begin, error returns included, and after the
    // return expression has been evaluated. A flush inside the return statement is therefore
    // covered by the stamp.
    Fat16Volume &v;
    ~Done() { Restamp(v); }
};

// --- open, format, wipe ------------------------------------------------------------

Fat16Volume::Fat16Volume(int nFd, std::string sPath, uint64_t qwImageBytes, std::string sLabel)
    : m_nFd(nFd), m_sPath(std::move(sPath)), m_qwImageBytes(qwImageBytes), m_sLabel(std::move(sLabel)) {}

// Just closes the descriptor. Staged data and the entry of an open write are not written here, so
// EndWrite has to come before.
Fat16Volume::~Fat16Volume() {
    if (m_nFd >= 0) close(m_nFd);
}

// Opens an image, or creates and formats one when the file is missing or empty and bReadOnly is
// off. Returns null on failure, with the code in *pnCode when that pointer is given.
std::unique_ptr<Fat16Volume> Fat16Volume::Open(const std::string &sPath, uint64_t qwSizeBytes, const char *lpszLabel,
                                               int *pnCode, bool bReadOnly, std::function<void()> beforeChange) {
    auto fail = [&](int n) {
        if (pnCode) *pnCode = n;
        return std::unique_ptr<Fat16Volume>();
    };
    std::string sLabel;
    // The label follows the short-name rules except that a dot stays: "my.disk*1" becomes
    // "MY.DISK_1" and is then padded to 11 bytes. Longer text is cut at 11.
    for (const char *p = lpszLabel ? lpszLabel : "NO NAME"; *p && sLabel.size() < 11; ++p) {
        const unsigned char b = static_cast<unsigned char>(*p);
        sLabel.push_back(static_cast<char>(b >= 'a' && b <= 'z' ? b - 0x20 : (IsForbiddenShortByte(b) && b != '.' ? '_' : b)));
    }
    sLabel.resize(11, ' ');
    bool bNew = false;
    int nFd = open(sPath.c_str(), (bReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (nFd < 0 && errno == ENOENT && !bReadOnly) {
        // O_EXCL makes this fail if the file has appeared since the first open. bNew therefore
        // means that this call created the file, and the unlink on the error paths below cannot
        // remove somebody else's.
        nFd = open(sPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bNew = true;
    }
    if (nFd < 0) return fail(kFatInternal);
    struct stat st;
    if (fstat(nFd, &st) != 0) {
        close(nFd);
        return fail(kFatInternal);
    }
    uint64_t qwBytes = static_cast<uint64_t>(st.st_size);
    if (!bReadOnly && (bNew || qwBytes == 0)) {
        // Rounded down to whole sectors: 1000000 bytes become 1953 sectors, 999936 bytes.
        qwBytes = qwSizeBytes / kFatSectorSize * kFatSectorSize;
        Fat16Geometry g;
        // The sector count must fit in 32 bits before the cast. The geometry is tried before the
        // file is resized, so a size that FAT16 cannot hold leaves an existing empty file as it
        // was.
        if (qwBytes / kFatSectorSize > 0xFFFFFFFFull || !Impl::ComputeGeometry(static_cast<uint32_t>(qwBytes / kFatSectorSize), &g)) {
            close(nFd);
            if (bNew) unlink(sPath.c_str());
            return fail(kFatInvalidParam);
        }
        // The exchange leaves beforeChange empty, so the volume built below gets no callback and
        // this one is not called again for the format.
        if (beforeChange) std::exchange(beforeChange, nullptr)();
        if (ftruncate(nFd, static_cast<off_t>(qwBytes)) != 0) {
            close(nFd);
            if (bNew) unlink(sPath.c_str());
            return fail(kFatInternal);
        }
        // From here on bNew means "needs formatting", which also holds for a file that existed but
        // was empty.
        bNew = true;
    }
    // The volume owns nFd from here on: the failure returns below close it through the destructor.
    std::unique_ptr<Fat16Volume> v(new Fat16Volume(nFd, sPath, qwBytes / kFatSectorSize * kFatSectorSize, sLabel));
    v->m_beforeChange = std::move(beforeChange);
    // On an existing image just kFatInternal fails the open. With another code from Load the
    // volume is still returned, not formatted, so that Format can be called on it.
    if (bNew) {
        if (int n = v->Format()) return fail(n);
    } else if (int n = Impl::Load(*v); n == kFatInternal) {
        return fail(n);
    }
    if (pnCode) *pnCode = kFatOk;
    return v;
}

// Lays a new file system over the whole image, with the geometry computed from the file's present
// size. Open streams and staged data are dropped, not committed. m_bFormatted stays false until
// the final Load, so after a failure part way the next Begin loads the image again.
int Fat16Volume::Format() {
    Impl::Changing(*this);
    m_write.bOpen = m_read.bOpen = false;
    m_abStage.clear();
    // The old root directory goes first: from then on an interruption leaves lost
    // clusters at most, which the next check reclaims.
    if (m_bFormatted || Impl::Load(*this) == kFatOk) {
        // Uses the old geometry in m_geo, which is why Load is tried first: the new layout may put
        // its root directory at another offset.
        const std::vector<uint8_t> root(size_t{m_geo.dwRootSectors} * kFatSectorSize, 0);
        if (!WriteAt(m_nFd, Impl::RootOffset(*this), root.data(), root.size())) return kFatInternal;
    }
    m_bFormatted = false;
    m_cache.reset();
    struct stat st;
    // The file may have been resized since it was opened; an empty one keeps the size known so
    // far.
    if (fstat(m_nFd, &st) == 0 && st.st_size > 0)
        m_qwImageBytes = static_cast<uint64_t>(st.st_size) / kFatSectorSize * kFatSectorSize;
    if (m_qwImageBytes / kFatSectorSize > 0xFFFFFFFFull) return kFatInvalidParam;
    Fat16Geometry g;
    if (!Impl::ComputeGeometry(ImageSectors(), &g)) return kFatInvalidParam;
    const uint32_t dwVolumeId = static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(getpid() << 16);

    uint8_t b[512] = {};
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    std::memcpy(b + 3, "QMX560  ", 8);
    PutLE16(b + 11, kFatSectorSize);
    b[13] = static_cast<uint8_t>(g.dwSectorsPerCluster);
    PutLE16(b + 14, g.dwReservedSectors);
    b[16] = static_cast<uint8_t>(g.dwFatCount);
    PutLE16(b + 17, g.dwRootEntries);
    // One of the two total fields is filled and the other stays 0: 65535 sectors go into the
    // 16-bit field at 19, 65536 into the 32-bit one at 32.
    if (g.dwTotalSectors < 0x10000)
        PutLE16(b + 19, g.dwTotalSectors);
    else
        PutLE32(b + 32, g.dwTotalSectors);
    // The same byte starts the FATs (abHead below), and Check rebuilds FAT entry 0 from it.
    b[21] = 0xF8;
    PutLE16(b + 22, g.dwFatSectors);
    // The same 63 sectors and 255 heads that PutChs uses for the partition entry.
    PutLE16(b + 24, 63);
    PutLE16(b + 26, 255);
    // Must agree with the start that ReadMediumSector gives in the partition entry.
    PutLE32(b + 28, kFatMediumVolumeStart);
    b[36] = 0x80;
    b[38] = 0x29;
    PutLE32(b + 39, dwVolumeId);
    std::memcpy(b + 43, m_sLabel.data(), 11);
    std::memcpy(b + 54, "FAT16   ", 8);
    // Not a system disk: the boot code waits for a key and reboots.
    static const uint8_t abCode[] = {0x31, 0xC0, 0xCD, 0x16, 0xCD, 0x19, 0xEB, 0xFE};
    std::memcpy(b + 62, abCode, sizeof abCode);
    b[510] = 0x55, b[511] = 0xAA;

    // Root directory and FATs cleared (the root first), then the two reserved FAT
    // entries, the label entry and the boot sector.
    const uint32_t dwSystem = g.dwFirstDataSector - g.dwReservedSectors;
    const uint64_t qwSystem = uint64_t{dwSystem} * kFatSectorSize;
    // Each FAT's two reserved entries go with the zeros in the same write, so that no
    // moment leaves a FAT without them.
    static const uint8_t abHead[4] = {0xF8, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> chunk(64 * 1024);
    // Runs from the end of the area to its start, which is what clears the root first, as it lies
    // behind the FATs. With 150 KiB the writes are 64 KiB at 86 KiB, 64 KiB at 22 KiB and 22 KiB
    // at 0, counted from the first FAT.
    for (uint64_t qw = qwSystem; qw > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), qw));
        qw -= n;
        std::fill(chunk.begin(), chunk.end(), 0);
        for (uint32_t nCopy = 0; nCopy < g.dwFatCount; ++nCopy) {
            const uint64_t qwHead = uint64_t{nCopy} * g.dwFatSectors * kFatSectorSize;
            // Chunks and FAT copies both start on sector borders, so the four head bytes lie
            // wholly inside one chunk and are never split between two.
            if (qwHead >= qw && qwHead + sizeof abHead <= qw + n) std::memcpy(chunk.data() + (qwHead - qw), abHead, sizeof abHead);
        }
        if (!WriteAt(m_nFd, uint64_t{g.dwReservedSectors} * kFatSectorSize + qw, chunk.data(), n)) return kFatInternal;
    }
    uint8_t abLabel[32] = {};
    std::memcpy(abLabel, m_sLabel.data(), 11);
    abLabel[11] = kAttrLabel | kAttrArchive;
    const time_t t = time(nullptr);
    struct tm tmNow;
    localtime_r(&t, &tmNow);
    // FAT time counts seconds in steps of two: 13:45:30 is 13 << 11 | 45 << 5 | 15 = 0x6DAF. In
    // the date below, years count from 1980, while tm_year counts from 1900.
    PutLE16(abLabel + 22, static_cast<uint32_t>((tmNow.tm_hour << 11) | (tmNow.tm_min << 5) | (tmNow.tm_sec / 2)));
    PutLE16(abLabel + 24, static_cast<uint32_t>((((tmNow.tm_year - 80) & 0x7F) << 9) | ((tmNow.tm_mon + 1) << 5) | tmNow.tm_mday));
    if (!WriteAt(m_nFd, uint64_t{g.dwReservedSectors + g.dwFatCount * g.dwFatSectors} * kFatSectorSize, abLabel, 32))
        return kFatInternal;
    // The boot sector goes last, when the FATs, the root and the label it describes have been
    // written.
    if (!WriteAt(m_nFd, 0, b, sizeof b)) return kFatInternal;
    // EINVAL means that the descriptor does not support syncing, which is no failure of the
    // format.
    if (fsync(m_nFd) != 0 && errno != EINVAL) return kFatInternal;
    return Impl::Load(*this);  // takes the image's stamp
}

// Leaves an image of the same size that reads as zeros, without a file system. Open streams are
// dropped, not committed.
int Fat16Volume::Wipe() {
    Impl::Changing(*this);
    m_write.bOpen = m_read.bOpen = false;
    m_abStage.clear();
    m_bFormatted = false;
    m_cache.reset();
    // Cutting to 0 discards the contents, and growing again gives zero bytes without writing them.
    if (ftruncate(m_nFd, 0) != 0 || ftruncate(m_nFd, static_cast<off_t>(m_qwImageBytes)) != 0) return kFatInternal;
    return kFatOk;
}

int Fat16Volume::Geometry(Fat16Geometry *pGeometry) {
    if (int n = Impl::Begin(*this, false, false)) return n;
    if (pGeometry) *pGeometry = m_geo;
    return kFatOk;
}

// Tries to answer without reading the FAT, which is why Begin is called with bFat false. The count
// from TellFreeClusters is used while the FAT is unread.
int Fat16Volume::FreeBytes(uint64_t *pqwFree) {
    if (int n = Impl::Begin(*this, false, false)) return n;
    uint32_t nFree = 0;
    if (!KnownFreeClusters(&nFree)) {  // the image was read again, or no count was told
        if (int n = Impl::ReadFat(*this)) return n;
        nFree = m_nFreeClusters;
    }
    if (pqwFree) *pqwFree = uint64_t{nFree} * m_geo.dwBytesPerCluster;
    return kFatOk;
}

// Takes a free count the caller already knows, to spare FreeBytes a read of the FAT. It is ignored
// when the volume is not formatted, when the FAT has been read and gives its own count, or when it
// exceeds the number of clusters.
void Fat16Volume::TellFreeClusters(uint32_t nFree) {
    if (!m_bFormatted || m_bFatRead || nFree > m_geo.dwClusterCount) return;
    m_bFreeTold = true;
    m_nFreeTold = nFree;
}

// A count from the FAT takes precedence over a told one. On false, *pnFree is left alone.
bool Fat16Volume::KnownFreeClusters(uint32_t *pnFree) const {
    if (!m_bFormatted || (!m_bFatRead && !m_bFreeTold)) return false;
    *pnFree = m_bFatRead ? m_nFreeClusters : m_nFreeTold;
    return true;
}

// --- directories -------------------------------------------------------------------

int Fat16Volume::ReadSlots(uint32_t dwDir, std::vector<uint8_t> *pSlots) {
    // A subdirectory is a cluster chain and needs the FAT; the root (dwDir 0) has a fixed area and
    // does without it.
    if (int n = Impl::Begin(*this, false, dwDir != 0)) return n;
    Impl::Dir *d = nullptr;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    if (pSlots) pSlots->assign(d->slots.begin(), d->slots.begin() + size_t{d->nUsed} * kFatSlotSize);
    return kFatOk;
}

// Lists the items of kind kFile, so labels, subdirectories and the dot entries are left out. The
// caller's list is cleared after the directory has loaded, so an error leaves it unchanged.
int Fat16Volume::ListFiles(uint32_t dwDir, std::vector<Fat16FileEntry> *pFiles) {
    if (int n = Impl::Begin(*this, false, dwDir != 0)) return n;
    Impl::Dir *d = nullptr;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    if (!pFiles) return kFatOk;
    pFiles->clear();
    for (const Item &it : d->Items()) {
        if (it.kind != Kind::kFile) continue;
        pFiles->emplace_back();
        ToFileEntry(it, &pFiles->back());
    }
    return kFatOk;
}

int Fat16Volume::ListDirectories(uint32_t dwDir, std::vector<Fat16DirEntry> *pDirs) {
    if (int n = Impl::Begin(*this, false, dwDir != 0)) return n;
    Impl::Dir *d = nullptr;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    if (!pDirs) return kFatOk;
    pDirs->clear();
    for (const Item &it : d->Items()) {
        // "." and ".." have the kind kDot and are skipped here too, so a walk over the results
        // does not turn back to the parent.
        if (it.kind != Kind::kDir) continue;
        Fat16DirEntry e;
        e.nSlot = it.nSlot;
        e.nFirstSlot = it.nFirst;
        std::memcpy(e.abEntry, it.e, kFatSlotSize);
        e.wsLongName = it.sLong;
        pDirs->push_back(std::move(e));
    }
    return kFatOk;
}

// Looks up the parent of a directory by its first cluster. The root is answered without the tree
// and counts as its own parent, 0.
int Fat16Volume::FindDirectory(uint32_t dwCluster, uint32_t *pdwParent) {
    if (int n = Impl::Begin(*this, false, dwCluster != 0)) return n;
    if (dwCluster == 0) {
        if (pdwParent) *pdwParent = 0;
        return kFatOk;
    }
    std::unordered_map<uint32_t, Impl::Found> *pTree = nullptr;
    if (int n = Impl::Tree(*this, &pTree)) return n;
    auto it = pTree->find(dwCluster);
    if (it == pTree->end()) return kFatNotFound;
    if (pdwParent) *pdwParent = it->second.dwParent;
    return kFatOk;
}

// Gives the slot runs of the directories from the root down to dwCluster, one behind the other,
// each with its long-name records in front of its short entry. The root gives an empty result.
int Fat16Volume::PathTo(uint32_t dwCluster, std::vector<uint8_t> *pEntries) {
    if (int n = Impl::Begin(*this, false, dwCluster != 0)) return n;
    std::vector<uint8_t> path;
    if (dwCluster != 0) {
        std::unordered_map<uint32_t, Impl::Found> *pTree = nullptr;
        if (int n = Impl::Tree(*this, &pTree)) return n;
        if (!pTree->count(dwCluster)) return kFatNotFound;
        std::vector<const Impl::Found *> levels;
        // The bound on levels ends the walk even if damaged entries make directories each other's
        // parents.
        for (uint32_t c = dwCluster; c != 0 && levels.size() <= pTree->size();) {
            const Impl::Found &f = pTree->at(c);
            levels.push_back(&f);
            c = f.dwParent;
        }
        // The levels were gathered from the directory upwards, so they are copied in reverse.
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) path.insert(path.end(), (*it)->run.begin(), (*it)->run.end());
    }
    if (pEntries) *pEntries = std::move(path);
    return kFatOk;
}

// --- files -------------------------------------------------------------------------

int Fat16Volume::CreateFile(uint32_t dwDir, const uint8_t *pRecords, size_t nRecords, uint32_t dwSize, uint32_t *pnIndex) {
    // Begin comes before the parameter checks, so a file still being written is committed even
    // when the new name is then refused.
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Done done{*this};
    if (!pRecords || nRecords < 1 || nRecords > kMaxLongEntries + 1) return kFatInvalidName;
    const uint8_t *pShort = pRecords + (nRecords - 1) * kFatSlotSize;
    if (IsLongEntry(pShort)) return kFatInvalidName;
    std::u16string sLong;
    if (int n = ParseLongName(pRecords, nRecords, &sLong)) return n;
    uint8_t abEntry[32];
    std::memcpy(abEntry, pShort, 32);
    // Directory and label bits from the caller are dropped, so the entry can be nothing but a
    // file. Cluster and size start at 0 and are filled in by CommitWrite.
    abEntry[11] &= kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    abEntry[12] = 0;
    PutLE16(abEntry + 20, 0);
    PutLE16(abEntry + 26, 0);
    PutLE32(abEntry + 28, 0);
    return Impl::CreateWith(*this, dwDir, sLong, abEntry, dwSize, pnIndex);
}

int Fat16Volume::CreateFileShort(uint32_t dwDir, const char *lpszShortName, uint16_t wDate, uint16_t wTime, uint32_t dwSize,
                                 uint32_t *pnIndex) {
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Done done{*this};
    // ParseShortText fills the first 11 bytes; the zeros here serve for the fields that are not
    // set below.
    uint8_t abEntry[32] = {};
    if (!ParseShortText(lpszShortName, abEntry)) return kFatInvalidName;
    abEntry[11] = kAttrArchive;
    PutLE16(abEntry + 14, wTime);
    PutLE16(abEntry + 16, wDate);
    // The last-access field holds a date without a time, so wTime has no counterpart here.
    PutLE16(abEntry + 18, wDate);
    PutLE16(abEntry + 22, wTime);
    PutLE16(abEntry + 24, wDate);
    return Impl::CreateWith(*this, dwDir, std::u16string(), abEntry, dwSize, pnIndex);
}

// Appends to the file being written. Bytes beyond dwLimit are ignored and the call still returns
// kFatOk. With 4096-byte clusters and 4000 bytes already written, a call with 5000 bytes is split
// into chunks of 96, 4096 and 808.
int Fat16Volume::WriteData(const uint8_t *pData, size_t nLength) {
    if (!m_write.bOpen || !m_bFormatted) return kFatInvalidParam;
    if (!pData && nLength) return kFatInvalidParam;
    // Tells the next Begin that the changed stamp comes from this write.
    m_bOwnWrites = true;
    const uint32_t bpc = m_geo.dwBytesPerCluster;
    size_t nTake = std::min<size_t>(nLength, m_write.dwLimit - m_write.dwWritten);
    int nResult = kFatOk;
    // Data for neighbouring clusters is staged and goes to the image in one write.
    while (nTake > 0) {
        const uint32_t dwIn = m_write.dwWritten % bpc;
        // A cluster is taken when there is a byte to put into it. An empty file therefore keeps
        // first cluster 0, and one that ends on a cluster border gets no spare cluster.
        if (dwIn == 0) {
            uint32_t c = 0;
            if ((nResult = Impl::Allocate(*this, m_write.dwLast, false, &c)) != kFatOk) break;
            if (m_write.dwFirst == 0) m_write.dwFirst = c;
            m_write.dwLast = c;
        }
        const size_t nChunk = std::min<size_t>(nTake, bpc - dwIn);
        const uint64_t qwAt = Impl::ClusterOffset(*this, m_write.dwLast) + dwIn;
        // The stage holds one unbroken stretch of the image. It is flushed when the next chunk
        // lies elsewhere or would take it past kStageBytes.
        if (!m_abStage.empty() && (qwAt != m_qwStageAt + m_abStage.size() || m_abStage.size() + nChunk > kStageBytes) &&
            (nResult = Impl::FlushStage(*this)) != kFatOk)
            break;
        if (m_abStage.empty()) {
            m_qwStageAt = qwAt;
            // The file position at which this stage begins, to which FlushStage returns dwWritten
            // if the write fails.
            m_dwStageFrom = m_write.dwWritten;
        }
        m_abStage.insert(m_abStage.end(), pData, pData + nChunk);
        pData += nChunk;
        nTake -= nChunk;
        m_write.dwWritten += static_cast<uint32_t>(nChunk);
    }
    // This also closes the write, so further calls return kFatInvalidParam. No Restamp is needed,
    // as m_bOwnWrites is still set and the next Begin does it.
    if (nResult != kFatOk) Impl::CommitWrite(*this);  // the file keeps what reached the image
    return nResult;
}

int Fat16Volume::EndWrite() {
    if (!m_write.bOpen) return kFatInvalidParam;
    Impl::Done done{*this};
    return Impl::CommitWrite(*this);
}

// Drops the file being written together with its entry and its clusters. It does not go through
// Begin, which would commit the file instead.
int Fat16Volume::CancelWrite() {
    if (!m_write.bOpen) return kFatInvalidParam;
    Impl::Done done{*this};
    m_write.bOpen = false;
    m_abStage.clear();  // nothing of it is kept
    Impl::Dir *d = nullptr;
    if (int n = Impl::LoadDir(*this, m_write.dwDir, &d)) return n;
    // The entry first (it may have reached the image), then the chain.
    Impl::MarkDeleted(d, m_write.nFirstSlot, m_write.nSlot);
    // If this fails the chain stays allocated, since the entry on the image may still point to it.
    if (int n = Impl::FlushDir(*this, d)) return n;
    Impl::FreeChain(*this, m_write.dwFirst);
    return Impl::FlushFat(*this);
}

// Checks the whole chain against the size and the other uses of its clusters before the stream
// opens. After a failure no stream is open, not even an earlier one.
int Fat16Volume::OpenRead(uint32_t dwDir, uint32_t nIndex, Fat16FileEntry *pEntry) {
    if (int n = Impl::Begin(*this, false)) return n;
    m_read.bOpen = false;
    const std::vector<uint8_t> *pUses = nullptr;
    if (int n = Impl::Uses(*this, &pUses)) return n;
    Impl::Dir *d = nullptr;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    const Item *pItem = d->NthFile(nIndex);
    if (!pItem) return kFatFileNotExist;
    const uint32_t dwSize = GetLE32(pItem->e + 28);
    // A damaged chain would deliver another file's bytes, or bytes of no file.
    if (int n = Impl::FileChain(*this, pItem->Cluster(), dwSize, *pUses)) return n;
    if (pEntry) ToFileEntry(*pItem, pEntry);
    m_read = ReadStream{};
    m_read.bOpen = true;
    m_read.dwCluster = pItem->Cluster();
    m_read.dwSize = dwSize;
    return kFatOk;
}

// Reads on from the stream's position; at the end of the file it returns kFatOk with 0 bytes. A
// broken chain gives the bytes before the break with kFatInvalidFat and closes the stream. After a
// failed read *pnRead stays 0.
int Fat16Volume::ReadData(uint8_t *pBuffer, size_t nLength, size_t *pnRead) {
    if (pnRead) *pnRead = 0;
    if (!m_read.bOpen || !m_bFormatted || (!pBuffer && nLength)) return kFatInvalidParam;
    const uint32_t bpc = m_geo.dwBytesPerCluster;
    size_t nDone = 0;
    nLength = std::min<size_t>(nLength, m_read.dwSize - m_read.dwPos);
    // Neighbouring clusters take one read.
    uint64_t qwRunAt = 0;
    // The pending run: qwRunAt is its place in the image, nRunAt its place in pBuffer and nRun its
    // length. Clusters 5, 6 and 9 of 2048 bytes take two reads, of 4096 and 2048 bytes.
    size_t nRun = 0, nRunAt = 0;
    auto flush = [&]() {
        if (nRun == 0) return true;
        const bool bOk = ReadAt(m_nFd, qwRunAt, pBuffer + nRunAt, nRun);
        nRun = 0;
        return bOk;
    };
    while (nDone < nLength) {
        const uint32_t dwIn = m_read.dwPos % bpc;
        // The link is followed when the next byte is wanted, not when a cluster is used up, so a
        // file that ends on a cluster border never treats its end mark as a bad link.
        if (dwIn == 0 && m_read.dwPos > 0) {
            const uint32_t dwNext = Impl::Fat(*this, m_read.dwCluster);
            // nSteps stops a chain that runs in a circle: a sound one cannot have more links than
            // the volume has clusters.
            if (!Impl::ValidCluster(*this, dwNext) || ++m_read.nSteps > m_geo.dwClusterCount) {
                m_read.bOpen = false;
                // The run gathered before the break is still unread, so it must be fetched before
                // nDone is reported.
                if (!flush()) return kFatInternal;
                if (pnRead) *pnRead = nDone;
                return kFatInvalidFat;
            }
            m_read.dwCluster = dwNext;
        }
        if (!Impl::ValidCluster(*this, m_read.dwCluster)) {
            m_read.bOpen = false;
            if (!flush()) return kFatInternal;
            if (pnRead) *pnRead = nDone;
            return kFatInvalidFat;
        }
        const size_t nChunk = std::min<size_t>(nLength - nDone, bpc - dwIn);
        const uint64_t qwAt = Impl::ClusterOffset(*this, m_read.dwCluster) + dwIn;
        if (nRun > 0 && qwAt != qwRunAt + nRun && !flush()) {
            m_read.bOpen = false;
            return kFatInternal;
        }
        if (nRun == 0) {
            qwRunAt = qwAt;
            nRunAt = nDone;
        }
        nRun += nChunk;
        nDone += nChunk;
        m_read.dwPos += static_cast<uint32_t>(nChunk);
    }
    if (!flush()) {
        m_read.bOpen = false;
        return kFatInternal;
    }
    if (pnRead) *pnRead = nDone;
    return kFatOk;
}

int Fat16Volume::DeleteFile(uint32_t dwDir, uint32_t nIndex) {
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Done done{*this};
    Impl::Dir *d = nullptr;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    const Item *pItem = d->NthFile(nIndex);
    if (!pItem) return kFatFileNotExist;
    // Copied before the entry goes, so that nothing is read through pItem after Delete.
    const uint32_t dwFirst = pItem->Cluster();
    // The entry first, then its chain.
    d->Delete(*pItem);
    // While the entry may still be on the image, its clusters must not be freed: they could be
    // given to another file.
    if (int n = Impl::FlushDir(*this, d)) return n;
    Impl::FreeChain(*this, dwFirst);
    return Impl::FlushFat(*this);
}

int Fat16Volume::Impl::RenameNthFile(Fat16Volume &v, uint32_t dwDir, uint32_t nIndex, const uint8_t *pRecords,
                                     size_t nRecords, bool bListedTimes) {
    if (int n = Begin(v, true)) return n;
    Done done{v};
    Dir *d = nullptr;
    if (int n = LoadDir(v, dwDir, &d)) return n;
    const Item *pItem = d->NthFile(nIndex);
    if (!pItem) return kFatFileNotExist;
    return RenameItem(v, d, *pItem, pRecords, nRecords, bListedTimes);
}

int Fat16Volume::RenameFile(uint32_t dwDir, uint32_t nIndex, const uint8_t *pRecords, size_t nRecords) {
    return Impl::RenameNthFile(*this, dwDir, nIndex, pRecords, nRecords, true);
}

int Fat16Volume::RenameFileShort(uint32_t dwDir, uint32_t nIndex, const char *lpszShortName) {
    uint8_t abRecord[32] = {};
    // Comes before Begin, so an unusable name leaves an open write and the read stream as they
    // are.
    if (!ParseShortText(lpszShortName, abRecord)) return kFatInvalidName;
    abRecord[11] = kAttrArchive;
    // The record built here has zeros for its dates and times, hence false for bListedTimes.
    return Impl::RenameNthFile(*this, dwDir, nIndex, abRecord, 1, false);
}

// Exchanges the places of two files in the directory, so that their order is swapped; clusters and
// FAT are untouched. The runs may differ in length, so the slots between them move too. With A in
// slots 3-4 and B in 7-9, B goes to 3-5, the old slots 5-6 to 6-7 and A to 8-9.
int Fat16Volume::SwapFiles(uint32_t dwDir, uint32_t nIndex1, uint32_t nIndex2) {
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Done done{*this};
    Impl::Dir *d = nullptr;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    const Item *pA = d->NthFile(nIndex1), *pB = d->NthFile(nIndex2);
    if (!pA || !pB) return kFatFileNotExist;
    if (pA == pB) return kFatOk;
    // The stretch is built on A being the one in front.
    if (pA->nSlot > pB->nSlot) std::swap(pA, pB);
    // The stretch from A's first slot to B's short entry becomes B, the slots between, A.
    const std::vector<uint8_t> base = d->slots;
    auto bytes = [&](uint32_t nFrom, uint32_t nTo) {
        return std::vector<uint8_t>(base.data() + size_t{nFrom} * kFatSlotSize, base.data() + (size_t{nTo} + 1) * kFatSlotSize);
    };
    std::vector<uint8_t> stretch = bytes(pB->nFirst, pB->nSlot);
    if (pB->nFirst > pA->nSlot + 1) {
        const std::vector<uint8_t> mid = bytes(pA->nSlot + 1, pB->nFirst - 1);
        stretch.insert(stretch.end(), mid.begin(), mid.end());
    }
    const std::vector<uint8_t> a = bytes(pA->nFirst, pA->nSlot);
    stretch.insert(stretch.end(), a.begin(), a.end());
    // Copied out here because the slots change below, and the items belong to the old arrangement.
    const uint32_t nFrom = pA->nFirst, nTo = pB->nSlot;
    // A stretch over more than one sector is first marked deleted, so that no moment
    // shows an entry twice (at most some are missing, their clusters lost).
    if (nFrom / (kFatSectorSize / kFatSlotSize) != nTo / (kFatSectorSize / kFatSlotSize)) {
        Impl::MarkDeleted(d, nFrom, nTo);
        if (int n = Impl::FlushDir(*this, d)) return n;
    }
    std::memcpy(d->Change(nFrom, nTo - nFrom + 1), stretch.data(), stretch.size());
    d->Touch();
    return Impl::FlushDir(*this, d);
}

// --- subdirectories ----------------------------------------------------------------

int Fat16Volume::MakeDirectory(uint32_t dwDir, const uint8_t *pRecords, size_t nRecords, uint32_t *pdwCluster) {
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Done done{*this};
    if (!pRecords || nRecords < 1 || nRecords > kMaxLongEntries + 1) return kFatInvalidName;
    const uint8_t *pShort = pRecords + (nRecords - 1) * kFatSlotSize;
    if (IsLongEntry(pShort)) return kFatInvalidName;
    std::u16string sLong;
    if (int n = ParseLongName(pRecords, nRecords, &sLong)) return n;
    Impl::Dir *d = nullptr;
    if (int n = Impl::LoadDir(*this, dwDir, &d)) return n;
    uint8_t abEntry[32];
    std::memcpy(abEntry, pShort, 32);
    // The directory bit alone: other attributes of the caller's record are not taken over.
    abEntry[11] = kAttrDir;
    abEntry[12] = 0;
    PutLE32(abEntry + 28, 0);
    if (int n = Impl::ResolveName(*d, nullptr, abEntry, sLong)) return n;
    // The new directory's slot run must fit first, then its cluster.
    std::vector<uint8_t> run = BuildRun(sLong, abEntry);
    const uint32_t nCount = static_cast<uint32_t>(run.size() / kFatSlotSize);
    uint32_t nStart = 0, nExtend = 0;
    if (int n = Impl::FindRun(*this, *d, nCount, &nStart, &nExtend)) return n;
    // One cluster for the directory itself and nExtend for the parent. Checked before anything is
    // allocated, so a full volume is refused without changes.
    if (m_nFreeClusters < nExtend + 1) return kFatOutOfMemory;
    // Its cluster with "." and "..", and the parent's room, then the FAT, then the entry.
    uint32_t c = 0;
    if (int n = Impl::Allocate(*this, 0, true, &c)) return n;
    uint8_t abDots[64];
    // Both dot entries start as copies of the new entry to take over its dates and its directory
    // attribute; name and cluster are then replaced.
    std::memcpy(abDots, abEntry, 32);
    std::memcpy(abDots, ".          ", 11);
    PutLE16(abDots + 20, c >> 16);
    PutLE16(abDots + 26, c & 0xFFFF);
    std::memcpy(abDots + 32, abEntry, 32);
    std::memcpy(abDots + 32, "..         ", 11);
    // Stays 0 when the parent is the root, which is how FAT marks the root in "..".
    PutLE16(abDots + 32 + 20, dwDir >> 16);
    PutLE16(abDots + 32 + 26, dwDir & 0xFFFF);
    int nCode = WriteAt(m_nFd, Impl::ClusterOffset(*this, c), abDots, sizeof abDots) ? kFatOk : kFatInternal;
    if (nCode == kFatOk) nCode = Impl::Extend(*this, d, nExtend);
    if (nCode == kFatOk) nCode = Impl::FlushFat(*this);
    // No entry points to the new cluster yet, so freeing it is enough to undo it.
    if (nCode != kFatOk) {
        Impl::FreeChain(*this, c);
        Impl::FlushFat(*this);
        return nCode;
    }
    // The run was built before the cluster was known, so it is filled in now. The checksum in the
    // long-name records covers just the name and stays right.
    uint8_t *pRunShort = run.data() + (nCount - 1) * kFatSlotSize;
    PutLE16(pRunShort + 20, c >> 16);
    PutLE16(pRunShort + 26, c & 0xFFFF);
    Impl::PlaceRun(d, nStart, run);
    if (int n = Impl::FlushDir(*this, d)) return n;
    // A built tree is extended when it knows the parent; otherwise it is marked as not built,
    // since it would lack the new directory.
    if (m_cache->bTree && (dwDir == 0 || m_cache->tree.count(dwDir))) {
        Impl::Found f;
        f.dwParent = dwDir;
        f.run = run;
        m_cache->tree[c] = std::move(f);
    } else {
        m_cache->bTree = false;
    }
    if (pdwCluster) *pdwCluster = c;
    return kFatOk;
}

int Fat16Volume::RemoveDirectory(uint32_t dwCluster) {
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Done done{*this};
    if (dwCluster == 0) return kFatRootDir;
    Impl::Dir *parent = nullptr;
    const Item *pSelf = nullptr;
    if (int n = Impl::LocateItem(*this, dwCluster, &parent, &pSelf)) return n;
    Impl::Dir *d = nullptr;
    if (int n = Impl::LoadDir(*this, dwCluster, &d)) return n;
    for (uint32_t j = 0; j < d->nUsed; ++j) {
        const uint8_t *e = d->Slot(j);
        if (e[0] == kDeleted) continue;
        if ((e[11] & kAttrDir) && e[11] != kAttrLongName &&
            (std::memcmp(e, ".          ", 11) == 0 || std::memcmp(e, "..         ", 11) == 0))
            continue;
        // Whatever else is in use counts as content, including a label or long-name records
        // without an entry.
        return kFatNotPermitted;
    }
    // The entry first, then its chain.
    parent->Delete(*pSelf);
    if (int n = Impl::FlushDir(*this, parent)) return n;
    // The cluster number may soon belong to something else, so neither the directory nor its place
    // in the tree may stay cached under it.
    m_cache->dirs.erase(dwCluster);
    m_cache->tree.erase(dwCluster);
    Impl::FreeChain(*this, dwCluster);
    return Impl::FlushFat(*this);
}

int Fat16Volume::RenameDirectory(uint32_t dwCluster, const uint8_t *pRecords, size_t nRecords) {
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Done done{*this};
    if (dwCluster == 0) return kFatRootDir;
    Impl::Dir *parent = nullptr;
    const Item *pSelf = nullptr;
    if (int n = Impl::LocateItem(*this, dwCluster, &parent, &pSelf)) return n;
    m_cache->bTree = false;  // its run in the parent changes
    return Impl::RenameItem(*this, parent, *pSelf, pRecords, nRecords, true);
}

// --- power-on check ----------------------------------------------------------------

int Fat16Volume::Check(uint32_t *pnReclaimed) {
    // Walks the directories from the root, marks the clusters that are in use, frees the rest and
    // makes the further FAT copies equal to the first. Long-name records without an entry are
    // deleted on the way.
    if (pnReclaimed) *pnReclaimed = 0;
    if (int n = Impl::Begin(*this, true)) return n;
    Impl::Done done{*this};
    // Clusters are numbered from 2, so this is one past the last, and the tables can be indexed by
    // cluster number directly.
    const uint32_t dwEnd = m_geo.dwClusterCount + 2;
    std::vector<uint8_t> reached(dwEnd, 0);
    auto mark = [&](uint32_t c) {  // a chain up to its end, a cluster already reached or a bad link
        // Stopping at a cluster already reached ends circular chains and keeps shared ones from
        // being followed twice.
        while (Impl::ValidCluster(*this, c) && !reached[c]) {
            reached[c] = 1;
            const uint16_t w = Impl::Fat(*this, c);
            if (w >= 0xFFF8 || w == 0) break;
            c = w;
        }
    };
    std::deque<uint32_t> queue{0};
    // A directory is queued once, so entries that point back to a directory above cannot keep the
    // walk going. The root, 0, is put in by hand.
    std::vector<uint8_t> queued(dwEnd, 0);
    int nResult = kFatOk;
    while (!queue.empty()) {
        const uint32_t dw = queue.front();
        queue.pop_front();
        Impl::Dir *d = nullptr;
        if (Impl::LoadDir(*this, dw, &d) != kFatOk) continue;
        for (uint32_t c : d->clusters) reached[c] = 1;
        // The entries' slots, kinds and clusters are all the check needs: no names.
        std::vector<Span> spans = ParseSpans(d->slots, d->nUsed);
        // Long-name entries that belong to no entry (an interrupted create or delete).
        std::vector<uint8_t> owned(d->nUsed, 0);
        for (const Span &it : spans)
            for (uint32_t j = it.nFirst; j <= it.nSlot; ++j) owned[j] = 1;
        bool bOrphans = false;
        for (uint32_t j = 0; j < d->nUsed; ++j)
            if (!owned[j] && d->Slot(j)[0] != kDeleted && IsLongEntry(d->Slot(j))) {
                d->Change(j)[0] = kDeleted;
                bOrphans = true;
            }
        if (bOrphans) {
            d->Touch();
            // A failed write is remembered and returned at the end, while the check goes on with
            // the other directories.
            if (int n = Impl::FlushDir(*this, d)) nResult = n;
            spans = ParseSpans(d->slots, d->nUsed);
        }
        for (const Span &it : spans) {
            if (it.kind != Kind::kFile && it.kind != Kind::kDir) continue;
            const uint32_t c = it.dwCluster;
            if (it.kind == Kind::kDir) {
                if (Impl::ValidCluster(*this, c) && !queued[c]) {
                    queued[c] = 1;
                    queue.push_back(c);
                }
            } else {
                mark(c);
            }
        }
    }
    // The two reserved entries: the medium byte of the boot sector, then an end mark.
    uint8_t abBoot[512];
    if (!ReadAt(m_nFd, 0, abBoot, sizeof abBoot)) return kFatInternal;
    // With the medium byte 0xF8 this gives 0xFFF8, the same two bytes that Format writes.
    Impl::SetFat(*this, 0, static_cast<uint16_t>(0xFF00 | abBoot[21]));
    Impl::SetFat(*this, 1, 0xFFFF);
    uint32_t nReclaimed = 0;
    for (uint32_t c = 2; c < dwEnd; ++c) {
        const uint16_t w = Impl::Fat(*this, c);
        // Free entries need nothing, and 0xFFF7 marks a bad cluster, which must not be handed out
        // again though no file holds it.
        if (w != 0 && w != 0xFFF7 && !reached[c]) {
            Impl::SetFat(*this, c, 0);
            ++nReclaimed;
        }
    }
    // Comes before the copies are compared, since m_abFat, with the reclaimed clusters, is what
    // they are measured against.
    if (int n = Impl::FlushFat(*this)) return n;
    // FAT 2 as FAT 1 (a command interrupted between the two copies), read in pieces.
    std::vector<uint8_t> copy(std::min<size_t>(m_abFat.size(), 32 * kFatSectorSize));
    for (uint32_t nCopy = 1; nCopy < m_geo.dwFatCount; ++nCopy)
        for (size_t qwAt = 0; qwAt < m_abFat.size(); qwAt += copy.size()) {
            const size_t nPiece = std::min(copy.size(), m_abFat.size() - qwAt);
            if (!ReadAt(m_nFd, Impl::FatOffset(*this, nCopy) + qwAt, copy.data(), nPiece)) return kFatInternal;
            // Compared sector by sector, so copies that already agree cause no writes.
            for (size_t o = 0; o < nPiece; o += kFatSectorSize)
                if (std::memcmp(copy.data() + o, m_abFat.data() + qwAt + o, kFatSectorSize) != 0 &&
                    !WriteAt(m_nFd, Impl::FatOffset(*this, nCopy) + qwAt + o, m_abFat.data() + qwAt + o, kFatSectorSize))
                    return kFatInternal;
        }
    if (pnReclaimed) *pnReclaimed = nReclaimed;
    return nResult;
}

// --- raw sectors -------------------------------------------------------------------

int Fat16Volume::ReadVolumeSector(uint32_t dwSector, uint8_t abSector[512]) {
    if (int n = Impl::FlushStage(*this)) return n;  // the raw view shows the data that arrived
    struct stat st;
    // The size is read anew because the raw view also works without a formatted volume and does
    // not go through Begin.
    if (fstat(m_nFd, &st) == 0) m_qwImageBytes = static_cast<uint64_t>(st.st_size) / kFatSectorSize * kFatSectorSize;
    if (!abSector || dwSector >= ImageSectors()) return kFatInvalidAddress;
    return ReadAt(m_nFd, uint64_t{dwSector} * kFatSectorSize, abSector, kFatSectorSize) ? kFatOk : kFatInternal;
}

// Shows the volume as it would lie on a partitioned medium. The image holds just the volume, so
// the sectors in front are made up: sector 0 is a partition table with one entry, those up to the
// volume's start are zeros.
int Fat16Volume::ReadMediumSector(uint32_t dwSector, uint8_t abSector[512]) {
    if (!abSector) return kFatInvalidAddress;
    if (dwSector >= kFatMediumVolumeStart) return ReadVolumeSector(dwSector - kFatMediumVolumeStart, abSector);
    std::memset(abSector, 0, kFatSectorSize);
    if (dwSector != 0) return kFatOk;
    uint8_t *p = abSector + 446;
    const uint32_t dwCount = ImageSectors();
    p[0] = 0x00;
    PutChs(p + 1, kFatMediumVolumeStart);
    p[4] = kFatPartitionType;
    // The end address is that of the last sector, not one past it; the test keeps an empty image
    // from wrapping below 0.
    PutChs(p + 5, kFatMediumVolumeStart + (dwCount ? dwCount - 1 : 0));
    PutLE32(p + 8, kFatMediumVolumeStart);
    PutLE32(p + 12, dwCount);
    abSector[510] = 0x55, abSector[511] = 0xAA;
    return kFatOk;
}

}  // namespace qmx560::sim
