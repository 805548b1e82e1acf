// cmd_dirs.cpp - the qmx560 client's directory commands: mkdir (-p), rmdir, cd
// (kept between runs) and pwd.
#include <cstdio>

#include "commands.h"
#include "player_tree.h"

namespace qmx560::cli {

namespace {

// Each operand is a path from where the run started (the session resolves it so,
// wherever the last one left it); the run returns there at the end.
int CmdMkdir(Session &session, const std::vector<std::string> &operands, bool bParents) {
    for (const std::string &strPath : operands) {
        // With -p an existing directory is no error, so MakeDirectories takes over from here and
        // the lookup and refusal further down apply only without -p.
        if (bParents) {
            // Every name is checked before the first directory is made.
            std::string strPart;
            // The added "/" closes the last component, so it goes through the same check as the
            // others: "a/b" is read as "a/b/", which checks "a" and then "b". A backslash
            // separates components too.
            for (char c : strPath + "/") {
                if (c != '/' && c != '\\') {
                    strPart += c;
                    continue;
                }
                // Empty parts, as in "/a" or "a//b", and the steps "." and ".." are not names to
                // be made, so they skip the name check.
                if (!strPart.empty() && strPart != "." && strPart != "..") CheckPlayerName(strPart);
                strPart.clear();
            }
            MakeDirectories(session, strPath);
            continue;
        }
        std::string strLeaf = session.EnterParent(strPath);
        // The leaf is empty when the path names a directory as such, like "/", which leaves no new
        // name to make.
        if (strLeaf.empty()) throw Failure{kExitUsage, Text(msg::kNameNewDirectory, {strPath})};
        CheckPlayerName(strLeaf);
        Found found;
        // With true as third argument a missing name is an answer and not an error, and here it is
        // the wanted one. A Failure ends the loop: directories made for earlier operands stay,
        // later operands are not tried.
        if (session.Lookup(strLeaf, &found, true)) throw Failure{Fault::kExists, Text(msg::kExistsOnPlayer, {strPath})};
        session.MakeDirectory(strLeaf, strPath);
        Say(Text(msg::kDidMkdir, {strPath}));
    }
    session.Restore();
    return kExitOk;
}

int CmdRmdir(Session &session, const std::vector<std::string> &operands) {
    for (const std::string &strPath : operands) {
        std::string strLeaf = session.EnterParent(strPath);
        Found found;
        // Without the third argument a name that is not there is left to Lookup to report, so the
        // code below can rely on found.
        session.Lookup(strLeaf, &found);
        if (!found.bDirectory) throw Failure{kExitNotFound, Text(msg::kNotADirectory, {strPath})};
        session.RemoveDirectory(found, strPath);
        Say(Text(msg::kDidRmdir, {strPath}));
    }
    session.Restore();
    return kExitOk;
}

// An empty leaf means EnterParent has already reached the directory itself, as for "/", so there
// is nothing more to enter.
int CmdCd(Session &session, const std::string &strPath) {
    std::string strLeaf = session.EnterParent(strPath.empty() ? "/" : strPath);
    if (!strLeaf.empty()) session.EnterDirectory(strLeaf);
    // KeepHere stands where the other commands call Restore: the new directory must outlast the
    // run. The path is printed afterwards, so it is the directory the player is really in.
    session.KeepHere();
    std::printf("%s\n", session.CurrentDirectory().c_str());
    return kExitOk;
}

int CmdPwd(Session &session) {
    std::printf("%s\n", session.CurrentDirectory().c_str());
    return kExitOk;
}

}  // namespace

void RegisterDirectoryCommands(CLI::App &app) {
    // Static because the callbacks capture nothing and run during parsing, after this function has
    // returned; the parser writes into the same variables.
    static std::vector<std::string> mkdirOperands;
    static bool bMkdirParents = false;
    if (auto *mkdirCmd = AddCommand(app, "mkdir", "Make directories on the player (firmware 1.43 or later)")) {
        mkdirCmd->add_option("PATH", mkdirOperands, "New directories")->required();
        mkdirCmd->add_flag("-p,--parents", bMkdirParents, "Make the missing directories above too; one there already is no error");
        mkdirCmd->callback([] { Choose([](Session &s) { return CmdMkdir(s, mkdirOperands, bMkdirParents); }); });
    }

    static std::vector<std::string> rmdirOperands;
    if (auto *rmdirCmd = AddCommand(app, "rmdir", "Remove empty directories on the player")) {
        rmdirCmd->add_option("PATH", rmdirOperands, "Directories")->required();
        rmdirCmd->callback([] { Choose([](Session &s) { return CmdRmdir(s, rmdirOperands); }); });
    }

    static std::string strCdPath;
    if (auto *cd = AddCommand(app, "cd", "Change the player's current directory (\"/\" by default)")) {
        cd->add_option("PATH", strCdPath, "Directory on the player");
        cd->callback([] { Choose([](Session &s) { return CmdCd(s, strCdPath); }); });
    }

    if (auto *pwd = AddCommand(app, "pwd", "Show the player's current directory")) {
        pwd->callback([] { Choose([](Session &s) { return CmdPwd(s); }, kReadsOnly); });
    }
}

}  // namespace qmx560::cli
