// sync.cpp - the plan and the run of qmx560 sync (see sync.h): matching the names
// of two directories, the steps in their order (with several encoders, the encodes
// on the pool's workers and each file sent once it is whole), and going on past
// failures.
#include "sync.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "batch.h"
#include "encode_pool.h"
#include "formats.h"
#include "interrupts.h"
#include "messages.h"

namespace qmx560::cli {

namespace {

// The bytes the copies send, as known so far: an encoded file counts its own
// size once made, one not made yet its source's at the ratio of those made.
class SentBytes {
public:
    explicit SentBytes(unsigned long long qwPlanned) : m_qwKnown(qwPlanned) {}
    void Encoding(unsigned long long qwSource) {
        m_qwKnown -= qwSource;
        m_qwSourcesLeft += qwSource;
    }
    void Made(unsigned long long qwSource, unsigned long long qwMade) {
        m_qwSourcesLeft -= qwSource;
        m_qwSourcesMade += qwSource;
        m_qwMade += qwMade;
        m_qwKnown += qwMade;
    }
    void NotMade(unsigned long long qwSource) { m_qwSourcesLeft -= qwSource; }
    unsigned long long Total() const {
        if (m_qwSourcesMade == 0) return m_qwKnown + m_qwSourcesLeft;
        return m_qwKnown + static_cast<unsigned long long>(static_cast<double>(m_qwSourcesLeft) *
                                                           static_cast<double>(m_qwMade) /
                                                           static_cast<double>(m_qwSourcesMade));
    }

private:
    unsigned long long m_qwKnown;  // copies as they are, and the encodings made
    unsigned long long m_qwSourcesLeft = 0, m_qwSourcesMade = 0, m_qwMade = 0;
};

std::string Join(const std::string &strDir, const std::string &strName) {
    return strDir.empty() ? strName : strDir + "/" + strName;
}

bool Under(const std::string &strPath, const std::string &strDir) {
    return strPath.size() > strDir.size() && strPath.compare(0, strDir.size(), strDir) == 0 &&
           strPath[strDir.size()] == '/';
}

class Planner {
public:
    Planner(SyncTrees &trees, const SyncOptions &options)
        : m_trees(trees), m_options(options), m_bTimes(trees.KeepsTimes()) {}

    SyncPlan Plan() {
        Directory("", "", !m_options.bDestMissing);
        m_plan.steps.insert(m_plan.steps.begin(), m_deletions.begin(), m_deletions.end());
        return std::move(m_plan);
    }

private:
    void Problem(const Failure &failure) { m_plan.problems.push_back(failure); }
    void Problem(int nExit, const std::string &strText) { Problem(Failure{nExit, strText}); }

    // The destination's entries of strDestDir, or false (reported) when they cannot be listed.
    bool ListDest(const std::string &strDestDir, std::vector<SyncEntry> *lpEntries) {
        try {
            *lpEntries = m_trees.ListDest(strDestDir);
            return true;
        } catch (const Failure &failure) {
            Problem(failure);
            return false;
        }
    }

