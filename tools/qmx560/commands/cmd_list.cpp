// cmd_list.cpp - the qmx560 client's listing command: ls of a directory or a file,
// long (-l), as JSON (--json) and of a whole tree (-R).
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "fat_time.h"

namespace qmx560::cli {

namespace {

// Prints one entry as a JSON object on a line of its own. JsonString supplies the quotes, so the
// format has none around those values. bLast leaves out the comma, which JSON does not allow after
// the last element.
void PrintEntryJson(const QMX560_ENTRY &entry, bool bDirectory, int nIndex, bool bLast, const char *lpszIndent) {
    std::printf("%s{\"name\": %s, \"short\": %s, \"type\": \"%s\", ", lpszIndent, JsonString(DisplayName(entry)).c_str(),
                JsonString(ShortName(entry)).c_str(), bDirectory ? "directory" : "file");
    // Directories and files carry different keys: a directory its first cluster, cut to the low 16
    // bits (0x00120005 prints as 5), a file its index. The -1 that stands for a directory's index
    // is thus never printed.
    if (bDirectory)
        std::printf("\"cluster\": %u, ", entry.dwFirstCluster & 0xFFFF);
    else
        std::printf("\"index\": %d, ", nIndex);
    // Only bit 0 of bLongNameError counts: a value of 2 prints false.
    std::printf("\"size\": %u, \"attributes\": %u, \"modified\": %s, \"long_name_error\": %s}%s\n", entry.dwFileSize,
                entry.bAttr, JsonString(FatDateTime(entry.wWrtDate, entry.wWrtTime)).c_str(),
                (entry.bLongNameError & 1) ? "true" : "false", bLast ? "" : ",");
}

using Shown = std::vector<std::pair<const QMX560_ENTRY *, int>>;  // record, index (-1 directory)

// Directories come first, then files. The result points into listing, so the listing must outlive
// it and stay unchanged; the callers keep both as locals side by side.
Shown ShownEntries(const Listing &listing, const std::string &strLeaf) {
    Shown shown;
    for (const QMX560_ENTRY &entry : listing.directories) {
        std::string strName = DisplayName(entry);
        // Without this test ls -R would descend into the directory itself and its parent again and
        // again, with no end.
        if (strName != "." && strName != "..") shown.push_back({&entry, -1});
    }
    // The index is the file's place in listing.files, directories not counted, so it stays the
    // same when the list is cut to one file below.
    for (size_t i = 0; i < listing.files.size(); ++i) shown.push_back({&listing.files[i], static_cast<int>(i)});
    if (!strLeaf.empty()) {
        // One file named: show only it.
        std::vector<const QMX560_ENTRY *> all;
        // Built in the order of shown, so that a position MatchName returns is valid in shown as
        // well.
        for (auto &item : shown) all.push_back(item.first);
        std::vector<size_t> matches = MatchName(all, strLeaf);
        // The first match wins, and only when it is a file. With no match, or a directory, the
        // whole list stays.
        if (!matches.empty() && shown[matches[0]].second >= 0) {
            // Copied first, because assign must not be given a reference to an element of the
            // vector it overwrites.
            auto item = shown[matches[0]];
            shown.assign(1, item);
        }
    }
    return shown;
}

// A negative index marks a directory: it gets "-" for the index, "<DIR>" for the size and a slash
// after the name.
void PrintEntries(const Shown &shown, bool bLong) {
    if (bLong) {
        for (auto &item : shown) {
            const QMX560_ENTRY &entry = *item.first;
            std::string strIndex = item.second >= 0 ? std::to_string(item.second) : "-";
            std::string strSize = item.second >= 0 ? std::to_string(entry.dwFileSize) : "<DIR>";
            std::string strName = Printable(DisplayName(entry)) + (item.second < 0 ? "/" : "");
            std::string strShort = Printable(ShortName(entry));
            std::printf("%5s  %s  %10s  %s  %-12s  %s\n", strIndex.c_str(), AttrLetters(entry.bAttr).c_str(),
                        strSize.c_str(), FatDateTime(entry.wWrtDate, entry.wWrtTime).c_str(), strShort.c_str(),
                        strName.c_str());
        }
    } else {
        for (auto &item : shown)
            std::printf("%s%s\n", Printable(DisplayName(*item.first)).c_str(), item.second < 0 ? "/" : "");
    }
}

// ls -R: the directory at the absolute path strPath, then each directory in it.
void ListTree(Session &session, const std::string &strPath, bool bLong, bool bJson, bool *lpbFirst) {
    // The added slash makes strPath itself the directory entered, with no last part left over to
    // look up.
    session.EnterParent(strPath + "/");
    Listing listing = session.CachedList();
    Shown shown = ShownEntries(listing, "");
    if (bJson) {
        // lpbFirst is shared by the whole recursion. The separator goes in front of every block
        // but the first, since no call knows whether another directory follows; the block
        // therefore ends without a newline.
        std::printf("%s    {\"path\": %s, \"file_count\": %d, \"entries\": [\n", *lpbFirst ? "" : ",\n",
                    JsonString(strPath).c_str(), listing.info.nFileCount);
        for (size_t i = 0; i < shown.size(); ++i)
            PrintEntryJson(*shown[i].first, shown[i].second < 0, shown[i].second, i + 1 == shown.size(), "      ");
        std::printf("    ]}");
    } else {
        std::printf("%s%s:\n", *lpbFirst ? "" : "\n", Printable(strPath).c_str());
        PrintEntries(shown, bLong);
    }
    *lpbFirst = false;
    // Descends only once this directory is fully printed, so the JSON objects lie side by side in
    // one flat array. Each call enters its directory by absolute path and does not depend on where
    // the one before it ended.
    for (auto &item : shown)
        if (item.second < 0) ListTree(session, JoinPlayerPath(strPath, DisplayName(*item.first)), bLong, bJson, lpbFirst);
}

int CmdLs(Session &session, const std::string &strPath, bool bLong, bool bJson, bool bRecursive) {
    std::string strLeaf = session.EnterParent(strPath);
    if (!strLeaf.empty()) {
        Found found;
        session.Lookup(strLeaf, &found);
        // A directory named without a closing slash is entered too, and the leaf cleared, so that
        // from here on it is treated like one named with the slash.
        if (found.bDirectory) {
            session.EnterDirectory(strLeaf);
            strLeaf.clear();
        }
    }
    std::string strHere = session.CurrentDirectory();
    // With a file named, -R has nothing to descend into and the plain listing below is used.
    if (bRecursive && strLeaf.empty()) {
        bool bFirst = true;
        if (bJson)
            std::printf("{\n  \"target\": %s,\n  \"path\": %s,\n  \"directories\": [\n",
                        JsonString(GlobalOptions().strTarget).c_str(), JsonString(strHere).c_str());
        ListTree(session, strHere, bLong, bJson, &bFirst);
        if (bJson) std::printf("\n  ]\n}\n");
        session.Restore();
        return kExitOk;
    }
    Listing listing = session.List();
    // A leaf left over names a file, and the entries are cut down to it. The file_count printed
    // below still comes from the listing of the whole directory.
    Shown shown = ShownEntries(listing, strLeaf);
    if (bJson) {
        std::printf("{\n  \"target\": %s,\n  \"path\": %s,\n  \"file_count\": %d,\n  \"entries\": [\n",
                    JsonString(GlobalOptions().strTarget).c_str(), JsonString(strHere).c_str(),
                    listing.info.nFileCount);
        for (size_t i = 0; i < shown.size(); ++i)
            PrintEntryJson(*shown[i].first, shown[i].second < 0, shown[i].second, i + 1 == shown.size(), "    ");
        std::printf("  ]\n}\n");
    } else {
        PrintEntries(shown, bLong);
    }
    // Both ways out call Restore, since the steps above have changed the session's directory.
    session.Restore();
    return kExitOk;
}

}  // namespace

void RegisterListCommands(CLI::App &app) {
    // Static because the parser fills them after this function has returned. PATH is optional:
    // left out, it stays empty, which lists the current directory.
    static std::string strLsPath;
    static bool bLsLong = false, bLsJson = false, bLsRecursive = false;
    auto *ls = AddCommand(app, "ls", "List a directory (the current one by default); directories end in /");
    if (ls == nullptr) return;
    ls->add_option("PATH", strLsPath, "Directory or file on the player");
    ls->add_flag("-l,--long", bLsLong, "Index, attributes, size, date, short name and long name");
    ls->add_flag("--json", bLsJson, "The listing as JSON, for scripts");
    ls->add_flag("-R,--recursive", bLsRecursive, "Every directory below as well, each under its path");
    ls->callback([] { Choose([](Session &s) { return CmdLs(s, strLsPath, bLsLong, bLsJson, bLsRecursive); }, kReadsOnly); });
}

}  // namespace qmx560::cli
