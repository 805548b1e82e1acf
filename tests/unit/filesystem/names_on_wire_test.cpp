// names_on_wire_test.cpp - the commands that carry names: delete (with its window),
// rename in both dialects, make and rename directory, and the current-directory
// path walk over continuation packets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "firmware/qmx560_usb_version.h"
#include "qmx560_texts.h"
#include "support/recording_windows.h"
#include "support/test_transport.h"

namespace qmx560 {
namespace {

using Bytes = std::vector<uint8_t>;

class NamesTest : public test::ScriptedDeviceTest {
protected:
    const Bytes &Sent(size_t n) const { return dev.sent.at(n); }
};

TEST_F(NamesTest, DeleteShowsItsWindowOnEveryExit) {
    test::RecordingWindows windows;
    g_dwFirmwareVersion = 0x12FFF;
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_Delete(nullptr, h, 0, 300, "song.mp3"));
    EXPECT_EQ(0x2C, Sent(0)[6]) << "300 mod 256";
    // The closing 0x2E directly behind one index byte shows that no second byte was sent.
    EXPECT_EQ(0x2E, Sent(0)[7]);
    // The recorder still gives the template and texts of a window that has been destroyed, so they
    // can be checked after the call returns.
    QMX560_HWND hDlg = windows.LastCreated();
    EXPECT_EQ(IDD_DELETE, windows.TemplateOf(hDlg));
    EXPECT_EQ("song.mp3", windows.ItemText(hDlg, IDC_DELETE_NAME));
    EXPECT_EQ("300", windows.ItemText(hDlg, IDC_DELETE_INDEX));
    EXPECT_FALSE(windows.Alive(hDlg));

    g_dwFirmwareVersion = 0x13000;
    dev.AnswerStatus(1, {20});
    // Index -1 goes out as 0xFF, 0xFF, and the window's index field stays empty instead of showing
    // a number.
    EXPECT_EQ(0, QMX560_Delete(nullptr, h, 0, -1, "gone"));
    EXPECT_EQ((Bytes{0xFF, 0xFF}), Bytes(Sent(1).begin() + 6, Sent(1).begin() + 8));
    EXPECT_EQ("", windows.ItemText(windows.LastCreated(), IDC_DELETE_INDEX));
    EXPECT_EQ(5, QMX560_GetError());
    EXPECT_FALSE(windows.Alive(windows.LastCreated()));

