// listing_test.cpp - the directory listing from a scripted device: the header's
// counts, the slot walk with its long-name chain rules, capacities, the firmware
// dispatch of the listing with directories, and listings cut short after their
// header, which keep their records and count the slots that did not arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "firmware/qmx560_usb_version.h"
#include "support/test_transport.h"

namespace qmx560 {
namespace {

using Slot = std::vector<uint8_t>;

// Builds one 32-byte FAT short entry. lpszName11 must supply at least 11 bytes, the name padded to
// 8 and the extension to 3, because exactly 11 are copied and no terminator is written.
Slot ShortSlot(const char *lpszName11, uint8_t bAttr, uint32_t dwCluster = 0x00020003, uint32_t dwSize = 1234) {
    Slot s(32, 0);
    std::memcpy(s.data(), lpszName11, 11);
    s[11] = bAttr;
    s[12] = 0x18;
    s[13] = 77;
    // The time and date fields get different values, so a test that reads them back notices two
    // fields swapped in the parser.
    PutLE16(&s[14], 0x6543);
    PutLE16(&s[16], 0x5A21);
    PutLE16(&s[18], 0x5A22);
    // FAT splits the first cluster: the high half goes to offset 20, the low half to offset 26.
    // 0x00010005 is stored as 0x0001 here and 0x0005 there.
    PutLE16(&s[20], dwCluster >> 16);
    PutLE16(&s[22], 0x6544);
    PutLE16(&s[24], 0x5A23);
    PutLE16(&s[26], dwCluster & 0xFFFF);
    PutLE32(&s[28], dwSize);
    return s;
}

// A long-name entry with sequence byte bSeq carrying 13 units of text from nFrom
// (0x0000 after the end, then 0xFFFF).
Slot LongSlot(uint8_t bSeq, const std::u16string &name, size_t nFrom) {
    // The text of a long entry is split 5, 6 and 2 units around the bytes that match the attribute
    // (11), the checksum (13) and the cluster (26) of a short entry. Byte 13 stays 0 in these
    // slots, and the tests still expect intact chains to carry no error.
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    Slot s(32, 0);
    s[0] = bSeq;
    s[11] = 0x0F;
    for (int k = 0; k < 13; ++k) {
        size_t i = nFrom + static_cast<size_t>(k);
        // A 20-unit name read from unit 13 gives 7 characters, one 0x0000 and five 0xFFFF. A piece
        // that the name fills exactly, such as units 13 to 25 of 26, has no terminator at all.
        uint16_t u = i < name.size() ? name[i] : (i == name.size() ? 0 : 0xFFFF);
        PutLE16(&s[offsets[k]], u);
    }
    return s;
}

class ListingTest : public test::ScriptedDeviceTest {
protected:
    QMX560_DRIVEINFO info{};
    QMX560_ENTRY files[8]{};
    QMX560_ENTRY dirs[8]{};
    // Capacity going into a listing call, number of records stored coming out. A test that calls
    // twice has to set it again, or the second call is limited by the first one's result.
    int nFiles = 8, nDirs = 8;