    void Directory(const std::string &strDir, const std::string &strDestDir, bool bDestExists) {
        std::vector<SyncEntry> source, dest;
        try {
            source = m_trees.ListSource(strDir);
        } catch (const Failure &failure) {
            Problem(failure);
            return;
        }
        if (bDestExists && !ListDest(strDestDir, &dest)) return;
        std::sort(source.begin(), source.end(),
                  [](const SyncEntry &a, const SyncEntry &b) { return a.strName < b.strName; });
        std::vector<int> matchedBy(dest.size(), -1);  // the source entry each destination entry stands for
        std::vector<std::string> keptOf(dest.size());  // of the files planned here, the names the destination keeps
        for (size_t i = 0; i < source.size(); ++i) {
            const SyncEntry &entry = source[i];
            std::string strPath = Join(strDir, entry.strName);
            // An encoded file is matched by the name it is sent under (x.flac as x.mp3).
            std::string strSent = entry.strName;
            const SyncSend send = entry.bDirectory ? SyncSend::AsIs : m_trees.Sends(entry.strName, &strSent);
            // A file left out is not sent, so whether the destination could hold it does not matter.
            std::string strWhy = send == SyncSend::Not ? ""
                                 : entry.bSpecial      ? std::string(msg::kNotPlainFile)
                                                       : m_trees.Unholdable(entry.strName);
            if (!strWhy.empty()) {
                Problem(kExitUsage, Text(msg::kSyncSkippedName, {strPath, strWhy}));
                continue;
            }
            if (send == SyncSend::Not) {
                // Left out, and what the destination holds under its name stays.
                for (size_t j = 0; j < dest.size(); ++j)
                    if (matchedBy[j] < 0 && EqualNoCase(dest[j].strName, entry.strName)) matchedBy[j] = static_cast<int>(i);
                continue;
            }
            // The same name, else the one name that differs only in case (the player
            // does not tell case apart), else the name the destination keeps for it.
            int nMatch = -1;
            for (size_t j = 0; j < dest.size() && nMatch < 0; ++j)
                if (dest[j].strName == strSent) nMatch = static_cast<int>(j);
            for (size_t j = 0; j < dest.size() && nMatch < 0; ++j)
                if (EqualNoCase(dest[j].strName, strSent)) nMatch = static_cast<int>(j);
            const std::string strKept = entry.bDirectory ? strSent : m_trees.KeptName(strSent);
            for (size_t j = 0; j < dest.size() && nMatch < 0 && strKept != strSent; ++j)
                if (EqualNoCase(dest[j].strName, strKept)) nMatch = static_cast<int>(j);
            // A file planned before that the destination keeps under this one's kept
            // name, one of the two encoded: which of them landed would hang on the order
            // the encodes end in, so the later one clashes now.
            for (size_t j = 0; j < dest.size() && nMatch < 0 && strKept != strSent; ++j) {
                std::string strOtherSent;
                if (!keptOf[j].empty() && EqualNoCase(keptOf[j], strKept) &&
                    (send != SyncSend::AsIs ||
                     m_trees.Sends(source[static_cast<size_t>(matchedBy[j])].strName, &strOtherSent) != SyncSend::AsIs))
                    nMatch = static_cast<int>(j);
            }
            if (nMatch >= 0 && matchedBy[nMatch] >= 0) {
                const std::string &strOther = source[matchedBy[nMatch]].strName;
                std::string strOtherSent = strOther;
                if (!source[matchedBy[nMatch]].bDirectory) m_trees.Sends(strOther, &strOtherSent);
                if (strSent != entry.strName || strOtherSent != strOther)
                    Problem(kExitNotFound, Text(msg::kSyncSameEncodedName, {strPath, Join(strDir, strOther)}));
                else
                    Problem(kExitNotFound, Text(msg::kSyncCaseClash, {strPath, Join(strDir, strOther)}));
                continue;
            }
            const bool bSameBytes = send == SyncSend::AsIs;
            if (strSent != entry.strName)
                // The player's file under the source's own name (sent before as it was) stays.
                for (size_t j = 0; j < dest.size(); ++j)
                    if (matchedBy[j] < 0 && static_cast<int>(j) != nMatch && EqualNoCase(dest[j].strName, entry.strName))
                        matchedBy[j] = static_cast<int>(i);
            if (nMatch < 0) {
                std::string strDestPath = Join(strDestDir, strSent);
                // A later source name that differs from this one only in case finds it taken.
                dest.push_back(entry);
                dest.back().strName = strSent;
                matchedBy.push_back(static_cast<int>(i));
                keptOf.push_back(entry.bDirectory ? "" : strKept);
                if (entry.bDirectory) {
                    m_plan.steps.push_back(SyncStep{SyncAction::MakeDirectory, strPath, strDestPath, entry});
                    Directory(strPath, strDestPath, false);
                } else {
                    m_plan.steps.push_back(SyncStep{SyncAction::Copy, strPath, strDestPath, entry, send});
                }
                continue;
            }
            matchedBy[nMatch] = static_cast<int>(i);
            const SyncEntry &there = dest[nMatch];
            std::string strDestPath = Join(strDestDir, there.strName);
            if (there.bSpecial) {
                Problem(kExitHostFile, Text(msg::kSyncSkippedName, {strDestPath, msg::kNotPlainFile}));
                continue;
            }
            if (there.bDirectory != entry.bDirectory) {
                Problem(kExitNotFound, Text(msg::kSyncTypeClash, {strDestPath, there.bDirectory ? "directory" : "file",
                                                                  strPath, entry.bDirectory ? "directory" : "file"}));
                continue;
            }
            if (entry.bDirectory) {
                Directory(strPath, strDestPath, true);
                continue;
            }
            bool bSame = false;
            try {
                bSame = FileDifference(entry, there, m_options.bChecksum, m_bTimes,
                                       [&] { return m_trees.SameContents(strPath); }, bSameBytes) == SyncDifference::None;
            } catch (const Failure &failure) {
                Problem(failure);
                continue;
            }
            if (bSame && !bSameBytes && m_trees.MadeOtherwise(strPath, strDestPath, there)) bSame = false;
            if (bSame) {
                ++m_plan.nUpToDate;
                if (!bSameBytes && !m_bTimes) m_plan.bUntimedEncodes = true;
            } else {
                m_plan.steps.push_back(SyncStep{SyncAction::Replace, strPath, strDestPath, entry, send});
            }
        }
        if (!m_options.bDelete) return;
        for (size_t j = 0; j < dest.size(); ++j)
            if (matchedBy[j] < 0) Delete(Join(strDestDir, dest[j].strName), dest[j]);
    }

