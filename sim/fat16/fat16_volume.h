// fat16_volume.h - the simulated player's media: a FAT16 volume kept in a plain image
// file (M.img, S.img), read and written with pread/pwrite, so that mtools and fsck.fat
// open the same file. The player emulator answers the device commands through it.
//
// Owns: the volume layout (boot sector, FATs, root directory, clusters), directory
// slots and file entries, name records as the library sends them (checked, short-name
// tails, long-name checksums), file data streams, directories, format and wipe, the raw
// sector views of the volume and of the whole medium (partition table in sector 0).
//
// Every operation returns a device-internal code: 0 for success, otherwise the code the
// player sends in its refusal. Directories are named by their first cluster, 0 for the
// root. A file's index is its 0-based position among the file entries of a directory,
// in the order the listing reports them (short entries that are neither long-name
// entries, nor volume labels, nor directories).
//
// While the volume is open, the engine holds FAT 1 and the directories it has read
// in memory and writes back what a command changed once, when it ends: the sectors
// of both FAT copies that changed, then the directory sectors that changed. The
// image may still have been changed by other tools between two operations: when its
// modification time or size is not what the engine last left, the boot sector, the
// FAT and the directories are read again. No chain or slot is trusted (every walk is
// bounded; clusters out of range end it with kFatInvalidFat).
//
// Writes are ordered so that a process that dies at any moment leaves at most lost
// clusters and orphaned long-name entries, never a cross-link, a chain into free
// space or an entry that points at freed clusters: a new file's data first, then its
// FAT chain, then its entry (written once, when its data ends); a deletion's entry
// first, then its chain freed. Check() reclaims what such an interruption leaves, as
// the player does at power-on.
//
// The engine's parts: fat16_names.cpp (short and long names, parsing a directory's
// slots), fat16_fat.cpp (image I/O, layout, the FAT and cluster chains),
// fat16_dirs.cpp (directories held in memory, room for entries, name clashes, the
// tree), fat16_volume.cpp (these public operations); fat16_internal.h joins them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qmx560::sim {

// Device-internal codes the volume refuses with.
inline constexpr int kFatOk = 0;
inline constexpr int kFatNotFormatted = 5;    // no valid FAT16 boot sector: only Format helps
inline constexpr int kFatInvalidFat = 8;      // a cluster chain leaves the volume or loops
inline constexpr int kFatInvalidName = 9;     // name records or short name text unusable
inline constexpr int kFatInvalidParam = 11;   // no stream open, wrong sizes, bad arguments
inline constexpr int kFatFileExists = 16;     // the long or short name is already present
inline constexpr int kFatTotalFileNum = 17;   // the root directory has no free slots left
inline constexpr int kFatFileNotExist = 20;   // no file with that index
inline constexpr int kFatNotFound = 21;       // no directory with that cluster
inline constexpr int kFatRootDir = 22;        // the root directory cannot be removed
inline constexpr int kFatNotPermitted = 24;   // the directory is not empty
inline constexpr int kFatOutOfMemory = 25;    // the data would not fit on the volume
inline constexpr int kFatInvalidAddress = 35; // a raw sector beyond the medium
inline constexpr int kFatInternal = 27;       // the image file could not be read or written

inline constexpr uint32_t kFatSectorSize = 512;
inline constexpr uint32_t kFatSlotSize = 32;
// The whole medium as the flash holds it: sector 0 holds the partition table, the
// volume starts at this sector (the boot sector's hidden-sector count says the same),
// sectors 1 to 62 read as zeros.
inline constexpr uint32_t kFatMediumVolumeStart = 63;
// Partition type of the one entry of the partition table: FAT16 with LBA addressing.
inline constexpr uint8_t kFatPartitionType = 0x0E;

// The layout of a formatted volume, in sectors of 512 bytes.
struct Fat16Geometry {
    uint32_t dwTotalSectors = 0;
    uint32_t dwSectorsPerCluster = 0;
    uint32_t dwReservedSectors = 0;
    uint32_t dwFatCount = 0;
    uint32_t dwFatSectors = 0;      // per FAT
    uint32_t dwRootEntries = 0;
    uint32_t dwRootSectors = 0;
    uint32_t dwFirstDataSector = 0; // sector of cluster 2
    uint32_t dwClusterCount = 0;    // data clusters: valid cluster numbers are 2 .. count+1
    uint32_t dwBytesPerCluster = 0;
};

