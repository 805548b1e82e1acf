// cmd_dirs.cpp - the qmx560 client's directory commands: mkdir, rmdir, cd (kept
// between runs) and pwd.
#include <cstdio>

#include "commands.h"

namespace qmx560::cli {

namespace {

// Each operand is finished before the next begins, and the first failure throws, so directories
// made earlier in the same command stay on the player.
int CmdMkdir(Session &session, const std::vector<std::string> &operands) {
    for (const std::string &strPath : operands) {
        std::string strLeaf = session.EnterParent(strPath);
        // A path such as "/" has no last part to create, so it is refused as a usage error.
        if (strLeaf.empty()) throw Failure{kExitUsage, Text(msg::kNameNewDirectory, {strPath})};
        CheckPlayerName(strLeaf);
        Found found;
        // Passing true lets Lookup answer false for a missing name, which is the wanted outcome
        // here.
        if (session.Lookup(strLeaf, &found, true)) throw Failure{kExitNotFound, Text(msg::kExistsOnPlayer, {strPath})};
        // Clears the error left by earlier library calls, so that LibraryFailure reports on this
        // call.
        Session::ClearError();
        if (!QMX560_MakeDirectory(session.Handle(), session.Target(), strLeaf.c_str()))
            throw session.LibraryFailure("mkdir " + strPath, Op::Mkdir);
        Say(Text(msg::kDidMkdir, {strPath}));
        // Goes back from the parent that EnterParent moved to, so the next relative operand starts
        // from the same directory as this one.
        session.Restore();
    }
    return kExitOk;
}

int CmdRmdir(Session &session, const std::vector<std::string> &operands) {
    for (const std::string &strPath : operands) {
        std::string strLeaf = session.EnterParent(strPath);
        Found found;
        // The result is not tested: without the third argument a missing name has to end in Lookup
        // itself, and found is relied on below.
        session.Lookup(strLeaf, &found);
        if (!found.bDirectory) throw Failure{kExitNotFound, Text(msg::kNotADirectory, {strPath})};
        Session::ClearError();
        // The directory is identified by the cluster found in the lookup, not by its name.
        if (!QMX560_RemoveDirectory(session.Handle(), session.Target(), found.nCluster))
            throw session.LibraryFailure("rmdir " + strPath, Op::Rmdir);
        Say(Text(msg::kDidRmdir, {strPath}));
        session.Restore();
    }
    return kExitOk;
}

int CmdCd(Session &session, const std::string &strPath) {
    // With no operand the path becomes "/", which leaves the leaf empty, so the next line enters
    // nothing and the root is kept.
    std::string strLeaf = session.EnterParent(strPath.empty() ? "/" : strPath);
    if (!strLeaf.empty()) session.EnterDirectory(strLeaf);
    // Takes the place of the Restore used by mkdir and rmdir, and must follow both moves, since it
    // keeps whatever directory the session is in.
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
    // Static because the parser fills these variables and the callbacks read them after this
    // function has returned; it also lets the lambdas use them without a capture.
    static std::vector<std::string> mkdirOperands;
    auto *mkdirCmd = app.add_subcommand("mkdir", "Make directories on the player (firmware 1.43 or later)");
    mkdirCmd->add_option("PATH", mkdirOperands, "New directories")->required();
    mkdirCmd->callback([] { Choose([](Session &s) { return CmdMkdir(s, mkdirOperands); }); });

    static std::vector<std::string> rmdirOperands;
    auto *rmdirCmd = app.add_subcommand("rmdir", "Remove empty directories on the player");
    rmdirCmd->add_option("PATH", rmdirOperands, "Directories")->required();
    rmdirCmd->callback([] { Choose([](Session &s) { return CmdRmdir(s, rmdirOperands); }); });

    static std::string strCdPath;
    auto *cd = app.add_subcommand("cd", "Change the player's current directory (\"/\" by default)");
    cd->add_option("PATH", strCdPath, "Directory on the player");
    cd->callback([] { Choose([](Session &s) { return CmdCd(s, strCdPath); }); });

    auto *pwd = app.add_subcommand("pwd", "Show the player's current directory");
    pwd->callback([] { Choose([](Session &s) { return CmdPwd(s); }); });
}

}  // namespace qmx560::cli
