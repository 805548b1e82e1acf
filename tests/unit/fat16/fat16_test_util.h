// fat16_test_util.h - helpers of the FAT16 volume tests: a scratch folder per test,
// name records built the way the library builds them, file writes in transfer-sized
// blocks, and the peer tools (mtools, fsck.fat, mkfs.fat) run on an image.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/fat16/fat16_volume.h"
#include "support/peer_tools.h"
#include "support/test_data.h"

namespace qmx560::sim::test {

inline constexpr uint64_t kMiB = 1024 * 1024;

using qmx560::test::HaveTool;
using qmx560::test::Pattern;
using qmx560::test::Quote;
using qmx560::test::RunTool;
using qmx560::test::ToolResult;

// 11 name bytes from "NAME    EXT" style text (padded to 11 with spaces).
std::vector<uint8_t> ShortName(const std::string &s11);
// Name records: long-name entries for sLong (none when empty), then the short entry with
// the 11 name bytes, attribute 0x20 and a fixed time stamp.
std::vector<uint8_t> Records(const std::u16string &sLong, const std::string &s11);
std::string Utf8(const std::u16string &s);

// Creates a file from records and writes its data in 16384-byte blocks (the last one
// padded to 512 as on the wire); returns the first failing code.
int PutFile(Fat16Volume &v, uint32_t dwDir, const std::vector<uint8_t> &records, const std::vector<uint8_t> &data,
            uint32_t *pnIndex = nullptr);
// All bytes of file nIndex through the read stream.
int GetFile(Fat16Volume &v, uint32_t dwDir, uint32_t nIndex, std::vector<uint8_t> *pData);

class Fat16Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const char *lpszName) const { return m_sDir + "/" + lpszName; }
    std::unique_ptr<Fat16Volume> OpenImage(const char *lpszName, uint64_t qwSize);
    // fsck.fat -n on the image: exit status 0 and its output.
    void ExpectFsckClean(const std::string &sImage);
    std::string Mdir(const std::string &sImage, const std::string &sDir = "::");
    bool m_bTools = false;  // mtools and dosfstools present
    std::string m_sDir;
};

#define QMX560_NEED_TOOLS()                                                              \
    do {                                                                                 \
        if (!m_bTools) GTEST_SKIP() << "mtools or dosfstools missing (mdir, mcopy, fsck.fat)"; \
    } while (0)

}  // namespace qmx560::sim::test
