// rename_faults_test.cpp - what the client's renames leave and say when the player
// refuses or loses one: a rename in case only that the player takes for another
// entry's name goes through an interim name, a failure after the interim step
// names where the entry is, and a replacement whose last rename fails says that the
// old file is gone and where the new one is. A device model forwards every transfer
// to an emulated player on the same bus, and answers or fails the rename commands
// it is told to.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "names.h"
#include "player_tree.h"
#include "progress.h"
#include "qmx560sim.h"
#include "forwarding_model.h"
#include "qmx560usb.h"
#include "session.h"
#include "support/host_dir.h"
#include "transfers.h"

using namespace qmx560::cli;

namespace {

using model::kModelId;
using model::kPlayerId;

// What the model does with each file rename command, in order; past the list it forwards.
enum class RenameFate { Forward, RefuseAsExisting, FailTransfer };

struct RenamingModel {
    std::vector<RenameFate> fates;
    size_t nRenames = 0;
    bool bRefusalNext = false;  // the next bulk in is the refusal the model answers

    static qmx560::sim::SimBus &Bus() { return model::PlayerBus(); }
    // A file rename: "#", length, ":", the target, "N" and the head (the index).
    static bool IsFileRename(const unsigned char *p, unsigned int dwLength) {
        return dwLength == 512 && p[0] == '#' && p[3] == ':' && p[5] == 'N';
    }

    int BulkOut(unsigned int dwEndpoint, const unsigned char *lpData, unsigned int dwLength, unsigned int dwTimeout) {
        if (IsFileRename(lpData, dwLength)) {
            RenameFate fate = nRenames < fates.size() ? fates[nRenames] : RenameFate::Forward;
            ++nRenames;
            if (fate == RenameFate::FailTransfer) return -1;  // the player never sees it
            if (fate == RenameFate::RefuseAsExisting) {
                bRefusalNext = true;
                return static_cast<int>(dwLength);
            }
        }
        return Bus().Bulk(kPlayerId, dwEndpoint, const_cast<unsigned char *>(lpData), dwLength, dwTimeout);
    }

    int BulkIn(unsigned int dwEndpoint, unsigned char *lpBuffer, unsigned int dwLength, unsigned int dwTimeout) {
        if (bRefusalNext && dwLength >= 512) {
            bRefusalNext = false;
            // "#", length 4, ":", status 1 (refused), the code, ".".
            const unsigned char kRefusal[] = {'#', 0, 4, ':', 1, QMX560INT_ERR_FILE_EXIST, '.'};
            std::fill(lpBuffer, lpBuffer + 512, 0);
            std::copy(std::begin(kRefusal), std::end(kRefusal), lpBuffer);
            return 512;
        }
        return Bus().Bulk(kPlayerId, dwEndpoint, lpBuffer, dwLength, dwTimeout);
    }
};


class RenameFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QMX560_SIM");
        setenv("XDG_STATE_HOME", m_host.Path().c_str(), 1);
        ASSERT_EQ(1, QMX560SIM_Install(602, 0));
        ASSERT_EQ(1, QMX560SIM_AttachPlayer(0x1234, 0x5678, kPlayerId, (m_host.Path() + "media").c_str(), "1.43"));
        m_ops = model::ModelOps<RenamingModel>();
        ASSERT_EQ(1, QMX560SIM_AttachDevice(0x11BB, 0x9003, kModelId, "USB", "USB\\VID_11BB&PID_9003\\0001", &m_ops,
                                            &m_model));
        InstallWindowCallback(true);
        Options options;
        options.bQuiet = true;
        m_session = std::make_unique<Session>(options);
        m_session->Open();
        PutFile(*m_session, m_host.MakeFile("song.mp3", 3000, 's'), "song.mp3", false, "song.mp3");
        PutFile(*m_session, m_host.MakeFile("other.mp3", 1000, 'o'), "other.mp3", false, "other.mp3");
    }

    // The files a fresh listing shows, with their sizes.
    std::vector<std::string> Files() {
        std::vector<std::string> files;
        for (const QMX560_ENTRY &entry : m_session->List().files)
            files.push_back(DisplayName(entry) + " " + std::to_string(entry.dwFileSize));
        std::sort(files.begin(), files.end());
        return files;
    }
    Found Named(const std::string &strName) {
        Found found;
        m_session->List();
        EXPECT_TRUE(m_session->Lookup(strName, &found)) << strName;
        return found;
    }

    qmx560::test::HostDir m_host{"qmx560_rename_faults"};
    RenamingModel m_model;
    QMX560SIM_DEVICE_OPS m_ops{};
    std::unique_ptr<Session> m_session;
};

TEST_F(RenameFaultTest, CaseOnlyGoesThroughAnInterimNameWhenRefused) {
    m_model.fates = {RenameFate::RefuseAsExisting};
    RenameHere(*m_session, Named("song.mp3"), "Song.mp3", "/song.mp3");
    EXPECT_EQ(3u, m_model.nRenames);  // refused in place, then to the interim name and from it
    EXPECT_EQ((std::vector<std::string>{"Song.mp3 3000", "other.mp3 1000"}), Files());
}

TEST_F(RenameFaultTest, AFailureAfterTheInterimStepSaysWhereTheEntryIs) {
    m_model.fates = {RenameFate::RefuseAsExisting, RenameFate::Forward, RenameFate::FailTransfer};
    std::string strText;
    try {
        RenameHere(*m_session, Named("song.mp3"), "Song.mp3", "/song.mp3");
    } catch (const Failure &failure) {
        strText = failure.Message();
    }
    std::vector<std::string> files = Files();  // sorted: other.mp3 first
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("other.mp3 1000", files[0]);
    std::string strInterim = files[1].substr(0, files[1].find(' '));
    EXPECT_EQ(0u, strInterim.find("qmx560-mv-")) << files[1];
    EXPECT_EQ(strInterim + " 3000", files[1]);
    EXPECT_NE(std::string::npos, strText.find("/song.mp3 is left on the player as /" + strInterim)) << strText;
}

TEST_F(RenameFaultTest, AReplacementWhoseLastRenameFailsSaysTheOldFileIsGone) {
    m_model.fates = {RenameFate::FailTransfer};  // the interim name's rename to the name asked for
    std::string strText;
    try {
        PutFile(*m_session, m_host.MakeFile("new.mp3", 5000, 'n'), "song.mp3", true, "new.mp3");
    } catch (const Failure &failure) {
        strText = failure.Message();
    }
    std::vector<std::string> files = Files();  // sorted: other.mp3 first
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("other.mp3 1000", files[0]);
    std::string strNew = files[1].substr(0, files[1].find(' '));
    EXPECT_EQ(strNew + " 5000", files[1]);  // the new file, under its interim name
    EXPECT_NE(std::string::npos,
              strText.find("the old song.mp3 is already gone (deleted once the new file was whole); the new file is on"
                           " the player as " + strNew))
        << strText;
}

}  // namespace
