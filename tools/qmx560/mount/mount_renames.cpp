// mount_renames.cpp - renames through the mount (see mount_library.h). A rename
// never destroys its target before the source is safely there: the renames in one
// directory, a file moved over another one, a file moved into another directory as
// a copy read back and compared, the temporary names they use, and what a mount
// ended in the middle of one left.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "host_tree.h"
#include "mount_library.h"
#include "transfers.h"

namespace qmx560::cli {

// A rename never destroys its target before the source is safely there. In one
// directory a plain rename is one command; over a file the target moves out of the
// way under a temporary name first, the source takes the name, and the target goes
// last (a failure puts it back). Across directories a file goes as a copy under a
// temporary name, read back and compared, which then takes the name the same way;
// only then does the source go. A directory moved into another one is left to the
// program (EXDEV: mv copies it file by file). Names compare as the player compares
// them: a rename in case only is a rename in place (refused, EINVAL, where the
// firmware keeps short names only, which are upper case). Stages move with the
// names: a file open for writing follows its rename, and so do the files of a
// directory renamed.
int MountLibrary::Rename(const std::string &strFrom, const std::string &strTo, bool bNoReplace, bool bExchange) {
    return Guard("rename", strFrom, [&] {
        if (bExchange) return -EINVAL;
        if (strFrom == "/" || strTo == "/") return -EBUSY;
        const std::string strFromKey = KeyOf(strFrom), strToKey = KeyOf(strTo);
        const bool bSameEntry = strFromKey == strToKey;
        if (strFrom == strTo) return 0;
        const std::string strName = LeafOf(strTo);
        CheckName(strName, m_session.HasLongNames());
        Stage *lpFromStage = m_stages.Find(strFromKey);
        Stage *lpToStage = bSameEntry ? nullptr : m_stages.Find(strToKey);
        Found source, target;
        bool bSource = Find(strFrom, &source);
        bool bTarget = !bSameEntry && Find(strTo, &target);
        if (!bSource && (lpFromStage == nullptr || !lpFromStage->Shown())) return -ENOENT;
        if (bSource && source.bDirectory && Inside(strToKey, strFromKey)) return -EINVAL;
        if (bTarget && bNoReplace) return -EEXIST;
        if (bTarget && !bSource) {
            if (target.bDirectory) return -EISDIR;
        } else if (bTarget) {
            if (target.bDirectory != source.bDirectory) return target.bDirectory ? -EISDIR : -ENOTDIR;
            if (target.bDirectory) return -ENOTEMPTY;  // a directory is not replaced
        }
        if (lpToStage != nullptr && lpToStage->Refs() > 0 && lpToStage->Shown() && bSource) return -EBUSY;
        if (bSameEntry && !m_session.HasLongNames()) return -EINVAL;  // short names are upper case
        const bool bAcross = ParentOf(strFromKey) != ParentOf(strToKey);
        CheckNewName(strTo, bSource && !bAcross ? &source : nullptr);
        m_cache.DropAll();
        if (!bSource) {
            // Only staged so far: the stage takes the new name; a file of that name
            // on the player is replaced when it is sent. (A new spelling of its own
            // name is the same stage.)
            if (!bSameEntry) m_stages.Drop(strToKey);
            lpFromStage->SetOnPlayer(bTarget);
            m_stages.Move(strFrom, strTo);
            Changed(strFrom);
            Changed(strTo);
            return 0;
        }
        if (source.bDirectory && bAcross) {
            if (m_stages.AnyInside(strFromKey)) return -EBUSY;  // mv would copy it without the data to come
            return -EXDEV;
        }
        const std::string strDir = ParentOf(strTo);
        if (bAcross) {
            MoveAcross(strFrom, source, strTo, bTarget ? DisplayName(target.entry) : "");
        } else {
            m_session.EnterParent(strTo);
            if (bTarget)
                ReplaceHere(strDir, DisplayName(source.entry), DisplayName(target.entry), strName);
            else
                RenameHere(DisplayName(source.entry), strName, strFrom);
        }
        // A stage of the name taken goes; the source's own, renamed in case only, moves.
        if (!bSameEntry) m_stages.Drop(strToKey);
        m_stages.Move(strFrom, strTo);
        m_checked.erase(strFromKey);
        Changed(strFrom, source.bDirectory);
        Changed(strTo, source.bDirectory);
        return 0;
    });
}

// Renames entry strOld of the current directory to strNew (found afresh: the
// call hands the player its own record back).
void MountLibrary::RenameHere(const std::string &strOld, const std::string &strNew, const std::string &strShown) {
    m_session.List();
    Found found;
    m_session.Lookup(strOld, &found);
    m_session.Rename(found, strNew, "rename " + strShown);
}

void MountLibrary::DeleteHere(const std::string &strName, const std::string &strShown) {
    Found found;
    m_session.Lookup(strName, &found);
    m_session.DeleteFile(found, strShown);
}

// A name of the current directory for a temporary entry: free, of the form the
// mount makes (on firmware that keeps short names only, a short one, which the
// mount does not take for its own).
std::string MountLibrary::TempName(const std::string &strOldName) {
    for (int nTry = 0; nTry < 64; ++nTry) {
        char szTag[8];
        std::snprintf(szTag, sizeof szTag, "%04x",
                      static_cast<unsigned int>((m_qwFileSerial++ * 2654435761u + getpid() + time(nullptr)) & 0xFFFF));
        std::string strName;
        if (!m_session.HasLongNames())
            strName = std::string("QMX") + szTag + "~.OLD";
        else
            strName = TempNameOf(szTag, strOldName);
        if (strName.size() > 255) throw Errno{ENAMETOOLONG};
        Found found;
        if (!m_session.Lookup(strName, &found, true)) return strName;
    }
    throw Errno{EEXIST};
}

// In the current directory: file strSource takes the name strNew of file
// strTarget. The target moves out of the way first and goes last, so at every
// moment both files are whole on the player; a failure puts the target back.
// A mount ended in the middle leaves at most the target under its temporary name
// (with the source still under its own, or under the new name): CheckLeftovers
// puts it back or removes it.
void MountLibrary::ReplaceHere(const std::string &strDir, const std::string &strSource,
                               const std::string &strTarget, const std::string &strNew) {
    const std::string strAway = TempName(strTarget);
    RenameHere(strTarget, strAway, JoinPath(strDir, strTarget));
    try {
        RenameHere(strSource, strNew, JoinPath(strDir, strSource));
    } catch (...) {
        try {
            RenameHere(strAway, strTarget, JoinPath(strDir, strAway));
        } catch (const Failure &) {
            Log(JoinPath(strDir, strTarget) + " is left as " + JoinPath(strDir, strAway));
        }
        throw;
    }
    try {
        DeleteHere(strAway, JoinPath(strDir, strAway));
    } catch (const Failure &failure) {
        // The rename is done; the old file waits under its temporary name.
        Log(failure.Message() + " (the replaced file is left as " + JoinPath(strDir, strAway) + ")");
        m_checked.erase(KeyOf(strDir));
    }
}

// A file moved into another directory, over strTarget there when given: a copy
// goes in under a temporary name, is read back and compared, takes the name
// (ReplaceHere), and only then does the source go. A mount ended in the middle
// leaves the source whole and at most the copy under its temporary name, which
// CheckLeftovers removes (or the moved file and the source both).
void MountLibrary::MoveAcross(const std::string &strFrom, const Found &source, const std::string &strTo,
                              const std::string &strTarget) {
    const std::string strToDir = ParentOf(strTo), strName = LeafOf(strTo);
    const std::string strSourceName = DisplayName(source.entry);
    MediumSize size;
    if (Space(&size) && source.entry.dwFileSize > size.qwFree) throw Errno{ENOSPC};
    struct HostFiles {
        std::string strCopy, strBack;
        ~HostFiles() {
            unlink(strCopy.c_str());
            unlink(strBack.c_str());
        }
    } files{NewHostFile(), NewHostFile()};
    m_session.EnterParent(strFrom);
    GetFile(m_session, strSourceName, files.strCopy, GetOptions{false, true});
    m_session.EnterParent(strToDir == "/" ? "/" : strToDir + "/");
    const std::string strCopyName = TempName("");
    PutFile(m_session, files.strCopy, strCopyName, false, strFrom, true);
    try {
        m_session.List();
        GetFile(m_session, strCopyName, files.strBack, GetOptions{false, true});
        if (!SameLocalContents(files.strCopy, files.strBack)) throw Errno{EIO};
        if (strTarget.empty())
            RenameHere(strCopyName, strName, strTo);
        else
            ReplaceHere(strToDir, strCopyName, strTarget, strName);
    } catch (...) {
        try {
            m_session.EnterParent(strToDir == "/" ? "/" : strToDir + "/");
            m_session.List();
            DeleteHere(strCopyName, JoinPath(strToDir, strCopyName));
        } catch (const Failure &) {
            Log("the copy of " + strFrom + " is left as " + JoinPath(strToDir, strCopyName));
        }
        throw;
    }
    // Only now the source goes, found afresh and by its size.
    try {
        m_session.EnterParent(strFrom);
        m_session.List();
        Found again;
        m_session.Lookup(strSourceName, &again);
        if (again.bDirectory || again.entry.dwFileSize != source.entry.dwFileSize) throw Errno{EIO};
        m_session.DeleteFile(again, strFrom);
    } catch (...) {
        Log(strFrom + " was moved to " + strTo + " and is still in its own folder too");
        throw;
    }
}

// What a mount ended in the middle of a rename left in a directory, looked for
// once per directory before any name of it is used: a copy on its way goes (its
// source is still there), a file moved out of the way goes when a file took its
// name, and takes its name back otherwise. A listing that came incomplete proves
// nothing: it is looked at again next time.
void MountLibrary::CheckLeftovers(const std::string &strDir) {
    const std::string strKey = KeyOf(strDir);
    if (m_checked.count(strKey) != 0 || !m_session.HasLongNames()) return;
    m_session.EnterParent(strDir == "/" ? "/" : strDir + "/");
    const Listing &listing = m_session.CachedList();
    if (!listing.Complete()) return;
    m_checked.insert(strKey);
    std::vector<std::string> left;
    for (const QMX560_ENTRY &entry : listing.files)
        if (entry.szLongFileName[0] == '.' && IsTempName(DisplayName(entry))) left.push_back(DisplayName(entry));
    for (const std::string &strName : left) {
        std::string strOld;
        char cKind = TempKind(strName, &strOld);
        if (cKind == 0) continue;
        try {
            m_session.EnterParent(strDir == "/" ? "/" : strDir + "/");
            Found found;
            if (cKind == 'n' || m_session.Lookup(strOld, &found, true)) {
                DeleteHere(strName, JoinPath(strDir, strName));
                Log("removed " + JoinPath(strDir, strName) + ", left by a rename that did not finish");
            } else {
                RenameHere(strName, strOld, JoinPath(strDir, strName));
                Log("put back " + JoinPath(strDir, strOld) + ", moved away by a rename that did not finish");
            }
        } catch (const Failure &failure) {
            Log(failure.Message());
        }
    }
}

}  // namespace qmx560::cli