    EXPECT_EQ(0, QMX560_Delete(nullptr, h, 0, 1, "x")) << "no answer";
    EXPECT_EQ(4, QMX560_GetError());
    EXPECT_FALSE(windows.Alive(windows.LastCreated()));
    // One destroy for each of the three calls: success, refusal and no answer.
    EXPECT_EQ(3, windows.Count(test::WindowCall::Destroy));
}

// Every field has a value of its own, so two swapped fields would show up in the record. The
// cluster's halves, 0x0007 and 0x0123, differ because the record stores them apart.
QMX560_ENTRY Listed() {
    QMX560_ENTRY e{};
    e.bAttr = 0x21;
    e.bReserved = 0x08;
    e.bCrtTimeTenth = 99;
    e.wCrtTime = 0x1111;
    e.wCrtDate = 0x2222;
    e.wLstAccDate = 0x3333;
    e.wWrtTime = 0x4444;
    e.wWrtDate = 0x5555;
    e.dwFirstCluster = 0x00070123;
    e.dwFileSize = 0x01020304;
    return e;
}

TEST_F(NamesTest, RenameOldFirmwareSendsIndexAndShortName) {
    g_dwFirmwareVersion = 0x12000;
    dev.AnswerStatus(0);
    // The folders and the space are dropped and the rest is upper-cased, which leaves the 11
    // characters at bytes 7 to 17. Index 0x105 is cut to 0x05, and no listed entry is needed in
    // this dialect.
    ASSERT_EQ(1, QMX560_Rename(h, 0, 0x105, "C:\\music\\new name.mp3", nullptr));
    const Bytes &p = Sent(0);
    EXPECT_EQ('N', p[5]);
    EXPECT_EQ(0x05, p[6]);
    EXPECT_EQ("NEWNAME.MP3", std::string(p.begin() + 7, p.begin() + 18));
    EXPECT_EQ(0x2E, p[18]);
    EXPECT_EQ(0, QMX560_Rename(h, 0, 1, ".hidden", nullptr));
    EXPECT_EQ(13, QMX560_GetError());
    EXPECT_EQ(1u, dev.sent.size()) << "a refused name sends nothing";
}

TEST_F(NamesTest, RenameNewFirmwareKeepsTheListedFields) {
    g_dwFirmwareVersion = 0x13000;
    QMX560_ENTRY e = Listed();
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_Rename(h, 0, 0x0102, "README.TXT", &e));
    const Bytes &p = Sent(0);
    // The last two bytes are a length, high byte first: 33 is one record of 32 bytes plus the
    // closing 0x2E.
    EXPECT_EQ((Bytes{0x23, 0x00, 0x02, 0x3A, 0x4D, 0x4E, 0x01, 0x02, 0x00, 33}), Bytes(p.begin(), p.begin() + 10));
    const uint8_t *s = p.data() + 10;  // one record: the name is a faithful 8.3 name
    // Inside a record the name is padded to 8 and the extension to 3, without a dot.
    EXPECT_EQ("README  TXT", std::string(s, s + 11));
    EXPECT_EQ(0x21, s[11]);
    EXPECT_EQ(0x08, s[12]);
    EXPECT_EQ(99, s[13]);
    EXPECT_EQ(0x1111, GetLE16(s + 14));
    EXPECT_EQ(0x2222, GetLE16(s + 16));
    EXPECT_EQ(0x3333, GetLE16(s + 18));
    // The cluster 0x00070123 is split: its high half stands at offset 20, its low half at offset
    // 26.
    EXPECT_EQ(0x0007, GetLE16(s + 20));
    EXPECT_EQ(0x4444, GetLE16(s + 22));
    EXPECT_EQ(0x5555, GetLE16(s + 24));
    EXPECT_EQ(0x0123, GetLE16(s + 26));
    EXPECT_EQ(0x01020304u, GetLE32(s + 28));
    // The record fills bytes 10 to 41, so the closing byte follows at 42.
    EXPECT_EQ(0x2E, p[42]);

    dev.AnswerStatus(0);
    // The name has 17 characters and a long-name entry holds 13, so two entries and the short one
    // are sent.
    ASSERT_EQ(1, QMX560_Rename(h, 0, 1, "a longer name.txt", &e));
    EXPECT_EQ(3 * 32 + 1, GetBE16(Sent(1).data() + 8)) << "long-name entries precede the short entry";
    EXPECT_EQ(0, QMX560_Rename(h, 0, 1, ".hidden", &e));
    EXPECT_EQ(13, QMX560_GetError()) << "a refused name is an invalid name, not a lack of memory";
}

TEST_F(NamesTest, MakeDirectoryMarksTheShortEntryAndRefusesTooLongNames) {
    g_dwFirmwareVersion = 0x14300;
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_MakeDirectory(h, 0, "MUSIC"));
    const Bytes &p = Sent(0);
    EXPECT_EQ(0x44, p[5]);
    EXPECT_EQ(0x4D, p[6]);
    // Here the length counts the records alone, 32, where the file rename above counts the closing
    // byte too.
    EXPECT_EQ(32, GetBE16(p.data() + 7));
    EXPECT_EQ("MUSIC      ", std::string(p.begin() + 9, p.begin() + 20));
    // The caller passes just a name, so the directory attribute 0x10 at offset 11 of the record is
    // set by the call.
    EXPECT_EQ(0x10, p[9 + 11]);

    // 14 entries of 13 characters hold exactly 182; one character more would need a fifteenth, and
    // the call refuses with 13 before sending.
    std::string longest(182, 'a');  // 14 long-name entries + the short entry
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_MakeDirectory(h, 0, longest.c_str()));
    EXPECT_EQ(15 * 32, GetBE16(Sent(1).data() + 7));
    std::string tooLong(183, 'a');
    EXPECT_EQ(0, QMX560_MakeDirectory(h, 0, tooLong.c_str()));
    EXPECT_EQ(13, QMX560_GetError());
    EXPECT_EQ(2u, dev.sent.size());

    g_dwFirmwareVersion = 0x142FF;
    EXPECT_EQ(0, QMX560_MakeDirectory(h, 0, "X"));
    EXPECT_EQ(11, QMX560_GetError());
}