// One file entry of a directory (see the index rule above).
struct Fat16FileEntry {
    uint32_t nSlot = 0;             // slot of the short entry within the directory
    uint32_t nFirstSlot = 0;        // first slot of its long-name entries (nSlot when none)
    uint8_t abEntry[32] = {};       // the short entry as stored
    std::u16string wsLongName;      // the long name gathered from its entries; empty when none
    uint32_t FirstCluster() const;  // offset 26 (on FAT16 the high half at offset 20 is not used)
    uint32_t Size() const;          // offset 28
};

// One subdirectory entry of a directory ("." and ".." excluded).
struct Fat16DirEntry {
    uint32_t nSlot = 0;
    uint32_t nFirstSlot = 0;
    uint8_t abEntry[32] = {};
    std::u16string wsLongName;
    uint32_t FirstCluster() const;
};

class Fat16Volume {
public:
    // Opens the image at lpszPath; creates it (sparse, dwSizeBytes long, rounded down
    // to whole sectors) and formats it when it does not exist. lpszLabel is the volume
    // label for formats (at most 11 characters, upper-cased; "NO NAME" when null).
    // An existing image keeps its size. An existing image without a valid FAT16 boot
    // sector opens all the same, and every operation but Format and Wipe refuses with
    // kFatNotFormatted. Null on failure, with the code in *pnCode when given.
    // bReadOnly: the image is opened for reading only, never created, sized or
    // formatted (a missing image fails with kFatInternal); every write fails with
    // kFatInternal.
    // beforeChange, when given, is called once, before the engine first changes the
    // image in any way (its bytes, its size or its time): a volume only read leaves
    // the image exactly as it found it, its modification time too.
    static std::unique_ptr<Fat16Volume> Open(const std::string &sPath, uint64_t qwSizeBytes,
                                             const char *lpszLabel = nullptr, int *pnCode = nullptr,
                                             bool bReadOnly = false, std::function<void()> beforeChange = {});
    ~Fat16Volume();
    Fat16Volume(const Fat16Volume &) = delete;
    Fat16Volume &operator=(const Fat16Volume &) = delete;

    // Quick format: a new boot sector, empty FATs and an empty root directory with the
    // volume label. Low-level format: Wipe() first (zeroes the whole image, which stays
    // sparse), then Format().
    int Format();
    int Wipe();

    uint64_t ImageBytes() const { return m_qwImageBytes; }
    uint32_t ImageSectors() const { return static_cast<uint32_t>(m_qwImageBytes / kFatSectorSize); }
    // The layout as the boot sector gives it; kFatNotFormatted when there is none.
    int Geometry(Fat16Geometry *pGeometry);
    int FreeBytes(uint64_t *pqwFree);
    // The count of free clusters as the owner kept it from an earlier run, told when
    // it knows the image is as that run left it (the player's clean mark): until the
    // image is read again or FAT 1 is needed anyway, FreeBytes answers from it, so
    // that an operation on the root directory alone reads no FAT. A count larger
    // than the volume's clusters is not taken.
    void TellFreeClusters(uint32_t nFree);
    // The count of free clusters known without reading the image: FAT 1's when it
    // was read, else the one told; false when neither.
    bool KnownFreeClusters(uint32_t *pnFree) const;

    // --- directories (dwDir = first cluster, 0 = root) -------------------------------
    // The directory's raw slots in on-disk order, 32 bytes each, up to (not including)
    // the first slot whose first byte is 0x00. Deleted slots (0xE5) are included.
    int ReadSlots(uint32_t dwDir, std::vector<uint8_t> *pSlots);
    int ListFiles(uint32_t dwDir, std::vector<Fat16FileEntry> *pFiles);
    int ListDirectories(uint32_t dwDir, std::vector<Fat16DirEntry> *pDirs);
    // Whether dwCluster is the root (0) or the first cluster of a directory reachable
    // from the root; *pdwParent receives its parent's cluster (0 for the root itself).
    int FindDirectory(uint32_t dwCluster, uint32_t *pdwParent = nullptr);
    // The path from the root down to directory dwCluster: per level its long-name
    // entries, then its short entry, as stored in its parent. Empty for the root.
    int PathTo(uint32_t dwCluster, std::vector<uint8_t> *pEntries);

