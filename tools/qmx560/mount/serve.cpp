// serve.cpp - the serving loop of `qmx560 mount` (see serve.h): the FUSE session
// made and mounted, the process in the background, the file system and its
// threads made there, and the end, whichever way it comes, undone by one guard.
#include "serve.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuse_loader.h"
#include "fuse_ops.h"
#include "host_output.h"
#include "messages.h"
#include "notifier.h"

namespace qmx560::cli {

namespace {

// The mounted FUSE session: its signal handlers, the mount and the session itself
// go with the guard, the session but when a notifier held in the kernel must
// outlive it (the process's end frees what it held).
class MountedSession {
public:
    MountedSession(const MountSettings &settings, const std::string &strPoint, ServedFs *lpServed) {
        std::string strSource = "fsname=qmx560,subtype=qmx560";
        const char *argv[] = {"qmx560", "-o", strSource.c_str()};
        struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
        const struct fuse_operations &ops = MountOperations();
        m_lpFuse = Fuse().New(&args, &ops, sizeof ops, lpServed);
        Fuse().OptFreeArgs(&args);  // fuse_new keeps no reference to them
        if (m_lpFuse == nullptr)
            throw Failure{kExitHostFile, Text(msg::kMountNoFuse, {settings.strMountPoint, "fuse_new"})};
        if (Fuse().Mount(m_lpFuse, strPoint.c_str()) != 0) {
            Fuse().Destroy(m_lpFuse);
            throw Failure{kExitHostFile, Text(msg::kMountNoFuse, {settings.strMountPoint, "cannot mount"})};
        }
        m_bMounted = true;
        // Ctrl-C and the other ends unmount, also where the shell started the program
        // with them ignored (fuse leaves an ignored signal as it is).
        for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) std::signal(nSignal, SIG_DFL);
        if (Fuse().SetSignalHandlers(Session()) != 0) {
            Undo();
            throw Failure{kExitHostFile, Text(msg::kMountNoFuse, {settings.strMountPoint, "cannot serve"})};
        }
        m_bHandlers = true;
    }
    ~MountedSession() { Undo(); }
    MountedSession(const MountedSession &) = delete;
    MountedSession &operator=(const MountedSession &) = delete;

    struct fuse *Handle() const { return m_lpFuse; }
    struct fuse_session *Session() const { return Fuse().GetSession(m_lpFuse); }
    // The connection must outlive the process's last moment: it is not destroyed.
    void KeepSession() { m_bDestroy = false; }

private:
    void Undo() {
        if (m_lpFuse == nullptr) return;
        if (m_bHandlers) Fuse().RemoveSignalHandlers(Session());
        if (m_bMounted) Fuse().Unmount(m_lpFuse);
        if (m_bDestroy) Fuse().Destroy(m_lpFuse);
        m_lpFuse = nullptr;
    }

    struct fuse *m_lpFuse = nullptr;
    bool m_bMounted = false, m_bHandlers = false, m_bDestroy = true;
};

}  // namespace

void PrepareMount() { LoadFuse(kFuseLibrary); }

int ServeMount(Session &session, const MountSettings &settings) {
    PrepareMount();  // loaded already where the command prepared it
    struct stat st {};
    if (stat(settings.strMountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure{kExitHostFile, Text(msg::kMountNotFolder, {settings.strMountPoint})};
    // The serving process leaves the current folder: the mount point is kept absolute.
    char szPoint[4096];
    if (realpath(settings.strMountPoint.c_str(), szPoint) == nullptr)
        throw Failure{kExitHostFile, Text(msg::kMountNotFolder, {settings.strMountPoint})};

    ServedFs served;
    MountedSession mounted(settings, szPoint, &served);
    if (Fuse().Daemonize(settings.bForeground ? 1 : 0) != 0)
        throw Failure{kExitHostFile, Text(msg::kMountNoFuse, {settings.strMountPoint, "cannot serve"})};
    // A write into a stage past a file size limit fails (EFBIG) instead of ending the mount.
    std::signal(SIGXFSZ, SIG_IGN);
    int nResult = 0;
    try {
        // Stages and received files live in a private folder (mode 0700), removed at the end.
        TempDir temp;
        // Made once in the background: a thread does not outlive the fork. The
        // notifier outlives the file system, whose library thread tells it of changes.
        auto lpNotifier = std::make_unique<Notifier>(mounted.Handle(), mounted.Session());
        // The status names the mount point as the system's table of mounts does.
        MountSettings absolute = settings;
        absolute.strMountPoint = szPoint;
        auto lpFs = std::make_unique<MountFs>(session, absolute, *lpNotifier, temp.Path());
        served.Serve(lpFs.get());
        nResult = Fuse().LoopMt(mounted.Handle(), 0);
        // Every FUSE thread has ended. A notifier held in the kernel is let go by the
        // end of the connection, which then must outlive it: the process's end frees
        // what it held.
        const bool bNotifierEnded = lpNotifier->Stop();
        if (!bNotifierEnded) mounted.KeepSession();
        // What the library thread still holds is dropped.
        lpFs->Stop();
        lpFs.reset();
        if (!bNotifierEnded) lpNotifier.release();
    } catch (const Failure &failure) {
        std::fprintf(stderr, "qmx560: %s\n", failure.Message().c_str());
        nResult = 1;
    }
    // An end by a signal (Ctrl-C) gives its number: an unmount asked for.
    return nResult >= 0 ? kExitOk : kExitTransfer;
}

}  // namespace qmx560::cli