TEST_F(NamesTest, RenameDirectorySendsTheClusterAsHead) {
    g_dwFirmwareVersion = 0x14300;
    QMX560_ENTRY e = Listed();
    // Replaces the 0x21 from Listed(), so that the check at the end sees the directory attribute
    // taken over from the entry.
    e.bAttr = 0x10;
    dev.AnswerStatus(0);
    ASSERT_EQ(1, QMX560_RenameDirectory(h, 0, "ALBUMS", &e));
    const Bytes &p = Sent(0);
    // The low half of the cluster, 0x01, 0x23, stands where a file rename has its index; the high
    // half 0x0007 is not in the head.
    EXPECT_EQ((Bytes{0x23, 0x00, 0x02, 0x3A, 0x4D, 0x44, 0x4E, 0x01, 0x23, 0x00, 33}), Bytes(p.begin(), p.begin() + 11));
    EXPECT_EQ("ALBUMS     ", std::string(p.begin() + 11, p.begin() + 22));
    EXPECT_EQ(0x10, p[11 + 11]);
}

// A path answer: n bytes of entry data from byte 7, continued in raw packets.
void QueuePath(test::ScriptedDevice &dev, const std::vector<Bytes> &entries) {
    Bytes data;
    for (const Bytes &e : entries) data.insert(data.end(), e.begin(), e.end());
    // The head is 7 bytes: status 0 at byte 4, then the length of all entry data, high byte first.
    // That leaves 505 of 512 bytes for entries in the first packet.
    Bytes first = {'#', 0x01, 0xFE, ':', 0};
    first.push_back(static_cast<uint8_t>(data.size() >> 8));
    first.push_back(static_cast<uint8_t>(data.size()));
    size_t nFirst = std::min<size_t>(505, data.size());
    first.insert(first.end(), data.begin(), data.begin() + static_cast<long>(nFirst));
    dev.Answer(first);
    // Continuation packets have no head. 40 entries are 1280 bytes, sent as 505, 512 and 263.
    for (size_t i = nFirst; i < data.size(); i += 512) {
        Bytes more(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(std::min(data.size(), i + 512)));
        dev.Answer(more);
    }
    // Queued last, so an empty dev.answers after a call proves that the whole stream was read.
    dev.AnswerStatus(0);  // the final answer
}

// Exactly 11 bytes are copied without regard to a terminator, so the name must be padded with
// spaces to at least that length.
Bytes DirEntry(const char *lpszName11) {
    Bytes e(32, 0);
    std::memcpy(e.data(), lpszName11, 11);
    e[11] = 0x10;
    return e;
}

// One long-name entry: 13 UTF-16 units scattered around the fixed fields, with unused places set
// to 0xFFFF. The terminating zero is not added here; a caller whose part ends early includes it in
// units13.
Bytes LongEntry(uint8_t bSeq, const std::u16string &units13) {
    Bytes e(32, 0);
    e[0] = bSeq;
    e[11] = 0x0F;
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int k = 0; k < 13; ++k) PutLE16(&e[offsets[k]], k < static_cast<int>(units13.size()) ? units13[k] : 0xFFFF);
    return e;
}