    // What the source lacks: a file, or a directory with everything in it (its
    // contents first).
    void Delete(const std::string &strDestPath, const SyncEntry &entry) {
        if (entry.bSpecial) {
            Problem(kExitHostFile, Text(msg::kSyncSkippedName, {strDestPath, msg::kNotPlainFile}));
            return;
        }
        if (!entry.bDirectory) {
            m_deletions.push_back(SyncStep{SyncAction::DeleteFile, "", strDestPath, entry});
            return;
        }
        std::vector<SyncEntry> inside;
        if (!ListDest(strDestPath, &inside)) return;  // left whole
        for (const SyncEntry &child : inside) Delete(Join(strDestPath, child.strName), child);
        m_deletions.push_back(SyncStep{SyncAction::DeleteDirectory, "", strDestPath, entry});
    }

    SyncTrees &m_trees;
    const SyncOptions &m_options;
    const bool m_bTimes;
    SyncPlan m_plan;
    std::vector<SyncStep> m_deletions;
};

const char *StepWord(SyncAction action, SyncSend send) {
    if (send == SyncSend::Encode) return action == SyncAction::Replace ? "re-encode" : "encode";
    if (send == SyncSend::Rewrite) return "rewrite";
    switch (action) {
    case SyncAction::MakeDirectory: return "mkdir";
    case SyncAction::Copy: return "copy";
    case SyncAction::Replace: return "replace";
    case SyncAction::DeleteFile: return "delete";
    case SyncAction::DeleteDirectory: return "rmdir";
    }
    return "";
}

}  // namespace

SyncDifference FileDifference(const SyncEntry &source, const SyncEntry &dest, bool bChecksum, bool bTimes,
                              const std::function<bool()> &sameContents, bool bSameBytes) {
    if (bSameBytes && source.qwSize != dest.qwSize) return SyncDifference::Size;
    if (bSameBytes && bChecksum) return sameContents() ? SyncDifference::None : SyncDifference::Contents;
    if (bTimes && source.wFatDate != 0 && dest.wFatDate != 0 &&
        (source.wFatDate != dest.wFatDate || source.wFatTime != dest.wFatTime))
        return SyncDifference::Time;
    return SyncDifference::None;
}

SyncPlan PlanSync(SyncTrees &trees, const SyncOptions &options) { return Planner(trees, options).Plan(); }

std::string SyncSummaryText(const SyncSummary &summary, bool bDryRun, bool bTranscode) {
    if (bTranscode)
        return Text(bDryRun ? msg::kSyncTranscodeDrySummary : msg::kSyncTranscodeSummary,
                    {std::to_string(summary.nCopied), std::to_string(summary.nEncoded),
                     std::to_string(summary.nSkipped), std::to_string(summary.nDeleted),
                     std::to_string(summary.nFailed), std::to_string(summary.qwBytes)});
    return Text(bDryRun ? msg::kSyncDrySummary : msg::kSyncSummary,
                {std::to_string(summary.nCopied), std::to_string(summary.nSkipped), std::to_string(summary.nDeleted),
                 std::to_string(summary.nFailed), std::to_string(summary.qwBytes)});
}

// Trees that encode nothing are never asked to.
std::unique_ptr<SyncPrepared> SyncTrees::Prepare(const std::string &, const std::string &) {
    throw std::logic_error("sync: Prepare of a tree that encodes nothing");
}

void SyncTrees::SendPrepared(SyncPrepared &, const std::string &, bool) {
    throw std::logic_error("sync: SendPrepared of a tree that encodes nothing");
}

SyncSummary RunSync(SyncTrees &trees, const SyncOptions &options) {
    SyncSummary summary;
    auto fail = [&](const Failure &failure) {
        if (failure.Exit() == kExitInterrupted) throw failure;
        ++summary.nFailed;
        summary.nWorstExit = WorseExit(summary.nWorstExit, failure.Exit());
        ReportFailure(failure);
    };
    SyncPlan plan = PlanSync(trees, options);
    summary.nSkipped = plan.nUpToDate;

    auto isCopy = [](const SyncStep &step) {
        return step.action == SyncAction::Copy || step.action == SyncAction::Replace;
    };
    int nFiles = 0;
    unsigned long long qwTotal = 0;
    for (const SyncStep &step : plan.steps)
        if (isCopy(step)) {
            ++nFiles;
            qwTotal += step.source.qwSize;
        }

    // With several encoders every encode begins now, on the workers, in the plan's
    // order (before what must be answered first: an encode sends nothing). The files
    // they make are destroyed after the workers are gone.
    std::vector<std::unique_ptr<SyncPrepared>> prepared(plan.steps.size());
    std::vector<int> jobOf(plan.steps.size(), -1);
    std::unique_ptr<EncodePool> pool;
    int nEncodes = 0;
    SentBytes sent(qwTotal);
    if (!options.bDryRun && options.nJobs > 1)
        for (const SyncStep &step : plan.steps) nEncodes += isCopy(step) && step.send == SyncSend::Encode;
    if (nEncodes > 0) {
        pool = std::make_unique<EncodePool>(std::min(options.nJobs, nEncodes));
        for (size_t i = 0; i < plan.steps.size(); ++i) {
            const SyncStep &step = plan.steps[i];
            if (!isCopy(step) || step.send != SyncSend::Encode) continue;
            std::unique_ptr<SyncPrepared> *lpInto = &prepared[i];
            jobOf[i] = pool->Add([&trees, &step, lpInto] { *lpInto = trees.Prepare(step.strPath, step.strDestPath); });
            sent.Encoding(step.source.qwSize);
        }
    }
    if (options.beforeChanges) options.beforeChanges();
    if (!options.bDryRun) trees.BeginCopies(nFiles, qwTotal);
    if (nEncodes > 0) trees.Encoded(0, nEncodes, sent.Total());
    for (const Failure &problem : plan.problems) fail(problem);
    if (plan.bUntimedEncodes && !options.bQuiet) std::fprintf(stderr, "qmx560: sync: %s\n", msg::kSyncNoTimesTranscoded);

    std::vector<std::string> notMade;     // destination directories that could not be made
    // Destination paths a deletion left, with the exit code of the failure that left each.
    std::vector<std::pair<std::string, int>> notDeleted;
    auto below = [&](const SyncStep &step) -> const std::string * {
        for (const std::string &strDir : notMade)
            if (Under(step.strDestPath, strDir)) return &strDir;
        return nullptr;
    };
    // The encode of step nStep, ended: what it made, or what it threw (a cancel is
    // recorded here, on the session's thread).
    auto takeEncoded = [&](size_t nStep) -> SyncPrepared & {
        try {
            pool->Take(jobOf[nStep]);
        } catch (const Failure &failure) {
            if (failure.Exit() == kExitInterrupted) (void)CancelFailure();  // the library's error, as a cancel leaves it
            throw;
        }
        if (!prepared[nStep]) throw std::logic_error("sync: an encode ended with nothing made");
        return *prepared[nStep];
    };
    auto runStep = [&](size_t nStep) {
        const SyncStep &step = plan.steps[nStep];
        if (const std::string *lpDir = below(step)) {
            if (jobOf[nStep] >= 0) {
                pool->Drop(jobOf[nStep]);
                sent.NotMade(step.source.qwSize);
                trees.NotCopied(0);
            } else if (!options.bDryRun && isCopy(step)) {
                trees.NotCopied(step.source.qwSize);
            }
            fail(Failure{kExitNotFound, Text(msg::kSyncNotMade, {step.strDestPath, *lpDir})});
            if (step.action == SyncAction::MakeDirectory) notMade.push_back(step.strDestPath);
            return;
        }
        if (step.action == SyncAction::DeleteDirectory) {
            auto left = std::find_if(notDeleted.begin(), notDeleted.end(), [&](const auto &left) {
                return Under(left.first, step.strDestPath);
            });
            if (left != notDeleted.end()) {
                // Of the kind of what left it there: a file here that could not go is this computer's failure.
                const std::pair<std::string, int> kept = *left;
                fail(Failure{kept.second, Text(msg::kSyncNotRemoved, {step.strDestPath, kept.first})});
                notDeleted.push_back({step.strDestPath, kept.second});
                return;
            }
        }
        std::string strLine = std::string(StepWord(step.action, step.send)) + " " + step.strDestPath;
        if (options.bDryRun) {
            if (!options.bQuiet) std::printf("%s\n", Printable(strLine).c_str());
        } else {
            try {
                switch (step.action) {
                case SyncAction::MakeDirectory: trees.MakeDirectory(step.strDestPath); break;
                case SyncAction::Copy:
                case SyncAction::Replace:
                    if (jobOf[nStep] >= 0) {
                        SyncPrepared *lpMade = nullptr;
                        try {
                            lpMade = &takeEncoded(nStep);
                        } catch (const Failure &) {
                            sent.NotMade(step.source.qwSize);
                            trees.NotCopied(0);  // no transfer began
                            throw;
                        }
                        sent.Made(step.source.qwSize, lpMade->qwSize);
                        trees.Encoded(pool->EndedCount(), nEncodes, sent.Total());
                        trees.SendPrepared(*lpMade, step.strDestPath, step.action == SyncAction::Replace);
                        prepared[nStep].reset();  // its private folder goes at once
                    } else {
                        trees.Copy(step.strPath, step.strDestPath, step.source, step.action == SyncAction::Replace);
                    }
                    break;
                case SyncAction::DeleteFile: trees.DeleteFile(step.strDestPath); break;
                case SyncAction::DeleteDirectory: trees.DeleteDirectory(step.strDestPath); break;
                }
            } catch (const Failure &failure) {
                if (jobOf[nStep] >= 0) prepared[nStep].reset();
                fail(failure);
                if (step.action == SyncAction::MakeDirectory) notMade.push_back(step.strDestPath);
                if (step.action == SyncAction::DeleteFile || step.action == SyncAction::DeleteDirectory)
                    notDeleted.push_back({step.strDestPath, failure.Exit()});
                return;
            }
            if (!options.bQuiet) std::printf("%s\n", Printable(strLine).c_str());
        }
        switch (step.action) {
        case SyncAction::Copy:
        case SyncAction::Replace:
            ++(step.send == SyncSend::Encode ? summary.nEncoded : summary.nCopied);
            summary.qwBytes += step.source.qwSize;
            break;
        case SyncAction::DeleteFile: ++summary.nDeleted; break;
        case SyncAction::DeleteDirectory: ++summary.nDeleted; break;
        case SyncAction::MakeDirectory: break;
        }
    };

    // The steps in their order; an encode that has not ended waits, and whatever of
    // those has ended goes first, the earliest in the plan first.
    std::vector<size_t> waiting;
    auto sendEnded = [&] {
        if (!pool) return;
        trees.Encoded(pool->EndedCount(), nEncodes, sent.Total());
        for (size_t n = 0; n < waiting.size();) {
            if (!pool->Ended(jobOf[waiting[n]])) {
                ++n;
                continue;
            }
            const size_t nStep = waiting[n];
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(n));
            trees.Waiting("");  // what the step reports goes on a line of its own
            runStep(nStep);
            trees.Encoded(pool->EndedCount(), nEncodes, sent.Total());
            n = 0;  // an earlier one may have ended meanwhile
        }
    };
    for (size_t nStep = 0; nStep < plan.steps.size(); ++nStep) {
        sendEnded();
        if (jobOf[nStep] >= 0 && !below(plan.steps[nStep]) && !pool->Ended(jobOf[nStep])) {
            waiting.push_back(nStep);
            continue;
        }
        runStep(nStep);
    }
    while (!waiting.empty()) {
        sendEnded();
        if (waiting.empty()) break;
        std::vector<int> jobs;
        for (size_t nStep : waiting) jobs.push_back(jobOf[nStep]);
        trees.Waiting("encoding " + plan.steps[waiting.front()].strDestPath);
        pool->WaitForAny(jobs, 0.1);
    }
    trees.Waiting("");
    std::fflush(stdout);
    std::string strSummary = SyncSummaryText(summary, options.bDryRun, options.bTranscode);
    if (summary.nFailed > 0)
        std::fprintf(stderr, "qmx560: sync: %s\n", strSummary.c_str());
    else if (!options.bQuiet)
        std::printf("%s\n", strSummary.c_str());
    return summary;
}

}  // namespace qmx560::cli
