// wildcards.cpp - wildcards in player paths expanded against the listing (see
// wildcards.h).
#include "wildcards.h"

#include <algorithm>

#include "messages.h"
#include "names.h"

namespace qmx560::cli {

namespace {

// The names of the current directory that strPattern matches, sorted.
std::vector<std::string> Matching(Session &session, const std::string &strPattern) {
    const Listing &listing = session.CachedList();
    std::vector<std::string> names;
    for (const auto *lpEntries : {&listing.files, &listing.directories})
        for (const QMX560_ENTRY &entry : *lpEntries) {
            std::string strName = DisplayName(entry);
            // Without the two name tests, a pattern such as "*" could hand the directory itself or
            // its parent to the caller as a match.
            if (strName != "." && strName != ".." && MatchesPattern(strPattern, strName)) names.push_back(strName);
        }
    // Names whose folded forms are equal fall back on byte order, so the result does not depend on
    // the order of the listing.
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) {
                  const std::string strA = FoldCase(a), strB = FoldCase(b);
                  return strA < strB || (strA == strB && a < b);
              });
    return names;
}

}  // namespace

std::vector<std::string> ExpandPlayerPaths(Session &session, Batch &batch, const std::vector<std::string> &operands) {
    std::vector<std::string> paths;
    for (const std::string &strPath : operands) {
        size_t nSlash = strPath.find_last_of("/\\");
        std::string strDir = nSlash == std::string::npos ? "" : strPath.substr(0, nSlash + 1);
        std::string strLeaf = strPath.substr(strDir.size());
        if (!HasWildcard(strLeaf)) {
            paths.push_back(strPath);
            continue;
        }
        try {
            // EnterParent moved the session for the previous pattern, and a relative operand must
            // be resolved from the starting directory again.
            session.Restore();
            session.EnterParent(strPath);
            Found literal;
            if (session.Lookup(strLeaf, &literal, true)) {
                paths.push_back(strPath);
                continue;
            }
            std::vector<std::string> names = Matching(session, strLeaf);
            // Thrown to the handler below, so that an empty match is recorded in the batch like an
            // unreachable directory and the remaining operands are still expanded.
            if (names.empty()) throw Failure{kExitNotFound, Text(msg::kNoMatch, {strPath})};
            for (const std::string &strName : names) paths.push_back(strDir + strName);
        } catch (const Failure &failure) {
            // Reported as the batch's step it stands for; Ctrl-C ends it all.
            if (failure.Exit() == kExitInterrupted) throw;
            batch.Fail(failure);
        }
    }
    // This call stands outside the try, so its failure goes to the caller and not into the batch.
    session.Restore();
    return paths;
}

}  // namespace qmx560::cli
