#!/usr/bin/env python3
# status_test.py - what a mount still owes the player, under real FUSE against the
# simulated player at a paced bus, one group of cases per run (status_test.py
# BIN_DIR GROUP): Progress (the status file and `qmx560 status` while a file is
# staged, while it is sent, with its bytes, and while it is moved into another
# directory; "safe to unplug" after; the status file hidden from listings and
# read-only), Failures (a send cut by the simulated unplug, one refused for want of
# room and one its program interrupted show under "failed", with the bytes kept on
# this computer until the mount ends, which leaves no folder behind; notify-send,
# a fake on PATH, is run with its argv where a session bus is there, but for the
# interrupted send, and not at all where none is). Exits 77 (skipped) with the
# reason where /dev/fuse or fusermount3 cannot be used.
import errno
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mount_test import Mount, check_volume, close_interrupted, expect_refused, run, run_group  # noqa: E402

STATUS, STATUS_JSON = ".qmx560-status", ".qmx560-status-json"

FAKE_NOTIFY_SEND = """#!/usr/bin/env python3
import json, os, sys
with open(os.environ["FAKE_NOTICES"], "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""


# Writes 1234 bytes into the file named and holds it open until told to close it.
WRITER = """import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"x" * 1234)
    f.flush()
    print("written", flush=True)
    sys.stdin.readline()
"""


def read_text(path):
    with open(path) as f:
        return f.read()


def status_json(client, mnt):
    return json.loads(run([client, "status", "--json", mnt]).stdout)


def wait_for(what, probe, seconds=15):
    """Polls probe until it gives something true; returns that."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        got = probe()
        if got:
            return got
        time.sleep(0.05)
    raise AssertionError("waited %d s for %s" % (seconds, what))


def fake_notices(work, bus):
    """The environment of a mount whose notify-send is the fake, which records each
    run's argv in the file returned; bus: whether a session bus is there."""
    fake = os.path.join(work, "fake-bin")
    os.makedirs(fake, exist_ok=True)
    with open(os.path.join(fake, "notify-send"), "w") as f:
        f.write(FAKE_NOTIFY_SEND)
    os.chmod(os.path.join(fake, "notify-send"), 0o755)
    notices = os.path.join(work, "notices-%s" % ("bus" if bus else "none"))
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, exist_ok=True)
    temp = os.path.join(work, "tmp")
    os.makedirs(temp, exist_ok=True)
    env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"], FAKE_NOTICES=notices,
               XDG_RUNTIME_DIR=runtime, QMX560_SIM_BUS="full", TMPDIR=temp)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(runtime, "bus")
    return env, notices


def recorded(notices):
    if not os.path.exists(notices):
        return []
    with open(notices) as f:
        return [json.loads(line) for line in f]


