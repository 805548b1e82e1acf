// cmd_status.cpp - the `qmx560 status` command: what a mount still owes the player
// (files staged, the one being sent, what failed) and whether it is safe to
// unplug, as the mount's status file says it: the mount writes it (mount_status.h
// owns both its forms), this prints it. Without a mount point, every qmx560 mount
// of this user, as the system's table of mounts lists them. The player is not
// opened: the mount holds it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "commands.h"
#include "mount_status.h"

namespace qmx560::cli {

namespace {

// A mount point as the table writes it: space, tab, newline and backslash as
// three octal digits after a backslash.
std::string Unescaped(const std::string &strField) {
    std::string strOut;
    for (size_t i = 0; i < strField.size(); ++i) {
        if (strField[i] == '\\' && i + 3 < strField.size()) {
            const std::string strDigits = strField.substr(i + 1, 3);
            if (strDigits.find_first_not_of("01234567") == std::string::npos) {
                strOut += static_cast<char>(std::strtol(strDigits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        strOut += strField[i];
    }
    return strOut;
}

// The mount points of qmx560 mounts (file system type fuse.qmx560) in the table's
// order: this user's, or with bAnyUser everybody's.
std::vector<std::string> QmxMounts(bool bAnyUser) {
    std::vector<std::string> mounts;
    std::ifstream table("/proc/self/mountinfo");
    const std::string strUser = "user_id=" + std::to_string(getuid());
    std::string strLine;
    while (std::getline(table, strLine)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
        std::istringstream fields(strLine);
        std::vector<std::string> before;
        std::string strField;
        while (fields >> strField && strField != "-") before.push_back(strField);
        std::string strType, strSource, strSuper;
        if (before.size() < 5 || !(fields >> strType >> strSource >> strSuper)) continue;
        if (strType != "fuse.qmx560") continue;
        bool bMine = bAnyUser;
        std::istringstream options(strSuper);
        for (std::string strOption; std::getline(options, strOption, ',');)
            if (strOption == strUser) bMine = true;
        if (bMine) mounts.push_back(Unescaped(before[4]));
    }
    return mounts;
}

// The status file of the mount at strPoint, whole; a Failure when the mount does
// not answer.
std::string ReadStatus(const std::string &strPoint, bool bJson) {
    const std::string strFile = strPoint + "/" + (bJson ? kStatusJsonFile : kStatusFile);
    int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure{kExitHostFile, Text(msg::kStatusNoAnswer, {strPoint, std::strerror(errno)})};
    std::string strText;
    char szBuffer[65536];
    for (;;) {
        ssize_t n = read(fd, szBuffer, sizeof szBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int nErr = errno;
            close(fd);
            throw Failure{kExitHostFile, Text(msg::kStatusNoAnswer, {strPoint, std::strerror(nErr)})};
        }
        if (n == 0) break;
        strText.append(szBuffer, static_cast<size_t>(n));
    }
    close(fd);
    return strText;
}

void Print(const std::string &strText, bool bJson) {
    const std::string strOut = bJson ? strText : Printable(strText, true);
    std::fwrite(strOut.data(), 1, strOut.size(), stdout);
}

int CmdStatus(const std::string &strPoint, bool bJson) {
    // A mount named may be another user's: it is asked, and says whether it answers.
    const std::vector<std::string> mounts = QmxMounts(!strPoint.empty());
    if (!strPoint.empty()) {
        char szReal[PATH_MAX];
        bool bMount = false;
        if (realpath(strPoint.c_str(), szReal) != nullptr)
            for (const std::string &strMount : mounts) bMount = bMount || strMount == szReal;
        if (!bMount) throw Failure{kExitUsage, Text(msg::kStatusNotMount, {strPoint})};
        Print(ReadStatus(szReal, bJson), bJson);
        return kExitOk;
    }
    // Every mount: those that answer are shown, those that do not are named.
    int nExit = kExitOk;
    std::vector<std::string> texts;
    for (const std::string &strMount : mounts) {
        try {
            std::string strText = ReadStatus(strMount, bJson);
            while (bJson && !strText.empty() && strText.back() == '\n') strText.pop_back();
            texts.push_back(std::move(strText));
        } catch (const Failure &failure) {
            std::fflush(stdout);
            std::fprintf(stderr, "qmx560: %s\n", Printable(failure.Message()).c_str());
            nExit = kExitHostFile;
        }
    }
    if (bJson) {
        std::string strOut = "[";
        for (size_t i = 0; i < texts.size(); ++i) strOut += (i ? ",\n " : "") + texts[i];
        Print(strOut + "]\n", true);
    } else if (mounts.empty()) {
        Print(std::string(msg::kStatusNoMounts) + "\n", false);
    } else {
        for (size_t i = 0; i < texts.size(); ++i) Print((i ? "\n" : "") + texts[i], false);
    }
    return nExit;
}

}  // namespace

void RegisterStatusCommands(CLI::App &app) {
    static std::string strPoint;
    static bool bJson = false;
    auto *status = AddCommand(app, "status", msg::kStatusAbout);
    if (status == nullptr) return;
    status->add_option("MOUNTPOINT", strPoint, "A folder a qmx560 mount shows the player in");
    status->add_flag("--json", bJson, "Print it as JSON (a list of mounts without MOUNTPOINT)");
    status->callback([] { Choose([](Session &) { return CmdStatus(strPoint, bJson); }, kNoPlayer); });
}

}  // namespace qmx560::cli
