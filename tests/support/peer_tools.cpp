// peer_tools.cpp - the peer tools run from tests (see peer_tools.h).
#include "support/peer_tools.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

namespace qmx560::test {

// Runs command lines through the shell and judges a FAT image by what fsck.fat prints. RunTool is
// the base for the rest: HaveTool looks at its status, ExpectFsckClean at status and text. The
// command reaches the shell as written, so file names must go through Quote first.
ToolResult RunTool(const std::string &sCommand) {
    ToolResult r;
    const std::string sLine = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=0 PATH=\"$PATH:/usr/sbin:/sbin\" " + sCommand + " 2>&1";
    FILE *f = ::popen(sLine.c_str(), "r");
    if (f == nullptr) return r;
    char ab[4096];
    size_t n;
    while ((n = std::fread(ab, 1, sizeof ab, f)) > 0) r.sOutput.append(ab, n);
    const int nWait = ::pclose(f);
    r.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
    return r;
}

bool HaveTool(const char *lpszName) {
    // RunTool appends 2>&1 after this redirection, so both streams are discarded.
    return RunTool(std::string("command -v ") + lpszName + " >/dev/null").nStatus == 0;
}

std::string Quote(const std::string &s) {
    std::string r = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the text, adds an escaped
    // quote and reopens it.
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

void ExpectFsckClean(const std::string &sImage) {
    const ToolResult r = RunTool("fsck.fat -n -V " + Quote(sImage));
    EXPECT_EQ(0, r.nStatus) << r.sOutput;
    size_t nPos = 0;
    while (nPos < r.sOutput.size()) {
        size_t nEnd = r.sOutput.find('\n', nPos);
        if (nEnd == std::string::npos) nEnd = r.sOutput.size();
        const std::string sLine = r.sOutput.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        // The summary line starts with the image path, so sImage must be the same text the tool
        // was given.
        const bool bExpected = sLine.rfind("fsck.fat ", 0) == 0 || sLine == "Starting check/repair pass." ||
                               sLine == "Starting verification pass." ||
                               (sLine.rfind(sImage + ": ", 0) == 0 && sLine.find(" clusters") != std::string::npos);
        EXPECT_TRUE(bExpected) << "fsck.fat reports: " << sLine << "\n" << r.sOutput;
    }
}

}  // namespace qmx560::test