TEST_F(NamesTest, CurrentDirectoryWalksLongAndShortNames) {
    g_dwFirmwareVersion = 0x14300;
    std::u16string name = u"Live Recordings";  // 15 units: two entries, last part first
    // The second part, "gs", comes first under 0x42 (number 2 with the last-part flag 0x40), then
    // the 13 units "Live Recordin". The short entry that follows ends the name, and its LIVERE~1
    // must not appear in the path.
    QueuePath(dev, {DirEntry("MUSIC      "), LongEntry(0x42, std::u16string(u"gs") + u'\0'),
                    LongEntry(0x01, name.substr(0, 13)), DirEntry("LIVERE~1   ")});
    char szPath[64];
    ASSERT_EQ(1, QMX560_GetCurrentDirectory(h, 0, szPath, sizeof szPath));
    EXPECT_STREQ("/MUSIC/Live Recordings", szPath);
    EXPECT_EQ(0x44, Sent(0)[5]);
    EXPECT_EQ(0x47, Sent(0)[6]);
    EXPECT_TRUE(dev.answers.empty());
}

TEST_F(NamesTest, CurrentDirectoryRootAndSixteenLevelsAcrossPackets) {
    g_dwFirmwareVersion = 0x14300;
    // With no entries there is still a first packet, of length 0, and a final answer to read.
    QueuePath(dev, {});
    char szPath[128] = "junk";
    ASSERT_EQ(1, QMX560_GetCurrentDirectory(h, 0, szPath, sizeof szPath));
    EXPECT_STREQ("/", szPath);

    std::vector<Bytes> levels;
    // A "D", a letter and nine spaces make the 11 bytes DirEntry copies. 16 entries are 512 bytes,
    // so the last 7 bytes of the last entry arrive in a second packet.
    for (int i = 0; i < 16; ++i) levels.push_back(DirEntry((std::string("D") + static_cast<char>('A' + i) + "         ").c_str()));
    QueuePath(dev, levels);
    ASSERT_EQ(1, QMX560_GetCurrentDirectory(h, 0, szPath, sizeof szPath));
    EXPECT_STREQ("/DA/DB/DC/DD/DE/DF/DG/DH/DI/DJ/DK/DL/DM/DN/DO/DP", szPath);
    EXPECT_TRUE(dev.answers.empty());
}

TEST_F(NamesTest, CurrentDirectoryCutsWithinTheBufferAndDrainsTheStream) {
    g_dwFirmwareVersion = 0x14300;
    QueuePath(dev, {DirEntry("MUSIC      ")});
    // Room for four characters and the terminator; the cut path still counts as success.
    char szPath[5];
    ASSERT_EQ(1, QMX560_GetCurrentDirectory(h, 0, szPath, sizeof szPath));
    EXPECT_STREQ("/MUS", szPath);

    std::vector<Bytes> levels(40, DirEntry("LEVEL      "));  // 1280 bytes: two continuation packets
    QueuePath(dev, levels);
    // Nine characters fit, so the text is full within the second level while 38 more entries are
    // still to be read.
    char szShort[10];
    ASSERT_EQ(1, QMX560_GetCurrentDirectory(h, 0, szShort, sizeof szShort));
    EXPECT_STREQ("/LEVEL/LE", szShort);
    EXPECT_TRUE(dev.answers.empty()) << "the rest of the stream and the final answer were read";
}

TEST_F(NamesTest, CurrentDirectoryMissingContinuationIsATransportError) {
    g_dwFirmwareVersion = 0x14300;
    // 640 bytes: 505 in the first packet and 135 in the single continuation, which is then taken
    // off the queue.
    std::vector<Bytes> levels(20, DirEntry("LEVEL      "));
    QueuePath(dev, levels);
    dev.answers.pop_back();  // the final answer
    dev.answers.pop_back();  // the continuation packet
    char szPath[256];
    EXPECT_EQ(0, QMX560_GetCurrentDirectory(h, 0, szPath, sizeof szPath));
    EXPECT_EQ(4, QMX560_GetError());
    // The first packet alone holds 15 whole entries (480 of its 505 bytes), so the path must begin
    // with these levels although the call failed.
    EXPECT_EQ(0u, std::string(szPath).find("/LEVEL/LEVEL")) << "the part walked so far stays";
}

}  // namespace
}  // namespace qmx560
