#!/usr/bin/env python3
# mount_test.py - `qmx560 mount` under real FUSE against the simulated player, one
# group of cases per run (mount_test.py BIN_DIR GROUP): Basics (trees copied in and
# back, rsync and the times it sets and the player gives, renames and moves, rm -r,
# a file larger than the free space, a mount killed in the middle of a send,
# firmware that keeps short names only), Renames (a rename that fails or is killed
# loses neither file), Spellings (every spelling of a name reaches one file),
# OpenFiles (files open for writing against renames, unlinks and failing stages),
# Listings (cut listings, names found by their own name), Ends (a close interrupted
# while its file is sent, listings answered while a file is sent, Ctrl-C on the
# mount during a send, the player free once unmounted, the root's date), Unplug
# (the player pulled out during a listing, a receive and a send, and plugged back
# in; another player is not taken in its place); the volume is checked by
# fsck.fat and mtools after unmounting. Exits 77 (skipped) with the reason where
# /dev/fuse or fusermount3 cannot be used.
import errno
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from fat_image import root_directory, set_root_entry_size  # noqa: E402

SKIP = 77


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def run(cmd, check=True, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if check and p.returncode != 0:
        raise AssertionError("%s: exit %d\n%s%s" % (cmd, p.returncode, p.stdout, p.stderr))
    return p


class Mount:
    def __init__(self, client, sim, point, env=None):
        self.client, self.sim, self.point, self.env = client, sim, point, env

    def __enter__(self):
        os.makedirs(self.point, exist_ok=True)
        run([self.client, "--sim", self.sim, "mount", self.point], env=self.env)
        return self

    def __exit__(self, *exc):
        run(["fusermount3", "-u", self.point], check=False)
        wait_free(self.sim)


def wait_free(sim):
    """Waits until a background mount that ended has let the player go (its folder lock)."""
    fd = os.open(sim, os.O_RDONLY)
    try:
        for _ in range(200):
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(fd, fcntl.LOCK_UN)
                break
            except BlockingIOError:
                time.sleep(0.05)
    finally:
        os.close(fd)


def serve_in_foreground(client, sim, point, stderr, env=None):
    """Starts `qmx560 mount -f` and returns its process once the folder is mounted."""
    os.makedirs(point, exist_ok=True)
    server = subprocess.Popen([client, "--sim", sim, "mount", "-f", point], stderr=stderr, env=env)
    for _ in range(100):
        if os.path.ismount(point):
            break
        time.sleep(0.05)
    assert os.path.ismount(point)
    return server


def make_tree(root):
    names = ["plain.txt", "Ünïcödé – ärger.mp3", "a name that is much longer than eight dot three.wav"]
    deep = os.path.join(root, "Déjà vu", "level two", "level three with a long name", "4")
    os.makedirs(deep)
    for n, name in enumerate(names):
        for d in (root, deep):
            with open(os.path.join(d, name), "wb") as f:
                f.write(os.urandom(1000 + 70000 * n))
    open(os.path.join(root, "empty"), "wb").close()
    # Odd seconds too: the player keeps times in two-second steps.
    n = 0
    for dirpath, dirs, files in sorted(os.walk(root)):
        for f in sorted(files):
            n += 1
            os.utime(os.path.join(dirpath, f), (1600000000 + n, 1600000000 + n))


def fat_time(t):
    """The modification time the player keeps of t: its second rounded down to an even one."""
    t = int(t)
    return t - t % 2


def expect_refused(f, err, what):
    try:
        f()
    except OSError as e:
        assert e.errno == err, "%s: %s, not %s" % (what, e, errno.errorcode[err])
        return
    raise AssertionError("%s was accepted" % what)


def check_volume(image, names):
    fsck = run(["fsck.fat", "-n", image], check=False)
    assert fsck.returncode == 0, "fsck.fat -n: %s%s" % (fsck.stdout, fsck.stderr)
    listing = run(["mdir", "-/", "-i", image, "::"]).stdout
    for name in names:
        assert name in listing, "mdir does not show %r:\n%s" % (name, listing)


def basics(client, work):
    sim, mnt, src = (os.path.join(work, d) for d in ("sim", "mnt", "src"))
    image = os.path.join(sim, "M.img")
    make_tree(src)
    # A mount that cannot be made says so and leaves nothing mounted.
    p = run([client, "--sim", sim, "mount", os.path.join(work, "missing")], check=False)
    assert p.returncode != 0 and "missing" in p.stderr, p.stderr

    with Mount(client, sim, mnt):
        # Trees in and back.
        run(["cp", "-r", src, os.path.join(mnt, "tree")])
        # Each file copied in shows at once as the player holds it (its size, its
        # time in FAT's two-second steps), never as it was staged on its way,
        # whose time has the host's nanoseconds.
        for dirpath, dirs, files in os.walk(src):
            for name in files:
                there = os.path.join(mnt, "tree", os.path.relpath(os.path.join(dirpath, name), src))
                st = os.stat(there)
                assert st.st_size == os.path.getsize(os.path.join(dirpath, name)), there
                assert st.st_mtime_ns % 2000000000 == 0, (there, st.st_mtime_ns)
        run(["diff", "-r", src, os.path.join(mnt, "tree")])
        back = os.path.join(work, "back")
        run(["cp", "-r", os.path.join(mnt, "tree"), back])
        run(["diff", "-r", src, back])
        # The mount is held: the player is not free for another program.
        p = run([client, "--sim", sim, "ls"], check=False)
        assert p.returncode == 2, p.stderr

        # rsync in: every file and directory keeps its time, as the player holds
        # it; a second rsync with the window of FAT's two-second steps changes nothing.
        synced = os.path.join(mnt, "synced")
        run(["rsync", "-a", src + "/", synced + "/"])
        run(["diff", "-r", src, synced])
        for dirpath, dirs, files in os.walk(src):
            for name in dirs + files:
                there = os.path.join(synced, os.path.relpath(os.path.join(dirpath, name), src))
                want = fat_time(os.stat(os.path.join(dirpath, name)).st_mtime)
                assert os.stat(there).st_mtime == want, "%s: %s, not %s" % (there, os.stat(there).st_mtime, want)
        again = run(["rsync", "-a", "--modify-window=1", "--itemize-changes", "--stats", src + "/", synced + "/"])
        changed = [l for l in again.stdout.splitlines() if l[:1] in (">", "<", "c", "h", ".", "*")]
        assert not changed, "the second rsync changed:\n" + again.stdout
        assert "Number of regular files transferred: 0" in again.stdout, again.stdout

        # Times set by cp -p (on the file still open: it goes with the send) and
        # touch (on the player's file and directory), held within FAT's years; a
        # write after a time was set leaves the file dated by its arrival.
        # (The kernel keeps the times it was told for a while: the next mount
        # shows what the player holds.)
        kept = os.path.join(mnt, "kept.txt")
        plain_time = fat_time(os.stat(os.path.join(src, "plain.txt")).st_mtime)
        run(["cp", "-p", os.path.join(src, "plain.txt"), os.path.join(mnt, "copied.txt")])
        run(["cp", "-p", os.path.join(src, "plain.txt"), kept])
        for t, want in ((1700000001, 1700000000), (0, time.mktime((1980, 1, 1, 0, 0, 0, 0, 0, -1)))):
            os.utime(kept, (t, t))
            assert os.stat(kept).st_mtime == want, (t, os.stat(kept).st_mtime)
        os.utime(kept, (1700000001, 1700000001))
        before = time.time()
        os.utime(kept)
        assert before - 2 <= os.stat(kept).st_mtime <= time.time()
        os.utime(kept, (1700000001, 1700000001))
        os.utime(os.path.join(mnt, "synced", "Déjà vu"), (1500000003, 1500000003))
        assert os.stat(os.path.join(mnt, "synced", "Déjà vu")).st_mtime == 1500000002
        written = os.path.join(mnt, "written.txt")
        with open(written, "wb") as f:
            f.write(b"a")
            f.flush()
            os.utime(f.fileno(), (1500000000, 1500000000))
            assert os.stat(written).st_mtime == 1500000000
            f.write(b"b")
        assert os.stat(written).st_mtime >= before - 2

        # Renames in a directory and moves across directories.
        t = os.path.join(mnt, "tree")
        os.rename(os.path.join(t, "plain.txt"), os.path.join(t, "renamed.txt"))
        os.rename(os.path.join(t, "renamed.txt"), os.path.join(t, "Déjà vu", "moved.txt"))
        with open(os.path.join(src, "plain.txt"), "rb") as f, open(os.path.join(t, "Déjà vu", "moved.txt"), "rb") as g:
            assert f.read() == g.read()
        assert not os.path.exists(os.path.join(t, "plain.txt"))
        os.rename(os.path.join(t, "Déjà vu", "level two"), os.path.join(t, "Déjà vu", "Level 2"))
        assert sorted(os.listdir(os.path.join(t, "Déjà vu"))) == ["Level 2", "moved.txt"]
        # A replacing rename: the new file under the old name, the old one gone.
        with open(os.path.join(t, "new"), "w") as f:
            f.write("new")
        os.rename(os.path.join(t, "new"), os.path.join(t, "empty"))
        with open(os.path.join(t, "empty")) as f:
            assert f.read() == "new"
        # truncate and a rewrite in place.
        os.truncate(os.path.join(t, "empty"), 1)
        with open(os.path.join(t, "empty"), "r+") as f:
            f.seek(1)
            f.write("XY")
        with open(os.path.join(t, "empty")) as f:
            assert f.read() == "nXY"

        # Names the player cannot hold, and rm -r.
        for bad in ("a:b", "what?", "x*"):
            try:
                open(os.path.join(mnt, bad), "w").close()
                raise AssertionError("%r was accepted" % bad)
            except OSError as e:
                assert e.errno == 22, e
        run(["rm", "-r", os.path.join(mnt, "synced")])
        assert not os.path.exists(os.path.join(mnt, "synced"))

        # Files are read while they arrive: readers at once get the same data,
        # a reader that stops early (the rest is not received) leaves nothing a
        # later one would read, and a memory map reads as read does.
        song = os.path.join(work, "song")
        with open(song, "wb") as f:
            f.write(os.urandom(6 << 20))
        on_player = os.path.join(mnt, "song")
        run(["cp", song, on_player])
        with open(on_player, "rb") as f:
            assert f.read(100) == open(song, "rb").read(100)
        readers = [subprocess.Popen(["cmp", song, on_player]) for _ in range(3)]
        assert [r.wait(timeout=60) for r in readers] == [0, 0, 0]
        with open(on_player, "rb") as f, open(song, "rb") as g:
            import mmap
            with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
                assert m[:] == g.read()
        # Removed while it is open: gone at once, no stand-in left on the
        # player, and the reader still reads it whole.
        with open(on_player, "rb") as f, open(song, "rb") as g:
            os.unlink(on_player)
            assert "song" not in os.listdir(mnt) and not any(n.startswith(".fuse") for n in os.listdir(mnt))
            assert f.read() == g.read()

        # A file larger than the free space: cp sees ENOSPC, nothing is left.
        st = os.statvfs(mnt)
        free = st.f_bavail * st.f_frsize
        assert free > 0
        big = os.path.join(work, "big")
        with open(big, "wb") as f:
            f.truncate(free + (1 << 20))
        p = run(["cp", big, os.path.join(mnt, "big")], check=False)
        assert p.returncode != 0 and "No space left on device" in p.stderr, p.stderr
        assert "big" not in os.listdir(mnt)
        assert os.statvfs(mnt).f_bavail * st.f_frsize == free

    check_volume(image, ["tree", "Déjà vu", "moved.txt", "Ünïcödé – ärger.mp3", "level three with a long name"])
    p = run(["mdir", "-/", "-i", image, "::"]).stdout
    assert "synced" not in p and "big" not in p

    # A file the player cannot send (its entry claims more than its clusters
    # hold) fails to read with EIO, each time, and is not served from the cache.
    with Mount(client, sim, mnt):
        with open(os.path.join(mnt, "DAMAGED.MP3"), "wb") as f:
            f.write(os.urandom(3000))
    set_root_entry_size(image, b"DAMAGED MP3", 100000)
    with Mount(client, sim, mnt):
        for _ in range(2):
            p = run(["cat", os.path.join(mnt, "DAMAGED.MP3")], check=False)
            assert p.returncode != 0 and "Input/output error" in p.stderr, p.stderr
        os.unlink(os.path.join(mnt, "DAMAGED.MP3"))

    # At a real bus's pace, a reader that stops early stops the receive: the
    # player stays in step and the next reader gets the file whole.
    with Mount(client, sim, mnt, env=dict(os.environ, QMX560_SIM_BUS="high")):
        on_player = os.path.join(mnt, "paced")
        run(["cp", song, on_player])
        with open(song, "rb") as g:
            start = g.read(100)
        for _ in range(2):
            with open(on_player, "rb") as f:
                assert f.read(100) == start
        run(["cmp", song, on_player])
        os.unlink(on_player)

    # Ctrl-C ends a mount in the foreground and unmounts it, also while a file
    # is being received for a reader (at a slow bus's pace): the reader gets an
    # error, the player is left in step and its volume clean.
    run([client, "--sim", sim, "put", song, "/slow.bin"])
    server = serve_in_foreground(client, sim, mnt, subprocess.PIPE, dict(os.environ, QMX560_SIM_BUS="full"))
    reader = subprocess.Popen(["cat", os.path.join(mnt, "slow.bin")], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    server.send_signal(signal.SIGINT)
    assert server.wait(timeout=30) == 0, server.stderr.read()
    assert reader.wait(timeout=30) != 0
    assert not os.path.ismount(mnt)
    fsck = run(["fsck.fat", "-n", image], check=False)
    assert fsck.returncode == 0, fsck.stdout + fsck.stderr
    run([client, "--sim", sim, "get", "/slow.bin", os.path.join(work, "slow.bin")])
    run(["cmp", song, os.path.join(work, "slow.bin")])
    run([client, "--sim", sim, "rm", "/slow.bin"])

    # A mount killed while a copy goes in: the volume stays fsck.fat-clean and
    # holds no partial file under the name.
    with open(os.path.join(work, "mid"), "wb") as f:
        f.write(os.urandom(40 << 20))
    server = serve_in_foreground(client, sim, mnt, subprocess.DEVNULL)
    copy = subprocess.Popen(["cp", os.path.join(work, "mid"), os.path.join(mnt, "killed.bin")],
                            stderr=subprocess.PIPE)
    time.sleep(0.15)
    server.send_signal(signal.SIGKILL)
    server.wait()
    copy.wait(timeout=30)
    run(["fusermount3", "-u", "-z", mnt], check=False)
    fsck = run(["fsck.fat", "-n", image], check=False)
    assert fsck.returncode == 0, fsck.stdout + fsck.stderr
    listing = run(["mdir", "-/", "-i", image, "::"]).stdout
    assert "tree" in listing
    # A send longer than FAT's two-second step (on a paced bus): the folder shows
    # the date the player gave the file as the send began, not a later one.
    with open(os.path.join(work, "slow"), "wb") as f:
        f.write(os.urandom(1 << 20))
    with Mount(client, sim, mnt, dict(os.environ, QMX560_SIM_BUS="400000")):
        run(["cp", os.path.join(work, "slow"), os.path.join(mnt, "slow.bin")])
        shown = os.stat(os.path.join(mnt, "slow.bin")).st_mtime
    # A file the player kept under the name is whole.
    with Mount(client, sim, mnt):
        assert os.stat(os.path.join(mnt, "slow.bin")).st_mtime == shown
        killed = os.path.join(mnt, "killed.bin")
        if os.path.exists(killed):
            assert os.path.getsize(killed) == 40 << 20
        # The times set are the player's.
        assert os.stat(os.path.join(mnt, "kept.txt")).st_mtime == 1700000000
        assert os.stat(os.path.join(mnt, "copied.txt")).st_mtime == plain_time

    # Firmware that keeps short names only: an 8.3 name is stored in upper case
    # and found in any case; a name it would store as another is refused before
    # anything is sent; no directories; a time set is accepted and not kept.
    old = os.path.join(work, "old")
    with Mount(client, old, mnt, dict(os.environ, QMX560_SIM_FIRMWARE="1.20")):
        with open(os.path.join(mnt, "readme.txt"), "w") as f:
            f.write("one")
        assert os.listdir(mnt) == ["README.TXT"], os.listdir(mnt)
        with open(os.path.join(mnt, "ReadMe.Txt")) as f:
            assert f.read() == "one"
        expect_refused(lambda: open(os.path.join(mnt, "a long name.txt"), "w").close(), errno.ENAMETOOLONG,
                       "a long name")
        expect_refused(lambda: open(os.path.join(mnt, "a b.txt"), "w").close(), errno.EINVAL, "a space")
        os.rename(os.path.join(mnt, "README.TXT"), os.path.join(mnt, "notes.txt"))
        expect_refused(lambda: os.rename(os.path.join(mnt, "NOTES.TXT"), os.path.join(mnt, "longer notes.txt")),
                       errno.ENAMETOOLONG, "a rename to a long name")
        expect_refused(lambda: os.mkdir(os.path.join(mnt, "DIR")), errno.EPERM, "mkdir")
        dated = os.stat(os.path.join(mnt, "NOTES.TXT")).st_mtime
        os.utime(os.path.join(mnt, "NOTES.TXT"), (1500000000, 1500000000))
        assert os.stat(os.path.join(mnt, "NOTES.TXT")).st_mtime == dated
        assert os.listdir(mnt) == ["NOTES.TXT"], os.listdir(mnt)
    check_volume(os.path.join(old, "M.img"), ["NOTES    TXT"])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fill_root(image):
    """Fills every free slot of the root directory with an empty short entry, so a
    name that needs more slots than it has cannot be stored there."""
    with open(image, "r+b") as f:
        root, count = root_directory(f)
        f.seek(root)
        slots = bytearray(f.read(count * 32))
        n = 0
        for i in range(count):
            if slots[i * 32] in (0x00, 0xE5):
                entry = b"FILL%04d" % n + b"BIN" + bytes([0x20]) + bytes(20)
                slots[i * 32:i * 32 + 32] = entry
                n += 1
        f.seek(root)
        f.write(slots)


def renames(client, work):
    sim, mnt = os.path.join(work, "sim"), os.path.join(work, "mnt")
    image = os.path.join(sim, "M.img")
    target, source = os.urandom(100000), os.urandom(70000)
    # Across directories, a source larger than the free space: ENOSPC, both files whole.
    with Mount(client, sim, mnt):
        a, b = os.path.join(mnt, "A"), os.path.join(mnt, "B")
        os.mkdir(a)
        os.mkdir(b)
        write(os.path.join(b, "t.bin"), target)
        st = os.statvfs(mnt)
        big = os.urandom(st.f_bavail * st.f_frsize // 2 + (1 << 20))
        write(os.path.join(a, "big.bin"), big)
        expect_refused(lambda: os.rename(os.path.join(a, "big.bin"), os.path.join(b, "t.bin")), errno.ENOSPC,
                       "a move larger than the free space")
        assert read(os.path.join(b, "t.bin")) == target and read(os.path.join(a, "big.bin")) == big
        os.unlink(os.path.join(a, "big.bin"))
        assert sorted(os.listdir(b)) == ["t.bin"], os.listdir(b)
    check_volume(image, ["t.bin"])

    # A rename the player refuses (a full root directory has no room for the
    # longer entry): both files whole.
    full = os.path.join(work, "full")
    with Mount(client, full, mnt):
        write(os.path.join(mnt, "S.BIN"), source)
        write(os.path.join(mnt, "T.BIN"), target)
    fill_root(os.path.join(full, "M.img"))
    with Mount(client, full, mnt):
        try:
            os.rename(os.path.join(mnt, "S.BIN"), os.path.join(mnt, "t.bin"))
            raise AssertionError("the rename into a full root directory was accepted")
        except OSError:
            pass
        assert read(os.path.join(mnt, "S.BIN")) == source and read(os.path.join(mnt, "T.BIN")) == target
    check_volume(os.path.join(full, "M.img"), ["S        BIN", "T        BIN"])

    # The mount killed at several moments of a move over a file in another
    # directory: afterwards the target is whole (the old or the moved file), the
    # source is whole wherever it is still there, no temporary name shows, and the
    # volume is clean.
    source, target = os.urandom(6 << 20), os.urandom(5 << 20)
    for delay in (0.05, 0.25, 0.45, 0.65, 0.9):
        with Mount(client, sim, mnt):
            write(os.path.join(mnt, "A", "s.bin"), source)
            write(os.path.join(mnt, "B", "t.bin"), target)
        server = serve_in_foreground(client, sim, mnt, subprocess.DEVNULL, dict(os.environ, QMX560_SIM_BUS="high"))
        mover = subprocess.Popen(["mv", os.path.join(mnt, "A", "s.bin"), os.path.join(mnt, "B", "t.bin")],
                                 stderr=subprocess.DEVNULL)
        time.sleep(delay)
        server.send_signal(signal.SIGKILL)
        server.wait()
        mover.wait(timeout=30)
        run(["fusermount3", "-u", "-z", mnt], check=False)
        fsck = run(["fsck.fat", "-n", image], check=False)
        assert fsck.returncode == 0, fsck.stdout + fsck.stderr
        with Mount(client, sim, mnt):
            assert os.listdir(os.path.join(mnt, "B")) == ["t.bin"], (delay, os.listdir(os.path.join(mnt, "B")))
            now = read(os.path.join(mnt, "B", "t.bin"))
            assert now in (source, target), "killed after %.2f s: the target holds %d other bytes" % (delay, len(now))
            left = os.listdir(os.path.join(mnt, "A"))
            if now == target:
                assert left == ["s.bin"], (delay, left)
            assert left in ([], ["s.bin"]), (delay, left)
            if left:
                assert read(os.path.join(mnt, "A", "s.bin")) == source, delay
                os.unlink(os.path.join(mnt, "A", "s.bin"))
            os.unlink(os.path.join(mnt, "B", "t.bin"))
        fsck = run(["fsck.fat", "-n", image], check=False)
        assert fsck.returncode == 0, fsck.stdout + fsck.stderr
    # Names of the form the mount's renames use are its own.
    with Mount(client, sim, mnt):
        expect_refused(lambda: open(os.path.join(mnt, ".qmx560-rename-0001.new"), "w").close(), errno.EINVAL,
                       "a name of the mount's own form")


def spellings(client, work):
    sim, mnt = os.path.join(work, "sim"), os.path.join(work, "mnt")
    image = os.path.join(sim, "M.img")
    with Mount(client, sim, mnt):
        # Two writers through two spellings write one file.
        with open(os.path.join(mnt, "song.bin"), "wb") as f, open(os.path.join(mnt, "SONG.BIN"), "r+b") as g:
            f.write(b"first")
            f.flush()
            g.seek(100)
            g.write(b"second")
        assert os.listdir(mnt) == ["song.bin"], os.listdir(mnt)
        data = read(os.path.join(mnt, "Song.Bin"))
        assert data[:5] == b"first" and data[100:] == b"second", data
        # Appends through two spellings both land.
        with open(os.path.join(mnt, "log.txt"), "ab") as f, open(os.path.join(mnt, "LOG.TXT"), "ab") as g:
            for n in range(5):
                f.write(b"f%d\n" % n)
                f.flush()
                g.write(b"g%d\n" % n)
                g.flush()
        assert sorted(read(os.path.join(mnt, "log.txt")).split()) == sorted(
            [b"f%d" % n for n in range(5)] + [b"g%d" % n for n in range(5)]), read(os.path.join(mnt, "log.txt"))
        # A file written through one spelling reads back new through another
        # (the same size, within the same two seconds).
        write(os.path.join(mnt, "C.TXT"), b"old bytes!")
        assert read(os.path.join(mnt, "c.txt")) == b"old bytes!"
        write(os.path.join(mnt, "C.TXT"), b"new bytes!")
        assert read(os.path.join(mnt, "c.txt")) == b"new bytes!"
        # One entry, one inode number.
        assert os.stat(os.path.join(mnt, "c.txt")).st_ino == os.stat(os.path.join(mnt, "C.TXT")).st_ino
        assert os.stat(os.path.join(mnt, "c.txt")).st_ino != os.stat(os.path.join(mnt, "song.bin")).st_ino
        # unlink through another spelling while a writer holds the file: gone, and
        # the writer's close brings nothing back.
        with open(os.path.join(mnt, "u.bin"), "wb") as f:
            f.write(b"x" * 1000)
            f.flush()
            os.unlink(os.path.join(mnt, "U.BIN"))
            f.write(b"y")
        assert "u.bin" not in os.listdir(mnt), os.listdir(mnt)
        # rmdir through another spelling while a file is written inside: refused.
        os.mkdir(os.path.join(mnt, "dir"))
        with open(os.path.join(mnt, "dir", "new.bin"), "wb") as f:
            f.write(b"kept")
            f.flush()
            expect_refused(lambda: os.rmdir(os.path.join(mnt, "DIR")), errno.ENOTEMPTY, "rmdir of a folder being written")
        assert read(os.path.join(mnt, "dir", "new.bin")) == b"kept"
        # A move into its own folder spelled otherwise is a rename in place.
        os.mkdir(os.path.join(mnt, "T"))
        write(os.path.join(mnt, "T", "a.mp3"), b"song")
        os.rename(os.path.join(mnt, "T", "a.mp3"), os.path.join(mnt, "t", "A.mp3"))
        assert os.listdir(os.path.join(mnt, "T")) == ["A.mp3"], os.listdir(os.path.join(mnt, "T"))
        assert read(os.path.join(mnt, "T", "A.mp3")) == b"song"
        # A folder renamed in case only keeps what it holds. mv sees one folder under
        # both names and refuses; it copies nothing into the folder itself.
        os.mkdir(os.path.join(mnt, "Music"))
        write(os.path.join(mnt, "Music", "one.mp3"), b"one")
        p = run(["mv", os.path.join(mnt, "Music"), os.path.join(mnt, "music")], check=False)
        assert p.returncode != 0 and os.listdir(os.path.join(mnt, "Music")) == ["one.mp3"], p.stderr
        os.rename(os.path.join(mnt, "Music"), os.path.join(mnt, "music"))
        assert "music" in os.listdir(mnt) and "Music" not in os.listdir(mnt), os.listdir(mnt)
        assert os.listdir(os.path.join(mnt, "music")) == ["one.mp3"], os.listdir(os.path.join(mnt, "music"))
        # A folder moved into itself, in any spelling: EINVAL.
        os.mkdir(os.path.join(mnt, "music", "sub"))
        for into in ("MUSIC/sub/x", "Music/x", "MUSIC/SUB"):
            expect_refused(lambda: os.rename(os.path.join(mnt, "music"), os.path.join(mnt, into)), errno.EINVAL,
                           "a folder moved into %s" % into)
    check_volume(image, ["song.bin", "log.txt", "C        TXT", "music", "A.mp3"])
    listing = run(["mdir", "-/", "-i", image, "::"]).stdout
    assert "u.bin" not in listing and "Music" not in listing, listing

    # Firmware that keeps short names only: a rename in case only cannot be kept.
    old = os.path.join(work, "old")
    with Mount(client, old, mnt, dict(os.environ, QMX560_SIM_FIRMWARE="1.20")):
        write(os.path.join(mnt, "A.TXT"), b"a")
        expect_refused(lambda: os.rename(os.path.join(mnt, "A.TXT"), os.path.join(mnt, "a.txt")), errno.EINVAL,
                       "a rename in case only")
        assert os.listdir(mnt) == ["A.TXT"]


def open_files(client, work):
    sim, mnt = os.path.join(work, "sim"), os.path.join(work, "mnt")
    image = os.path.join(sim, "M.img")
    with Mount(client, sim, mnt):
        # A folder renamed while a file in it is written: the file follows it.
        os.mkdir(os.path.join(mnt, "album"))
        part1, part2 = os.urandom(300000), os.urandom(200000)
        with open(os.path.join(mnt, "album", "track.bin"), "wb") as f:
            f.write(part1)
            f.flush()
            os.rename(os.path.join(mnt, "album"), os.path.join(mnt, "album-renamed"))
            f.write(part2)
        assert read(os.path.join(mnt, "album-renamed", "track.bin")) == part1 + part2
        # A file renamed while it is written: the writer's data goes to the new name.
        with open(os.path.join(mnt, "w1.bin"), "wb") as f:
            f.write(part1)
            f.flush()
            os.rename(os.path.join(mnt, "w1.bin"), os.path.join(mnt, "w2.bin"))
            f.write(part2)
        assert read(os.path.join(mnt, "w2.bin")) == part1 + part2
        assert "w1.bin" not in os.listdir(mnt)
        # Copy and remove at once, many times over: close and unlink say what is true.
        f = os.path.join(work, "f")
        write(f, os.urandom(5000))
        run(["sh", "-c", 'for i in $(seq 300); do cp "$1" "$2" && rm "$2" || exit 1; done', "sh", f,
             os.path.join(mnt, "x")])
        # A file made, written, removed while open and closed leaves nothing.
        with open(os.path.join(mnt, "scratch.tmp"), "w+b") as g:
            g.write(b"scratch" * 1000)
            g.flush()
            os.unlink(os.path.join(mnt, "scratch.tmp"))
            g.write(b"more")
            g.seek(0)
            assert g.read(7) == b"scratch"
            g.truncate(7)
            assert os.pread(g.fileno(), 100, 0) == b"scratch"
        assert "scratch.tmp" not in os.listdir(mnt)
        # A send that fails with ENOSPC: once cp returns the name is gone.
        st = os.statvfs(mnt)
        big = os.path.join(work, "big")
        with open(big, "wb") as g:
            g.truncate(st.f_bavail * st.f_frsize + (1 << 20))
        for n in range(3):
            p = run(["cp", big, os.path.join(mnt, "big.bin")], check=False)
            assert p.returncode != 0 and "No space left on device" in p.stderr, p.stderr
            assert "big.bin" not in os.listdir(mnt), os.listdir(mnt)
            assert not os.path.exists(os.path.join(mnt, "big.bin"))
    listing = run(["mdir", "-/", "-i", image, "::"]).stdout
    for name in ("scratch", "big.bin", "w1.bin", "album "):
        assert name not in listing, listing
    check_volume(image, ["album-renamed", "w2.bin"])

    # A stage that cannot take a write (its file limited to 1 MiB): the write and
    # the close fail, and the file on the player stays as it was.
    old, new = os.urandom(3 << 20), os.urandom(3 << 20)
    with Mount(client, sim, mnt):
        write(os.path.join(mnt, "song.bin"), old)
    server = serve_in_foreground(client, sim, mnt, subprocess.PIPE)
    try:
        import resource
        write(os.path.join(work, "new"), new)
        limits = resource.prlimit(server.pid, resource.RLIMIT_FSIZE)
        resource.prlimit(server.pid, resource.RLIMIT_FSIZE, (1 << 20, limits[1]))
        p = run(["cp", os.path.join(work, "new"), os.path.join(mnt, "song.bin")], check=False)
        assert p.returncode != 0, p.stderr
        resource.prlimit(server.pid, resource.RLIMIT_FSIZE, limits)
        assert read(os.path.join(mnt, "song.bin")) == old
    finally:
        server.send_signal(signal.SIGINT)
        server.wait(timeout=30)
    check_volume(image, ["song.bin"])


def listings(client, work):
    sim, mnt = os.path.join(work, "sim"), os.path.join(work, "mnt")
    image = os.path.join(sim, "M.img")
    song = os.urandom(50000)
    with Mount(client, sim, mnt, dict(os.environ, LC_ALL="C.UTF-8")):
        # A file is found by its own name, never by another file's short name: an
        # editor's backup (notes.txt~, kept with the short name NOTES.TXT) stays its
        # own file, and the name it shadows cannot be made (EEXIST) rather than
        # taking its place.
        write(os.path.join(mnt, "notes.txt"), b"v1")
        os.rename(os.path.join(mnt, "notes.txt"), os.path.join(mnt, "notes.txt~"))
        try:
            write(os.path.join(mnt, "notes.txt"), b"v2")
            assert read(os.path.join(mnt, "notes.txt")) == b"v2"
        except OSError as e:
            assert e.errno == errno.EEXIST, e
        assert read(os.path.join(mnt, "notes.txt~")) == b"v1"
        write(os.path.join(mnt, "Intro Long Version.mp3"), song)
        write(os.path.join(work, "other"), b"other")
        p = run(["cp", os.path.join(work, "other"), os.path.join(mnt, "introlon.mp3")], check=False)
        assert p.returncode != 0 and "File exists" in p.stderr, p.stderr
        for refused, err in ((lambda: os.unlink(os.path.join(mnt, "introlon.mp3")), errno.ENOENT),
                             (lambda: os.stat(os.path.join(mnt, "INTROLON.MP3")), errno.ENOENT),
                             (lambda: os.mkdir(os.path.join(mnt, "IntroLon.mp3")), errno.EEXIST),
                             (lambda: os.rename(os.path.join(mnt, "notes.txt~"), os.path.join(mnt, "introlon.mp3")),
                              errno.EEXIST)):
            expect_refused(refused, err, "a name that is another file's short name")
        assert read(os.path.join(mnt, "Intro Long Version.mp3")) == song
        assert read(os.path.join(mnt, "notes.txt~")) == b"v1"
        # Bytes that are no character of the mount's code set (UTF-8 here) would reach
        # the player as one replacement character: refused, not changed.
        bmnt = os.fsencode(mnt)
        for refused in (lambda: open(os.path.join(bmnt, b"\xff.mp3"), "wb").close(),
                        lambda: os.mkdir(os.path.join(bmnt, b"\xfe")),
                        lambda: os.rename(os.path.join(bmnt, b"notes.txt~"), os.path.join(bmnt, b"\xfe.txt"))):
            expect_refused(refused, errno.EINVAL, "a name with a byte that is no character")
    check_volume(image, ["Intro Long Version.mp3", "notes.txt~"])

    # A listing whose slot packets stopped early is no listing: readdir and look-ups
    # in it fail with EIO, nothing is made over a name it may hold, and rsync
    # --delete from the mount deletes nothing (a root of folders only, whose cut
    # listing counts no missing file).
    cut = os.path.join(work, "cut")
    backup = os.path.join(work, "backup")
    with Mount(client, cut, mnt):
        for d in ("d1", "d2"):
            os.mkdir(os.path.join(mnt, d))
            write(os.path.join(mnt, d, "f.bin"), song)
        run(["rsync", "-a", mnt + "/", backup + "/"])
    kept = sorted(os.path.relpath(os.path.join(d, f), backup) for d, _, fs in os.walk(backup) for f in fs)
    env = dict(os.environ, QMX560_SIM_CUT_LISTINGS="all")
    with Mount(client, cut, mnt, env):
        expect_refused(lambda: os.listdir(mnt), errno.EIO, "a cut listing of the root")
        expect_refused(lambda: os.stat(os.path.join(mnt, "missing")), errno.EIO, "a look-up in a cut listing")
        expect_refused(lambda: open(os.path.join(mnt, "d3"), "w").close(), errno.EIO, "a create in a cut listing")
        p = run(["rsync", "-a", "--delete", mnt + "/", backup + "/"], check=False)
        assert p.returncode != 0, p.stdout + p.stderr
    assert sorted(os.path.relpath(os.path.join(d, f), backup) for d, _, fs in os.walk(backup) for f in fs) == kept
    check_volume(os.path.join(cut, "M.img"), ["d1", "d2"])


def close_interrupted(path, data):
    """Writes data to path and closes it, interrupted (SIGINT, handled) a second into
    the close; returns the errno the close gave (0: it succeeded)."""
    signal.signal(signal.SIGINT, lambda *_: None)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    os.write(fd, data)
    timer = threading.Timer(1.0, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT))
    timer.start()
    try:
        os.close(fd)
        return 0
    except OSError as e:
        return e.errno
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, signal.default_int_handler)


def ends(client, work):
    sim, mnt = os.path.join(work, "sim"), os.path.join(work, "mnt")
    image = os.path.join(sim, "M.img")
    old = os.path.join(work, "old.txt")
    write(old, b"the old file")
    run([client, "--sim", sim, "put", old, "/kept.txt"])
    run([client, "--sim", sim, "mkdir", "/sub", "/sub/deeper"])
    run([client, "--sim", sim, "put", old, "/sub/deeper/deep.txt"])
    big = os.urandom(20 << 20)

    # A close interrupted while its file is sent (at a full-speed bus's pace, about
    # 20 s) gives EINTR once the send stopped: a new file is not there, a replaced
    # one keeps its old data.
    server = serve_in_foreground(client, sim, mnt, subprocess.PIPE, dict(os.environ, QMX560_SIM_BUS="full"))
    try:
        assert close_interrupted(os.path.join(mnt, "new.bin"), big) == errno.EINTR
        assert close_interrupted(os.path.join(mnt, "kept.txt"), big) == errno.EINTR
        assert not os.path.exists(os.path.join(mnt, "new.bin"))
        assert read(os.path.join(mnt, "kept.txt")) == b"the old file"
        # While a file is sent, a directory listed before, the one the file goes
        # into and one listed ahead (a subdirectory of one listed) answer at once:
        # the copy is still running when they have.
        assert sorted(os.listdir(mnt)) == ["kept.txt", "sub"]
        assert os.listdir(os.path.join(mnt, "sub")) == ["deeper"]
        time.sleep(0.5)  # the listings ahead are made while nothing else waits
        eight = os.path.join(work, "eight")
        write(eight, big[:8 << 20])
        copy = subprocess.Popen(["cp", eight, os.path.join(mnt, "sub", "eight.bin")])
        time.sleep(1)
        assert sorted(os.listdir(mnt)) == ["kept.txt", "sub"]
        assert sorted(os.listdir(os.path.join(mnt, "sub"))) == ["deeper", "eight.bin"]
        assert os.listdir(os.path.join(mnt, "sub", "deeper")) == ["deep.txt"]
        assert os.stat(os.path.join(mnt, "sub", "deeper", "deep.txt")).st_size == len(b"the old file")
        assert not os.path.exists(os.path.join(mnt, "sub", "none"))
        assert copy.poll() is None, "the listings waited for the send"
        assert copy.wait(timeout=60) == 0
        assert os.path.getsize(os.path.join(mnt, "sub", "eight.bin")) == 8 << 20
        # Ctrl-C on the mount while a file is sent lets the send end, and says what
        # the mount waits for: the copy succeeds and the file is whole.
        src = os.path.join(work, "four")
        write(src, big[:4 << 20])
        copy = subprocess.Popen(["cp", src, os.path.join(mnt, "four.bin")], stderr=subprocess.PIPE, text=True)
        time.sleep(1)
        server.send_signal(signal.SIGINT)
        assert copy.wait(timeout=60) == 0, copy.stderr.read()
        assert server.wait(timeout=60) == 0
        said = server.stderr.read().decode()
        assert "unmounting once /four.bin is sent whole" in said, said
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
    run(["fusermount3", "-u", mnt], check=False)
    fsck = run(["fsck.fat", "-n", image], check=False)
    assert fsck.returncode == 0, fsck.stdout + fsck.stderr
    listing = run([client, "--sim", sim, "ls"]).stdout.split()
    assert "new.bin" not in listing and "kept.txt" in listing, listing
    run([client, "--sim", sim, "get", "/four.bin", os.path.join(work, "four.back")])
    run(["cmp", src, os.path.join(work, "four.back")])

    # The player is free as soon as the unmount returns, also after the mount read
    # files (whose copies it drops after letting the player go).
    for _ in range(3):
        run([client, "--sim", sim, "mount", mnt])
        run(["cmp", src, os.path.join(mnt, "four.bin")])
        run(["fusermount3", "-u", mnt])
        run([client, "--sim", sim, "ls"])

    # The root shows its newest entry's time, not the start of 1970.
    with Mount(client, sim, mnt):
        times = [os.stat(os.path.join(mnt, n)).st_mtime for n in os.listdir(mnt)]
        assert os.stat(mnt).st_mtime == max(times), (os.stat(mnt).st_mtime, times)


# Holds a file open for writing (argv[1]): each line read is a step, "write" or
# "close", answered with the errno it met (0: none).
HOLDER = """
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
for step in sys.stdin:
    try:
        os.write(fd, b"written") if step.strip() == "write" else os.close(fd)
        print(0, flush=True)
    except OSError as e:
        print(e.errno, flush=True)
"""


class Waiter(threading.Thread):
    """Runs f on a thread of its own: what it raised (errno), or None, and when it ended."""

    def __init__(self, f):
        super().__init__(daemon=True)
        self.f, self.errno, self.ended = f, "still waiting", None
        self.start()

    def run(self):
        try:
            self.f()
            self.errno = None
        except OSError as e:
            self.errno = e.errno
        self.ended = time.monotonic()


def said(log, text, count=1):
    """Waits (at most 10 s) until the mount's log holds text count times; how long it took."""
    begun = time.monotonic()
    while time.monotonic() - begun < 10:
        with open(log) as f:
            if f.read().count(text) >= count:
                return time.monotonic() - begun
        time.sleep(0.05)
    with open(log) as f:
        raise AssertionError("the mount did not say %r %d times:\n%s" % (text, count, f.read()))


def unplug(client, work):
    sim, other, mnt = (os.path.join(work, d) for d in ("sim", "other", "mnt"))
    log = os.path.join(work, "mount.log")
    many = os.path.join(work, "many")
    os.makedirs(many)
    names = sorted("a file with a long name, number %d.txt" % n for n in range(600))
    for name in names:
        write(os.path.join(many, name), b"x")
    kept, big, sent = os.urandom(70000), os.urandom(3 << 20), os.urandom(3 << 20)
    for name, data in (("kept.bin", kept), ("big.bin", big), ("other.bin", b"other"), ("sent", sent)):
        write(os.path.join(work, name), data)
    run([client, "--sim", sim, "put", os.path.join(work, "kept.bin"), os.path.join(work, "big.bin"),
         os.path.join(work, "other.bin"), "/"])
    run([client, "--sim", sim, "put", "-r", many, "/"])
    run([client, "--sim", other, "put", os.path.join(work, "other.bin"), "/"])
    player = open(os.path.join(sim, "unique-id")).read().strip()

    # Every transfer takes 20 ms more than its bytes: a listing of the folder of 600
    # long names takes seconds, a file of 3 MiB in or out longer still. Another
    # player is on the bus the whole time.
    env = dict(os.environ, QMX560_SIM_BUS="1000000:20000")
    os.makedirs(mnt)
    with open(log, "w") as err:
        server = subprocess.Popen([client, "--sim", sim + ":" + other, "--device", player, "mount", "-f", mnt],
                                  stderr=err, env=env)
    try:
        for _ in range(100):
            if os.path.ismount(mnt):
                break
            time.sleep(0.05)
        assert os.path.ismount(mnt), open(log).read()
        plugs = [0]

        def pull(waiters, during):
            """Unplugs the player while waiters wait: each returns EIO soon after."""
            time.sleep(1.5)
            assert all(w.ended is None for w in waiters), during + ": ended before the unplug"
            pulled = time.monotonic()
            run([client, "sim", "unplug", sim])
            for w in waiters:
                w.join(timeout=10)
                assert w.errno == errno.EIO, "%s: %s, not EIO" % (during, w.errno)
                assert w.ended - pulled < 5, "%s: EIO %.1f s after the unplug" % (during, w.ended - pulled)
            said(log, "went away", plugs[0] + 1)

        def plug_back():
            run([client, "sim", "plug", sim])
            plugs[0] += 1
            assert said(log, "is back", plugs[0]) < 5

        # During a listing: the listing and a look-up waiting behind it.
        waiters = [Waiter(lambda: os.listdir(os.path.join(mnt, "many"))),
                   Waiter(lambda: time.sleep(0.3) or os.stat(os.path.join(mnt, "big.bin")))]
        pull(waiters, "a listing")
        expect_refused(lambda: os.listdir(os.path.join(mnt, "many")), errno.EIO, "a listing while unplugged")
        # Another player on the bus is not taken for it.
        time.sleep(3.5)
        expect_refused(lambda: os.listdir(os.path.join(mnt, "many")), errno.EIO, "a listing with another player there")
        plug_back()
        assert sorted(os.listdir(os.path.join(mnt, "many"))) == names

        # During a receive: the reader and an open waiting behind it. A file
        # received whole is read from the cache meanwhile; nothing is written.
        assert read(os.path.join(mnt, "kept.bin")) == kept
        waiters = [Waiter(lambda: read(os.path.join(mnt, "big.bin"))),
                   Waiter(lambda: time.sleep(0.3) or read(os.path.join(mnt, "other.bin")))]
        pull(waiters, "a receive")
        assert read(os.path.join(mnt, "kept.bin")) == kept
        expect_refused(lambda: read(os.path.join(mnt, "big.bin")), errno.EIO, "a read of a file not received")
        expect_refused(lambda: write(os.path.join(mnt, "new.bin"), b"new"), errno.EIO, "a new file while unplugged")
        expect_refused(lambda: os.mkdir(os.path.join(mnt, "made")), errno.EIO, "a mkdir while unplugged")
        plug_back()
        assert read(os.path.join(mnt, "big.bin")) == big

        # During a send: the cp waiting for its close, a mkdir behind it, and a file
        # open for writing whose next write and close are refused. Their bytes are
        # kept until the mount ends, where the mount says. (The file is held by a
        # process of its own: a descriptor of it this process held would be closed,
        # and the file sent, by every program it starts.)
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, os.path.join(mnt, "open.bin")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def held(step):
            holder.stdin.write(step + "\n")
            holder.stdin.flush()
            return int(holder.stdout.readline())

        assert held("write") == 0
        copy = subprocess.Popen(["cp", os.path.join(work, "sent"), os.path.join(mnt, "sent.bin")],
                                stderr=subprocess.PIPE, text=True)

        def copied():
            told = copy.communicate()[1]
            if copy.returncode != 0:
                raise OSError(errno.EIO if "failed to close" in told and "Input/output error" in told else 0, told)

        waiters = [Waiter(copied), Waiter(lambda: time.sleep(1) or os.mkdir(os.path.join(mnt, "made")))]
        pull(waiters, "a send")
        assert held("write") == errno.EIO, "a write while unplugged"
        assert held("close") == errno.EIO, "a close while unplugged"
        holder.stdin.close()
        assert holder.wait(timeout=10) == 0
        said(log, "/open.bin was not sent")
        with open(log) as f:
            text = f.read()
        at = text.index("/sent.bin was not sent")
        line = text[at:text.index("\n", at)]
        assert "?" not in line, "a sentence's line break shown as '?': %s" % line
        stage = text[text.index(" kept in ", at) + 9:text.index(" until the mount ends", at)]
        assert read(stage) == sent, "the bytes of sent.bin are not kept in %s" % stage
        plug_back()
        listed = os.listdir(mnt)
        assert "sent.bin" not in listed and "open.bin" not in listed and "made" not in listed, listed
        write(os.path.join(mnt, "again.bin"), kept)
        assert read(os.path.join(mnt, "again.bin")) == kept
    finally:
        server.send_signal(signal.SIGINT)
        server.wait(timeout=30)
    assert server.returncode == 0, open(log).read()
    assert not os.path.exists(stage), "the kept bytes outlive the mount"
    check_volume(os.path.join(sim, "M.img"), ["kept.bin", "big.bin", "again.bin", "many"])
    listing = run([client, "--sim", sim, "ls"]).stdout.split()
    assert not {"sent.bin", "open.bin", "new.bin", "made"} & set(listing), listing
    assert run([client, "--sim", other, "ls"]).stdout.split() == ["other.bin"]

    # A mount in the background, its player's folder named from the folder it was
    # started in (the mount serves from "/"), sees the unplug and the plug too.
    run([client, "--sim", "other", "mount", mnt], cwd=work)
    try:
        write(os.path.join(mnt, "before.bin"), b"before")
        run([client, "sim", "unplug", other])
        begun = time.monotonic()
        time.sleep(0.2)  # the player looks for its mark at most every 100 ms
        expect_refused(lambda: os.mkdir(os.path.join(mnt, "away")), errno.EIO, "a mkdir while unplugged")
        run([client, "sim", "plug", other])
        while True:
            try:
                os.mkdir(os.path.join(mnt, "back"))
                break
            except OSError as e:
                assert e.errno == errno.EIO and time.monotonic() - begun < 10, e
                time.sleep(0.1)
    finally:
        run(["fusermount3", "-u", mnt], check=False)
        wait_free(other)
    assert sorted(run([client, "--sim", other, "ls"]).stdout.split()) == ["back/", "before.bin", "other.bin"]


GROUPS = {"Basics": basics, "Renames": renames, "Spellings": spellings, "OpenFiles": open_files,
          "Listings": listings, "Ends": ends, "Unplug": unplug}

def run_group(groups, what, tools, default=None):
    """Runs the group of cases argv names (BIN_DIR GROUP) with the client of BIN_DIR
    in a scratch folder, once FUSE and the tools are there (skipped otherwise);
    every mount left in the folder is undone at the end. what names the tests."""
    bindir = sys.argv[1]
    group = sys.argv[2] if len(sys.argv) > 2 else default
    client = os.path.join(bindir, "qmx560")
    if not os.path.exists("/dev/fuse"):
        skip("/dev/fuse is missing")
    if shutil.which("fusermount3") is None:
        skip("fusermount3 is not installed (Debian fuse3)")
    for tool in tools:
        if shutil.which(tool) is None:
            skip(tool + " is not installed")
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        skip("/dev/fuse cannot be opened: %s" % e.strerror)
    work = tempfile.mkdtemp(prefix="qmx560-%s-test-" % what)
    try:
        groups[group](client, work)
        print("%s tests passed: %s" % (what, group))
    finally:
        for name in os.listdir(work):
            if os.path.ismount(os.path.join(work, name)):
                run(["fusermount3", "-u", "-z", os.path.join(work, name)], check=False)
        shutil.rmtree(work, ignore_errors=True)


def main():
    run_group(GROUPS, "mount", ("rsync", "fsck.fat", "mdir"), default="Basics")


if __name__ == "__main__":
    main()
