// cmd_complete.cpp - the hidden command the shells' completion calls (packaging/
// completion/): `qmx560 __complete words [COMMAND...]` gives the commands, or a
// command's subcommands and options, from the parser itself; `qmx560 [--sim DIR]
// [--target T] __complete path PREFIX` gives the player's names that complete a
// path (directories ending in "/", a ":" in front kept for sync). It says nothing
// on failure, never makes a simulated player, and lists one directory.
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "commands.h"

namespace qmx560::cli {

namespace {

CLI::App *g_lpRoot = nullptr;

void PrintWords(const std::vector<std::string> &path) {
    CLI::App *lpApp = g_lpRoot;
    for (const std::string &strName : path) lpApp = lpApp->get_subcommand(strName);
    for (const CLI::App *lpSub : lpApp->get_subcommands([](const CLI::App *) { return true; }))
        if (!lpSub->get_group().empty()) std::printf("%s\n", lpSub->get_name().c_str());
    std::vector<CLI::Option *> options = lpApp->get_options();
    if (lpApp != g_lpRoot)
        for (CLI::Option *lpOption : g_lpRoot->get_options()) options.push_back(lpOption);  // global ones too
    std::set<std::string> said;
    auto say = [&](const std::string &strWord) {
        if (said.insert(strWord).second) std::printf("%s\n", strWord.c_str());
    };
    for (const CLI::Option *lpOption : options) {
        for (const std::string &strShort : lpOption->get_snames()) say("-" + strShort);
        for (const std::string &strLong : lpOption->get_lnames()) say("--" + strLong);
    }
}

// The names of the player's directory that the last component of strPrefix begins,
// in any case of ASCII letters, each written as the prefix writes its directory.
int CompletePath(Session &session, const std::string &strPrefix) {
    // No player is made here: each folder --sim names (separated as the system's
    // search path separates folders) must hold one already.
#if defined(_WIN32)
    const char cSeparator = ';';
#else
    const char cSeparator = ':';
#endif
    const std::string &strSim = GlobalOptions().strSim;
    for (size_t nStart = 0; !strSim.empty() && nStart <= strSim.size();) {
        size_t nEnd = strSim.find(cSeparator, nStart);
        if (nEnd == std::string::npos) nEnd = strSim.size();
        const std::string strFolder = strSim.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        struct stat st {};
        if (!strFolder.empty() && stat((strFolder + "/M.img").c_str(), &st) != 0) return 1;
    }
    try {
        session.Open();
        bool bSync = !strPrefix.empty() && strPrefix[0] == ':';
        std::string strPath = bSync ? strPrefix.substr(1) : strPrefix;
        size_t nSlash = strPath.find_last_of('/');
        std::string strDir = nSlash == std::string::npos ? "" : strPath.substr(0, nSlash + 1);
        std::string strLeaf = FoldCase(strPath.substr(strDir.size()));
        session.EnterParent(strDir.empty() ? "." : strDir);
        const Listing listing = session.CachedList();
        session.Restore();
        for (const auto *lpEntries : {&listing.directories, &listing.files})
            for (const QMX560_ENTRY &entry : *lpEntries) {
                std::string strName = DisplayName(entry);
                if (strName == "." || strName == ".." || FoldCase(strName).compare(0, strLeaf.size(), strLeaf) != 0)
                    continue;
                std::printf("%s%s%s%s\n", bSync ? ":" : "", strDir.c_str(), strName.c_str(),
                            lpEntries == &listing.directories ? "/" : "");
            }
        return kExitOk;
    } catch (const Failure &) {
        return 1;
    }
}

}  // namespace

void RegisterCompleteCommands(CLI::App &app) {
    g_lpRoot = &app;
    static std::string strWhat;
    static std::vector<std::string> words;
    auto *complete = AddCommand(app, kCompleteCommand, "");
    if (complete == nullptr) return;
    complete->group("");  // not in the help
    complete->add_option("WHAT", strWhat)->required()->check(CLI::IsMember({"words", "path"}));
    complete->add_option("WORDS", words);
    complete->callback([] {
        GlobalOptions().bQuiet = true;
        if (strWhat == "words") {
            Choose(
                [](Session &) {
                    try {
                        PrintWords(words);
                    } catch (const CLI::Error &) {
                        return 1;
                    }
                    return kExitOk;
                },
                kNoPlayer);
            return;
        }
        Choose([](Session &s) { return CompletePath(s, words.empty() ? "" : words.back()); }, kStartsItself | kReadsOnly);
    });
}

}  // namespace qmx560::cli