    // --- files -----------------------------------------------------------------------
    // Creates a file in dwDir from name records as the library sends them (nRecords
    // entries of 32 bytes: long-name entries, then the short entry, whose time stamps
    // and attribute are kept; its cluster and size fields are ignored) and opens it for
    // writing dwSize bytes. A short name that another file already has while the long
    // names differ gets a numeric tail (NAME~1.EXT). *pnIndex receives the new file's
    // index. Refusals: kFatFileExists, kFatOutOfMemory (dwSize does not fit),
    // kFatTotalFileNum, kFatInvalidName.
    int CreateFile(uint32_t dwDir, const uint8_t *pRecords, size_t nRecords, uint32_t dwSize,
                   uint32_t *pnIndex);
    // The same from a short name text (NAME.EXT, at most 12 characters), the packed date
    // and time and the size, as the older write command carries them.
    int CreateFileShort(uint32_t dwDir, const char *lpszShortName, uint16_t wDate, uint16_t wTime,
                        uint32_t dwSize, uint32_t *pnIndex);
    // Appends data to the file being written; bytes beyond the announced size (the
    // padding of the last block) are dropped. Clusters are allocated as data arrives
    // and the entry's size follows the bytes written.
    int WriteData(const uint8_t *pData, size_t nLength);
    // Ends the write stream (also after an abort: the file keeps what arrived). The
    // file's chain and then its entry reach the image here.
    int EndWrite();
    // Ends the write stream and removes the file being written, as if it had not been
    // created (its entry marked deleted, its clusters freed).
    int CancelWrite();
    bool Writing() const { return m_write.bOpen; }
    // Bytes the open write stream still expects (0 when none is open).
    uint32_t WriteRemaining() const { return m_write.bOpen ? m_write.dwLimit - m_write.dwWritten : 0; }

    // Opens file nIndex of dwDir for reading (*pEntry receives its entry when given);
    // ReadData then delivers its bytes in order, *pnRead = 0 at the end. A file whose
    // chain is damaged is refused with kFatInvalidFat before any of its bytes is read:
    // a size larger than its chain holds, a chain that loops, runs off the volume
    // (a link past the last cluster, or to a free, reserved or bad cluster) or shares
    // a cluster with another entry's chain. The chain is walked once; the clusters
    // other entries hold come from a map of the whole volume, made at the first read
    // after the volume was read or changed and kept until the next change.
    int OpenRead(uint32_t dwDir, uint32_t nIndex, Fat16FileEntry *pEntry = nullptr);
    int ReadData(uint8_t *pBuffer, size_t nLength, size_t *pnRead);
    // Bytes the open read stream has still to deliver (0 when none is open).
    uint32_t ReadRemaining() const { return m_read.bOpen ? m_read.dwSize - m_read.dwPos : 0; }

    int DeleteFile(uint32_t dwDir, uint32_t nIndex);
    // New name records for file nIndex. The times (creation, last access, write) come
    // from the records' short entry, as the player takes them from the entry the host
    // hands back; the attribute, first cluster and size stay the file's own.
    int RenameFile(uint32_t dwDir, uint32_t nIndex, const uint8_t *pRecords, size_t nRecords);
    // The same from a short name text, as the older rename command carries it; the file
    // loses its long name and keeps its times.
    int RenameFileShort(uint32_t dwDir, uint32_t nIndex, const char *lpszShortName);
    // Swaps the directory positions of two files (and so their indexes).
    int SwapFiles(uint32_t dwDir, uint32_t nIndex1, uint32_t nIndex2);