    // Queues the 512-byte answer that precedes the slot packets. nFileCount is the F and
    // nSlotCount the S of the comments below. These counts are big-endian, whereas the fields
    // inside the slots are little-endian.
    void Header(int nFileCount, int nSlotCount, int nValue1 = 64, int nValue2 = 60) {
        std::vector<uint8_t> a(512, 0);
        a[0] = '#';
        a[2] = 3;
        a[3] = ':';
        PutBE16(&a[6], static_cast<uint32_t>(nFileCount));
        PutBE16(&a[8], static_cast<uint32_t>(nSlotCount));
        PutBE16(&a[10], static_cast<uint32_t>(nValue1));
        PutBE16(&a[12], static_cast<uint32_t>(nValue2));
        dev.Answer(a);
    }
    // Queues the slots in packets of sixteen (the rest of the last packet zero).
    void Slots(const std::vector<Slot> &slots) {
        std::vector<uint8_t> packet;
        for (const Slot &s : slots) {
            packet.insert(packet.end(), s.begin(), s.end());
            // A packet is full at 16 slots of 32 bytes. The clear() after the move puts the vector
            // back into a known empty state before it is filled again.
            if (packet.size() == 512) dev.Answer(std::move(packet)), packet.clear();
        }
        // 17 slots give two answers, the second with one slot and 480 zero bytes. An exact
        // multiple of sixteen adds no further packet, and an empty list queues nothing.
        if (!packet.empty()) {
            packet.resize(512, 0);
            dev.Answer(packet);
        }
    }
};

TEST_F(ListingTest, FillsRecordsAndSummary) {
    std::u16string name = u"A long file name.mp3";  // 20 units: two entries
    Header(2, 4, 64, 60);
    // Long entries precede their short entry, last piece first: 0x42 is sequence 2 with the 0x40
    // bit that marks the end of the name.
    Slots({LongSlot(0x42, name, 13), LongSlot(0x01, name, 0), ShortSlot("ALONGF~1MP3", 0x20, 0x00010005, 4096),
           ShortSlot("\x05" "BCDEFGHTXT", 0x21)});
    ASSERT_EQ(1, QMX560_Refresh(h, 1, &info, files, &nFiles));
    EXPECT_EQ('S', dev.sent[0][4]);
    EXPECT_EQ('G', dev.sent[0][5]);
    EXPECT_EQ(2, nFiles);
    EXPECT_EQ(2, info.nFileCount);
    EXPECT_EQ(64, info.nValue1);
    EXPECT_EQ(60, info.nValue2);
    EXPECT_EQ(0, info.nSlotsMissing) << "a whole listing lacks nothing";
    EXPECT_EQ(2, info.nFilesMet);
    EXPECT_EQ(0, info.nDirsMet);

    const QMX560_ENTRY &e = files[0];
    EXPECT_STREQ("ALONGF~1", e.szName);
    EXPECT_STREQ("MP3", e.szExt);
    EXPECT_EQ(0x20, e.bAttr);
    EXPECT_EQ(0x18, e.bReserved);
    EXPECT_EQ(0, e.bLongNameError);
    EXPECT_EQ(77, e.bCrtTimeTenth);
    EXPECT_EQ(0x6543, e.wCrtTime);
    EXPECT_EQ(0x5A21, e.wCrtDate);
    EXPECT_EQ(0x5A22, e.wLstAccDate);
    EXPECT_EQ(0x6544, e.wWrtTime);
    EXPECT_EQ(0x5A23, e.wWrtDate);
    EXPECT_EQ(0x00010005u, e.dwFirstCluster);
    EXPECT_EQ(4096u, e.dwFileSize);
    EXPECT_STREQ("A long file name.mp3", e.szLongFileName);

    // A first byte of 0xE5 marks a deleted slot, so FAT stores 0x05 for a name that really begins
    // with 0xE5. The cast matters where char is signed: the stored value is then -27, which does
    // not equal the int 0xE5.
    EXPECT_EQ(static_cast<char>(0xE5), files[1].szName[0]) << "0x05 stands for 0xE5";
    // This slot has no chain of its own and must not inherit the long name of the record before
    // it.
    EXPECT_STREQ("", files[1].szLongFileName);
}

TEST_F(ListingTest, ThreeEntryChainInOrder) {
    std::u16string name = u"abcdefghijklmnopqrstuvwxyz0123456789";  // 36 units
    Header(1, 4);
    // The 36 units split into 13, 13 and 10, so the first slot sent holds units 26 to 35 followed
    // by the terminator.
    Slots({LongSlot(0x43, name, 26), LongSlot(0x02, name, 13), LongSlot(0x01, name, 0),
           ShortSlot("ABCDEF~1   ", 0x20)});
    ASSERT_EQ(1, QMX560_Refresh(h, 0, &info, files, &nFiles));
    EXPECT_EQ(0, files[0].bLongNameError);
    EXPECT_STREQ("abcdefghijklmnopqrstuvwxyz0123456789", files[0].szLongFileName);
}

TEST_F(ListingTest, ChainFaultsSetTheErrorBit) {
    std::u16string name = u"abcdefghijklmnopqrstuvwxyz";  // 26 units
    Header(4, 9);
    // Four chains in one listing, which also shows that the error bit belongs to one record: THREE
    // follows two faulty chains and still has to come out without it.
    Slots({LongSlot(0x42, name, 13), LongSlot(0x42, name, 13), LongSlot(0x01, name, 0), ShortSlot("ONE        ", 0x20),
           LongSlot(0x42, name, 13), ShortSlot("TWO        ", 0x20),  // sequence 1 missing
           ShortSlot("THREE      ", 0x20),                            // no chain at all
           LongSlot(0x40, name, 0), ShortSlot("FOUR       ", 0x20)});  // sequence 0
    ASSERT_EQ(1, QMX560_Refresh(h, 0, &info, files, &nFiles));
    ASSERT_EQ(4, nFiles);
    EXPECT_EQ(1, files[0].bLongNameError) << "0x42 twice restarts the chain";
    EXPECT_STREQ("abcdefghijklmnopqrstuvwxyz", files[0].szLongFileName);
    EXPECT_EQ(1, files[1].bLongNameError);
    // Sequence 2 belongs at unit 13 of the name. Without sequence 1 the text before it is empty,
    // so the string ends at its first character.
    EXPECT_STREQ("", files[1].szLongFileName) << "the first 13 units stayed empty";
    EXPECT_EQ(0, files[2].bLongNameError);
    EXPECT_STREQ("", files[2].szLongFileName);
    EXPECT_EQ(1, files[3].bLongNameError);
}

TEST_F(ListingTest, SkipsFreeDeletedAndVolumeSlotsAndExaminesTheWholeLastPacket) {
    Header(3, 17);
    // The literal is split after \xE5 because the E that follows is a hex digit and would
    // otherwise be read as part of the escape.
    std::vector<Slot> slots(16, ShortSlot("\xE5" "ELETED TXT", 0x20));
    slots[3] = ShortSlot("VOLUME     ", 0x08);
    slots[5] = ShortSlot("FIRST   TXT", 0x20);
    // An all-zero slot is skipped and does not end the walk: SECOND, in slot 16, is still
    // expected.
    slots[9] = Slot(32, 0);
    slots.push_back(ShortSlot("SECOND  TXT", 0x20));
    // Slots 17 to 30 are empty, which puts BEYOND in slot 31, the last of the second packet. S is
    // 17, but the packet is examined to its end, and F is 3 so that this record can be stored.
    for (int i = 0; i < 14; ++i) slots.push_back(Slot(32, 0));
    slots.push_back(ShortSlot("BEYOND  TXT", 0x20));  // slot 31, beyond S
    Slots(slots);
    ASSERT_EQ(1, QMX560_Refresh(h, 0, &info, files, &nFiles));
    EXPECT_EQ(3, nFiles);
    EXPECT_STREQ("FIRST   ", files[0].szName);
    EXPECT_STREQ("SECOND  ", files[1].szName);
    EXPECT_STREQ("BEYOND  ", files[2].szName);
}

TEST_F(ListingTest, FileCountAndCapacityLimitWhatIsStored) {
    Header(2, 3);
    Slots({ShortSlot("A          ", 0x20), ShortSlot("B          ", 0x20), ShortSlot("C          ", 0x20)});
    ASSERT_EQ(1, QMX560_Refresh(h, 0, &info, files, &nFiles));
    // The number stored is the smallest of F, the capacity and the files met: here min(2, 8, 3) =
    // 2, and below min(3, 0, 3) = 0. nFilesMet counts past both limits.
    EXPECT_EQ(2, nFiles) << "F limits the records";
    EXPECT_EQ(3, info.nFilesMet);

    Header(3, 3);
    Slots({ShortSlot("A          ", 0x20), ShortSlot("B          ", 0x20), ShortSlot("C          ", 0x20)});
    int nZero = 0;
    ASSERT_EQ(1, QMX560_Refresh(h, 0, &info, files, &nZero));
    EXPECT_EQ(0, nZero);
    EXPECT_EQ(3, info.nFilesMet);
}

TEST_F(ListingTest, DirectoryWithoutFilesStillReadsEverySlotPacket) {
    // A directory of subdirectories: F = 0, yet its slots follow the header.
    std::vector<Slot> slots(17, ShortSlot("SUB        ", 0x10));
    slots[16] = ShortSlot("FILE    TXT", 0x20);  // beyond F, never stored
    Header(0, 17, 64, 60);
    Slots(slots);
    ASSERT_EQ(1, QMX560_Refresh(h, 0, &info, files, &nFiles));
    EXPECT_EQ(0, nFiles);
    EXPECT_EQ(0, info.nFileCount);
    EXPECT_EQ(64, info.nValue1);
    EXPECT_EQ(60, info.nValue2);
    EXPECT_EQ(0, info.nFilesMet) << "the slots are dropped, not examined";
    // A slot packet left unread would be taken for the header of the next command, which the
    // second half of this test checks.
    EXPECT_TRUE(dev.answers.empty()) << "both slot packets were read";

    // The next command meets its own answer.
    Header(1, 1, 32, 30);
    Slots({ShortSlot("NEXT    TXT", 0x20)});
    // The first call wrote 0 here, which would now be passed as a capacity of 0.
    nFiles = 8;
    ASSERT_EQ(1, QMX560_Refresh(h, 0, &info, files, &nFiles));
    EXPECT_EQ(1, nFiles);
    EXPECT_EQ(32, info.nValue1);
    EXPECT_STREQ("NEXT    ", files[0].szName);
}

TEST_F(ListingTest, RefreshSkipsDirectoriesButKeepsTheirChain) {
    std::u16string dirName = u"Directory name";
    std::u16string own = u"own name here";
    Header(2, 6);
    // QMX560_Refresh passes over the directory's short entry without clearing the chain gathered
    // for it, so the next file, PLAIN, takes the name. The 13 units of the second name fill one
    // entry, 0x41, with no terminator.
    Slots({LongSlot(0x42, dirName, 13), LongSlot(0x01, dirName, 0), ShortSlot("DIRECT~1   ", 0x10),
           ShortSlot("PLAIN   TXT", 0x20), LongSlot(0x41, own, 0), ShortSlot("OWN     TXT", 0x20)});
    ASSERT_EQ(1, QMX560_Refresh(h, 0, &info, files, &nFiles));
    ASSERT_EQ(2, nFiles);
    EXPECT_STREQ("Directory name", files[0].szLongFileName);
    EXPECT_EQ(0, files[0].bLongNameError);
    EXPECT_STREQ("own name here", files[1].szLongFileName);
}

TEST_F(ListingTest, RefreshExListsDirectoriesAboveOnePointFortyTwo) {
    // One above 0x14200, the last version that gets the one-letter command; the next test takes
    // that boundary value itself.
    g_dwFirmwareVersion = 0x14201;
    Header(0, 3);
    Slots({ShortSlot("MUSIC      ", 0x10, 0x00000009), ShortSlot("ODD        ", 0x30), ShortSlot("SONG    MP3", 0x20)});
    ASSERT_EQ(1, QMX560_RefreshEx(h, 0, &info, files, &nFiles, dirs, &nDirs));
    EXPECT_EQ(0x47, dev.sent[0][5]);
    EXPECT_EQ(0x47, dev.sent[0][6]);
    // F does not limit directories: it is 0 here and one is stored. Unlike QMX560_Refresh with F =
    // 0, this listing examines its slots, hence the two files met.
    EXPECT_EQ(1, nDirs);
    EXPECT_EQ(9u, dirs[0].dwFirstCluster);
    EXPECT_EQ(0, nFiles) << "F = 0 stores no file even though slots are read";
    EXPECT_EQ(2, info.nFilesMet) << "0x30 counts as a file";
    EXPECT_EQ(1, info.nDirsMet);
}

TEST_F(ListingTest, RefreshExFallsBackAtOnePointFortyTwo) {
    g_dwFirmwareVersion = 0x14200;
    Header(1, 2);
    Slots({ShortSlot("MUSIC      ", 0x10), ShortSlot("SONG    MP3", 0x20)});
    // A nonzero value, so that the 0 expected below must have been written by the call.
    nDirs = 5;
    ASSERT_EQ(1, QMX560_RefreshEx(h, 0, &info, files, &nFiles, dirs, &nDirs));
    EXPECT_EQ(0x2E, dev.sent[0][6]) << "one-letter listing command";
    EXPECT_EQ(0, nDirs);
    EXPECT_EQ(1, nFiles);
}

TEST_F(ListingTest, TransportFailures) {
    dev.writeResult = [](size_t, uint32_t) { return -1; };
    EXPECT_EQ(0, QMX560_Refresh(h, 0, &info, files, &nFiles));
    EXPECT_EQ(4, QMX560_GetError());
    dev.writeResult = nullptr;
    // Cleared between the calls, so that the second 4 cannot be left over from the first failure.
    QMX560_SetError(0);
    EXPECT_EQ(0, QMX560_Refresh(h, 0, &info, files, &nFiles)) << "no header answer";
    EXPECT_EQ(4, QMX560_GetError());

    QMX560_SetError(0);
    Header(3, 40);  // three packets announced, one arrives
    // Both slots travel in one packet padded to sixteen. The padding counts as arrived, so 24
    // slots are missing and not 38.
    Slots({ShortSlot("A          ", 0x20), ShortSlot("B          ", 0x20)});
    nFiles = 8;
    EXPECT_EQ(1, QMX560_Refresh(h, 0, &info, files, &nFiles));
    EXPECT_EQ(2, nFiles);
    EXPECT_EQ(24, info.nSlotsMissing) << "40 slots announced, 16 arrived";
    EXPECT_EQ(0, QMX560_GetError());
}

// A listing whose slot packets stop arriving after its header succeeds with what
// it gathered, and its summary counts the announced slots that never came: a
// directory of directories cut short does not pass for an empty one.
TEST_F(ListingTest, ACutListingKeepsItsRecordsAndCountsTheSlotsMissing) {
    const Slot dir = ShortSlot("SUB        ", 0x10), file = ShortSlot("FILE    TXT", 0x20);
    struct Case {
        const char *lpszWhat;
        bool bWithDirectories;
        int nFileCount;
        std::vector<Slot> slots;  // the directory's slots, S of them
        // Slot packets left in the queue after the header; the rest are removed from its end
        // before the call.
        int nPacketsArriving;
        int nFilesMet, nDirsMet, nMissing;
    } aCases[] = {
        {"only directories, nothing arrives", true, 0, {dir, dir, dir}, 0, 0, 0, 3},
        {"only files, nothing arrives", false, 2, {file, file}, 0, 0, 0, 2},
        {"only files with directories, nothing arrives", true, 2, {file, file}, 0, 0, 0, 2},
        {"both, nothing arrives", true, 1, {dir, file, dir}, 0, 0, 0, 3},
        {"17 slots, the second packet lost", true, 2, std::vector<Slot>(16, dir), 1, 0, 16, 1},
        {"17 slots, the second packet lost, files only", false, 2, std::vector<Slot>(16, file), 1, 16, 0, 1},
        {"17 slots, both packets arrive", true, 1, std::vector<Slot>(16, dir), 2, 1, 16, 0},
        {"a directory without files through the one-letter listing", false, 0, {dir, dir}, 0, 0, 0, 0},
    };
    // The 17th slot differs from the sixteen before it and falls into a second packet. In case 4
    // that packet is lost and no file is met; in case 6 it arrives and one is.
    aCases[4].slots.push_back(file);
    aCases[5].slots.push_back(file);
    aCases[6].slots.push_back(file);
    g_dwFirmwareVersion = 0x14300;
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.lpszWhat);
        // The trimming loop below counts the header as the one answer before the slots, so the
        // queue has to start empty.
        dev.answers.clear();
        const int nSlots = static_cast<int>(c.slots.size());
        Header(c.nFileCount, nSlots);
        Slots(c.slots);
        while (static_cast<int>(dev.answers.size()) > 1 + c.nPacketsArriving) dev.answers.pop_back();
        nFiles = 8, nDirs = 8;
        // Zeroed so that counts from the case before cannot satisfy the checks.
        info = QMX560_DRIVEINFO{};
        QMX560_SetError(0);
        int nOk = c.bWithDirectories ? QMX560_RefreshEx(h, 0, &info, files, &nFiles, dirs, &nDirs)
                                     : QMX560_Refresh(h, 0, &info, files, &nFiles);
        ASSERT_EQ(1, nOk) << "a cut listing still succeeds";
        EXPECT_EQ(0, QMX560_GetError());
        EXPECT_EQ(c.nFilesMet, info.nFilesMet);
        EXPECT_EQ(c.nDirsMet, info.nDirsMet);
        // With 16 files met and F = 2, two records are stored.
        EXPECT_EQ(std::min({c.nFilesMet, c.nFileCount, 8}), nFiles) << "the records gathered are kept";
        if (c.bWithDirectories) {
            // Only the capacity limits directories: 16 met give 8 stored.
            EXPECT_EQ(std::min(c.nDirsMet, 8), nDirs);
        }
        EXPECT_EQ(c.nMissing, info.nSlotsMissing);
        EXPECT_EQ(c.nFileCount, info.nFileCount);
    }
}