def progress(client, work):
    sim, mnt = os.path.join(work, "sim"), os.path.join(work, "mnt")
    image = os.path.join(sim, "M.img")
    data = os.urandom(3 << 20)  # about 3 s at a full-speed bus's pace
    src = os.path.join(work, "song.bin")
    with open(src, "wb") as f:
        f.write(data)
    with Mount(client, sim, mnt, dict(os.environ, QMX560_SIM_BUS="full")):
        point = os.path.realpath(mnt)
        assert read_text(os.path.join(mnt, STATUS)) == "mount point: %s\nsafe to unplug\n" % point
        # A file written and still open is staged: its name and size, and the
        # player is not safe to unplug until it has gone.
        # (A program of its own holds it: every close of a descriptor of it, also
        # one a child inherited, sends it.)
        writer = subprocess.Popen([sys.executable, "-c", WRITER, os.path.join(mnt, "notes.txt")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert writer.stdout.readline() == "written\n"
        said = read_text(os.path.join(mnt, STATUS))
        assert "staged: /notes.txt: 1234 bytes" in said, said
        assert said.endswith("not safe to unplug: 1 file is staged (written, not sent yet)\n"), said
        assert run([client, "status", mnt]).stdout == said
        got = status_json(client, mnt)
        assert got["staged"] == [{"path": "/notes.txt", "bytes": 1234}] and not got["safe_to_unplug"], got
        writer.communicate("close\n", timeout=30)
        assert writer.returncode == 0
        # While a file is sent, the status (answered while the send runs) shows its
        # bytes going and the time left.
        copy = subprocess.Popen(["cp", src, os.path.join(mnt, "Song.bin")])
        sending = wait_for("bytes of the send", lambda: (lambda s: s if s["sending"] and s["sending"]["bytes_done"] > 0
                                                         else None)(status_json(client, mnt)))["sending"]
        assert sending["path"] == "/Song.bin" and sending["bytes"] == len(data), sending
        assert 0 < sending["bytes_done"] < len(data) and sending["seconds_left"] is not None, sending
        said = run([client, "status", mnt]).stdout
        assert "sending: /Song.bin: " in said and " of %d bytes (" % len(data) in said and " s left" in said, said
        assert said.endswith("not safe to unplug: a file is being sent\n"), said
        assert copy.poll() is None, "the status waited for the send"
        assert copy.wait(timeout=60) == 0
        assert read_text(os.path.join(mnt, STATUS)).endswith("\nsafe to unplug\n")
        got = status_json(client, mnt)
        assert got == {"mount_point": point, "player_away": False, "sending": None, "moving": None, "staged": [],
                       "failed": [], "safe_to_unplug": True}, got

        # A file moved into another directory is copied, read back and compared
        # before the original goes: the move is shown until it has ended.
        os.mkdir(os.path.join(mnt, "Album"))
        move = subprocess.Popen(["mv", os.path.join(mnt, "Song.bin"), os.path.join(mnt, "Album", "Song.bin")])
        said = wait_for("the move", lambda: (lambda s: s if "moving: " in s else None)(
            read_text(os.path.join(mnt, STATUS))))
        assert "moving: /Song.bin -> /Album/Song.bin\n" in said, said
        assert said.endswith("not safe to unplug: a rename is under way\n"), said
        assert move.wait(timeout=60) == 0
        assert status_json(client, mnt)["moving"] is None and read_text(os.path.join(mnt, STATUS)).endswith(
            "\nsafe to unplug\n")

        # Every mount of this user is shown without a mount point (others' too,
        # so only this one is looked for).
        listed = run([client, "status", "--json"], check=False)
        assert any(m["mount_point"] == point for m in json.loads(listed.stdout)), listed.stdout
        assert "mount point: %s\nsafe to unplug\n" % point in run([client, "status"], check=False).stdout

        # The status file is in no listing, and is read-only: it is not written,
        # truncated, removed, renamed, replaced or dated, and no directory takes its name.
        status = os.path.join(mnt, STATUS)
        assert STATUS not in os.listdir(mnt) and STATUS not in run(["ls", "-a", mnt]).stdout.split()
        assert os.path.isfile(status) and os.stat(status).st_mode & 0o222 == 0
        for what, f, err in (
                ("a write", lambda: open(status, "w").close(), errno.EACCES),
                ("an append", lambda: open(status, "a").close(), errno.EACCES),
                ("a truncate", lambda: os.truncate(status, 0), errno.EACCES),
                ("an unlink", lambda: os.unlink(status), errno.EACCES),
                ("a rename of it", lambda: os.rename(status, os.path.join(mnt, "x")), errno.EACCES),
                ("a rename over it", lambda: os.rename(os.path.join(mnt, "notes.txt"), status), errno.EACCES),
                ("a time set", lambda: os.utime(status, (0, 0)), errno.EACCES),
                ("a mkdir", lambda: os.mkdir(os.path.join(mnt, STATUS_JSON)), errno.EEXIST)):
            expect_refused(f, err, what)
        assert sorted(os.listdir(mnt)) == ["Album", "notes.txt"]
        # A folder that is no qmx560 mount is said to be none.
        p = run([client, "status", work], check=False)
        assert p.returncode == 1 and "not a qmx560 mount" in p.stderr, p.stderr
    # The player never held a file of either name.
    check_volume(image, ["Song", "notes"])
    listing = run(["mdir", "-/", "-i", image, "::"]).stdout
    assert "qmx560" not in listing, listing


def failures(client, work):
    sim, mnt = os.path.join(work, "sim"), os.path.join(work, "mnt")
    image = os.path.join(sim, "M.img")
    data = os.urandom(4 << 20)
    src = os.path.join(work, "song.bin")
    with open(src, "wb") as f:
        f.write(data)
    run([client, "--sim", sim, "ls"])

    # No session bus: notify-send is not run, whatever fails.
    env, notices = fake_notices(work, bus=False)
    with Mount(client, sim, mnt, env):
        free = os.statvfs(mnt).f_bavail * os.statvfs(mnt).f_frsize
        with open(os.path.join(mnt, "huge.bin"), "wb") as f:
            f.truncate(free + (1 << 20))
            try:
                f.close()
                raise AssertionError("a file larger than the free space was sent")
            except OSError as e:
                assert e.errno == errno.ENOSPC, e
        failed = status_json(client, mnt)["failed"]
        assert [f["path"] for f in failed] == ["/huge.bin"], failed
        assert failed[0]["reason"] == "it does not fit the player's free space (nothing was sent)", failed
        assert os.path.getsize(failed[0]["kept_in"]) == free + (1 << 20)
        time.sleep(0.5)
    assert recorded(notices) == []
    wait_for("the bytes kept to go with the mount", lambda: not os.path.exists(failed[0]["kept_in"]))

    # A session bus: a send the player was unplugged in is told once, with the
    # sentence and where its bytes are kept, as is the one that does not fit.
    env, notices = fake_notices(work, bus=True)
    with Mount(client, sim, mnt, env):
        # A send its program interrupted is in the status, and no news to announce.
        assert close_interrupted(os.path.join(mnt, "stopped.bin"), data) == errno.EINTR
        failed = status_json(client, mnt)["failed"]
        assert [(f["path"], f["reason"]) for f in failed] == [
            ("/stopped.bin", "its program was interrupted while it was sent, so the send stopped (the player keeps"
                             " its old file, or none)")], failed
        time.sleep(0.5)
        assert recorded(notices) == []
        copy = subprocess.Popen(["cp", src, os.path.join(mnt, "cut.bin")], stderr=subprocess.PIPE, text=True)
        wait_for("bytes of the send", lambda: (lambda s: s["sending"] and s["sending"]["bytes_done"] > 0)(
            status_json(client, mnt)))
        run([client, "sim", "unplug", sim])
        try:
            assert copy.wait(timeout=30) != 0
            assert "Input/output error" in copy.stderr.read()
            said = read_text(os.path.join(mnt, STATUS))
            lines = said.splitlines()
            failed = [l for l in lines if l.startswith("failed: /cut.bin: ")]
            assert len(failed) == 1 and "the USB transfer failed" in failed[0], said
            assert lines[-1] == "safe to unplug", said
            # the player's going away is said, until it is back
            assert lines[1].startswith("player: away (unplugged)"), said
            assert status_json(client, mnt)["player_away"] is True
            kept = [f["kept_in"] for f in status_json(client, mnt)["failed"] if f["path"] == "/cut.bin"][0]
            assert failed[0].endswith("; its bytes are kept in %s until the mount ends" % kept), failed
            with open(kept, "rb") as f:
                assert f.read() == data
            argv = wait_for("the notice", lambda: recorded(notices))
            assert len(argv) == 1, argv
            assert argv[0][:5] == ["--app-name=qmx560", "--urgency=critical", "--", "Not sent to the player",
                                   argv[0][4]] and len(argv[0]) == 5, argv
            body = argv[0][4]
            assert body.startswith("/cut.bin was not sent: ") and "the USB transfer failed" in body, body
            assert body.endswith("its bytes are kept in %s until the mount ends" % kept), body
        finally:
            run([client, "sim", "plug", sim])
        wait_for("the player to be back", lambda: status_json(client, mnt)["player_away"] is False)
        assert "player: away" not in read_text(os.path.join(mnt, STATUS))
    wait_for("the bytes kept to go with the mount", lambda: not os.path.exists(kept))
    # The mount's temporary folder goes whole: the stages', and the bytes kept.
    wait_for("the mount's temporary folder to go", lambda: os.listdir(env["TMPDIR"]) == [])
    fsck = run(["fsck.fat", "-n", image], check=False)
    assert fsck.returncode == 0, fsck.stdout + fsck.stderr


GROUPS = {"Progress": progress, "Failures": failures}


def main():
    run_group(GROUPS, "status", ("fsck.fat", "mdir"))


if __name__ == "__main__":
    main()
