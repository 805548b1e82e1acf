// peer_tools.h - running the peer tools (mtools, dosfstools) from tests: a shell
// command with its status and output, shell quoting, whether a tool is installed,
// and the strict fsck.fat check of a FAT volume image.
#pragma once

#include <string>

namespace qmx560::test {

struct ToolResult {
    int nStatus = -1;  // exit status, -1 when the tool did not run
    std::string sOutput;
};

// Runs a shell command line (stdout and stderr together) in the C.UTF-8 locale, with
// /usr/sbin and /sbin on the path (where fsck.fat and mkfs.fat live).
ToolResult RunTool(const std::string &sCommand);
bool HaveTool(const char *lpszName);
// Quotes a text for the shell.
std::string Quote(const std::string &s);

// fsck.fat -n -V finds nothing in the image. Its exit status is not enough: it exits
// 0 after findings it only reports (long-name checksums, for one), so a clean volume
// must print nothing but the banner, the two passes and the summary.
void ExpectFsckClean(const std::string &sImage);

}  // namespace qmx560::test