    // --- subdirectories --------------------------------------------------------------
    // Makes a directory in dwDir from name records (the short entry's attribute becomes
    // 0x10), with its "." and ".." entries; *pdwCluster receives its first cluster.
    int MakeDirectory(uint32_t dwDir, const uint8_t *pRecords, size_t nRecords,
                      uint32_t *pdwCluster = nullptr);
    // Removes the empty directory dwCluster: kFatRootDir for 0, kFatNotPermitted when it
    // holds anything but "." and "..", kFatNotFound when no directory has that cluster.
    int RemoveDirectory(uint32_t dwCluster);
    // New name records for directory dwCluster, its times taken as RenameFile takes
    // them; its attribute, first cluster and size stay.
    int RenameDirectory(uint32_t dwCluster, const uint8_t *pRecords, size_t nRecords);

    // --- raw sectors -----------------------------------------------------------------
    // Sector dwSector of the volume (kFatInvalidAddress beyond its end).
    int ReadVolumeSector(uint32_t dwSector, uint8_t abSector[512]);
    // Sector dwSector of the whole medium: sector 0 the partition table, the volume
    // from kFatMediumVolumeStart on.
    int ReadMediumSector(uint32_t dwSector, uint8_t abSector[512]);
    uint32_t MediumSectors() const { return kFatMediumVolumeStart + ImageSectors(); }

    // --- power-on check ----------------------------------------------------------------
    // What an interrupted command may have left, mended: long-name entries without
    // their short entry marked deleted, clusters in use that no entry reaches freed,
    // FAT 2 made equal to FAT 1. *pnReclaimed receives the clusters freed. An
    // unformatted volume is left as it is (kFatNotFormatted).
    int Check(uint32_t *pnReclaimed = nullptr);

private:
    struct WriteStream {
        bool bOpen = false;
        uint32_t dwDir = 0;         // directory of the file being written
        uint32_t nFirstSlot = 0;    // its slot run
        uint32_t nSlot = 0;         // its short entry
        uint32_t dwFirst = 0;
        uint32_t dwLast = 0;        // last cluster of the chain so far
        uint32_t dwWritten = 0;
        uint32_t dwLimit = 0;       // the announced size
    };
    struct ReadStream {
        bool bOpen = false;
        uint32_t dwCluster = 0;     // cluster holding the next byte
        uint32_t dwPos = 0;
        uint32_t dwSize = 0;
        uint32_t nSteps = 0;        // clusters walked, bounded by the cluster count
    };
    struct Stamp {                  // the image as the engine last left it
        int64_t qwSeconds = -1, qwNanoseconds = 0;
        uint64_t qwSize = 0;
        bool operator==(const Stamp &) const = default;
    };
    struct Impl;
    struct Cache;                   // the directories read, and the tree (fat16_internal.h)

    Fat16Volume(int nFd, std::string sPath, uint64_t qwImageBytes, std::string sLabel);

    int m_nFd = -1;
    std::string m_sPath;
    uint64_t m_qwImageBytes = 0;
    std::string m_sLabel;
    bool m_bFormatted = false;
    Fat16Geometry m_geo;
    bool m_bFatRead = false;            // m_abFat, m_abFatDirty and m_nFreeClusters hold the image's
    std::vector<uint8_t> m_abFat;       // FAT 1 as the engine holds it (all its sectors)
    std::vector<uint8_t> m_abFatDirty;  // per FAT sector: changed since written back
    uint32_t m_nFreeClusters = 0;
    bool m_bFreeTold = false;           // m_nFreeTold stands for the count (see TellFreeClusters)
    uint32_t m_nFreeTold = 0;
    uint32_t m_dwNextFree = 2;          // where the search for a free cluster starts
    Stamp m_stamp;
    bool m_bOwnWrites = false;          // file data written since the stamp was taken
    std::function<void()> m_beforeChange;  // until the first change (see Open)
    std::vector<uint8_t> m_abStage;     // file data not yet written, for one larger write
    uint64_t m_qwStageAt = 0;           // where it goes on the image
    uint32_t m_dwStageFrom = 0;         // the bytes of the file written before it
    std::unique_ptr<Cache> m_cache;
    WriteStream m_write;
    ReadStream m_read;
};

// The FAT long-name checksum of an entry's 11 name bytes.
uint8_t Fat16NameChecksum(const uint8_t abName[11]);

}  // namespace qmx560::sim