// A slot packet that comes short holds fewer slots than the packet buffer: what
// the buffer holds beyond them is the packet before, never listed again. The slots
// after it are read, so that the next command's answer is its own, but not
// examined, and count as missing.
TEST_F(ListingTest, ASlotPacketThatComesShortCutsTheListingThere) {
    g_dwFirmwareVersion = 0x14300;
    std::vector<Slot> slots;
    for (int i = 0; i < 40; ++i) {
        char szName[24];
        // Two digits and eight spaces after the D make exactly the 11 characters that ShortSlot
        // copies.
        std::snprintf(szName, sizeof szName, "D%02d        ", i % 100);
        slots.push_back(ShortSlot(szName, 0x10));
    }
    Header(0, 40);
    Slots(slots);
    // Answer 0 is the header, so index 2 is the second slot packet. 200 bytes are 6 slots of 32
    // and 8 bytes more, giving 16 + 6 = 22 listed and 40 - 22 = 18 missing.
    dev.answers[2].resize(200);  // the second slot packet: 6 whole slots and part of one
    QMX560_ENTRY many[48];
    // Room for more than the 40 slots, so the capacity cannot hide a stale slot listed twice.
    int nMany = 48;
    ASSERT_EQ(1, QMX560_RefreshEx(h, 0, &info, files, &nFiles, many, &nMany));
    ASSERT_EQ(22, nMany);
    for (int i = 0; i < nMany; ++i) {
        char szName[24];
        std::snprintf(szName, sizeof szName, "D%02d     ", i % 100);
        EXPECT_STREQ(szName, many[i].szName);
    }
    EXPECT_EQ(22, info.nDirsMet);
    EXPECT_EQ(18, info.nSlotsMissing);
    EXPECT_TRUE(dev.answers.empty()) << "every slot packet was read";
}

TEST_F(ListingTest, LongNamesAreCutAt260Units) {
    std::u16string name(300, u'x');
    Header(1, 24);
    std::vector<Slot> slots;
    // 23 entries carry 299 of the 300 units, from 0x57 (23 with the 0x40 bit) down to 1. Entry 20
    // ends at unit 260, so the text of entries 21 to 23 is dropped without setting the error bit.
    for (int q = 23; q >= 1; --q)
        slots.push_back(LongSlot(static_cast<uint8_t>(q | (q == 23 ? 0x40 : 0)), name, static_cast<size_t>(q - 1) * 13));
    slots.push_back(ShortSlot("XXXXXX~1   ", 0x20));
    Slots(slots);
    ASSERT_EQ(1, QMX560_Refresh(h, 0, &info, files, &nFiles));
    EXPECT_EQ(260u, std::strlen(files[0].szLongFileName));
    EXPECT_EQ(0, files[0].bLongNameError);
}

}  // namespace
}  // namespace qmx560
