#!/usr/bin/env python3
"""players_test.py - the qmx560 client with several simulated players: detect lists
them all, --device (or QMX560_DEVICE) picks one, a command that changes something
never guesses; a player in use names the program (and the mount point) that holds
it; a simulated player pulled out with `qmx560 sim unplug` ends what runs at once
and comes back under the same id after `sim plug`.

    players_test.py BIN_DIR [unittest arguments, e.g. a test class name]
"""
import json
import os
import shutil
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test  # noqa: E402
from cli_test import qmx560_path  # noqa: E402


class Players(cli_test.Player):
    """Two fresh simulated players, a and b (both named to every command unless
    a test names others), and a scratch folder."""

    def setUp(self):
        super().setUp()
        self.a = os.path.join(self.work, "a")
        self.b = os.path.join(self.work, "b")
        self.sim = self.a + ":" + self.b
        for name in ("QMX560_SIM_BUS", "QMX560_DEVICE"):
            self.env.pop(name, None)
        self.song = self.local("song.mp3", os.urandom(4000))

    def run_cli(self, *args, sim=None, env=None, check=None):
        if sim is None:
            return super().run_cli(*args, env=env, check=check)
        return super().run_cli("--sim", sim, *args, sim=False, env=env, check=check)

    def kept_id(self, folder):
        with open(os.path.join(folder, "unique-id")) as f:
            return int(f.read())

    def names(self, device, sim=None):
        out = self.run_cli("--device", str(device), "ls", "--json", sim=sim, check=0).stdout
        return sorted(e["name"] for e in json.loads(out)["entries"])


class TestSeveralPlayers(Players):
    def test_detect_lists_every_player_and_device_picks_one(self):
        self.run_cli("detect", check=0)  # makes both
        ida, idb = self.kept_id(self.a), self.kept_id(self.b)
        self.assertNotEqual(ida, idb)
        out = self.run_cli("detect", check=0).stdout
        self.assertEqual([int(n) for n in re.findall(r"unique id: +(\d+)", out)], [ida, idb])
        self.assertIn("instance id:       USB\\VID_11BB&PID_9003\\SIM%d\n" % idb, out)
        self.assertEqual(out.count("in use:            no\n"), 2)
        info = json.loads(self.run_cli("detect", "--json", check=0).stdout)
        self.assertEqual([(p["unique_id"], p["simulated"]) for p in info["players"]], [(ida, self.a), (idb, self.b)])
        # One player's own: by its unique id, its instance id in any case, or the environment.
        self.assertEqual(re.findall(r"unique id: +(\d+)", self.run_cli("--device", str(idb), "detect", check=0).stdout),
                         [str(idb)])
        self.run_cli("--device", str(idb), "put", self.song, check=0)
        self.assertEqual(self.names(idb), ["song.mp3"])
        self.assertEqual(self.names(ida), [])
        self.run_cli("--device", "usb\\vid_11bb&pid_9003\\sim%d" % ida, "mkdir", "Music", check=0)
        env = dict(self.env, QMX560_DEVICE=str(ida))
        self.run_cli("put", self.song, "/Music", env=env, check=0)
        self.assertEqual(self.names(ida), ["Music"])
        self.assertEqual(self.names(idb), ["song.mp3"])
        # The order of the folders does not change their ids.
        self.assertEqual(self.names(ida, sim=self.b + ":" + self.a), ["Music"])

    def test_a_change_without_device_asks_which_and_a_read_takes_the_first(self):
        self.run_cli("detect", check=0)
        ida, idb = self.kept_id(self.a), self.kept_id(self.b)
        for args in (["put", self.song], ["mkdir", "x"], ["rm", "song.mp3"], ["format", "--yes"]):
            proc = self.run_cli(*args, check=2)
            self.assertIn("2 players are attached:\n  %d (%s)\n  %d (%s)\n" % (ida, self.a, idb, self.b), proc.stderr)
            self.assertIn("choose one with --device ID", proc.stderr)
        self.assertEqual(self.names(ida), [])
        self.assertEqual(self.names(idb), [])
        self.run_cli("--device", str(ida), "put", self.song, check=0)
        proc = self.run_cli("ls", check=0)
        self.assertEqual(proc.stdout, "song.mp3\n")
        self.assertIn("2 players are attached: using %d (%s)" % (ida, self.a), proc.stderr)
        # A name that is no player's, and the players there are.
        proc = self.run_cli("--device", "4242", "ls", check=2)
        self.assertIn("--device 4242: no such player (attached: %d (%s), %d (%s))" % (ida, self.a, idb, self.b),
                      proc.stderr)
        # Completion asks the chosen player, or the first (the bash function passes --device on).
        env = dict(self.env, QMX560_SIM=self.a + ":" + self.b)
        self.run_cli("--device", str(idb), "mkdir", "Bee", check=0)
        for device, names in ((["--device", str(idb)], "Bee/\n"), ([], "song.mp3\n"),
                              (["--sim", env["QMX560_SIM"]], "song.mp3\n")):
            proc = subprocess.run([qmx560_path()] + device + ["__complete", "path", ""], capture_output=True,
                                  text=True, env=env, cwd=self.work, timeout=60)
            self.assertEqual((proc.returncode, proc.stdout), (0, names), proc.stderr)
        # A folder of the list that holds no player yet is not made one by completing.
        proc = subprocess.run([qmx560_path(), "--sim", self.a + ":" + os.path.join(self.work, "none"), "__complete",
                               "path", ""], capture_output=True, text=True, env=env, cwd=self.work, timeout=60)
        self.assertEqual((proc.returncode, proc.stdout), (1, ""), proc.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "none")))
        bash = subprocess.run(["bash", "-c", 'source "$1"; COMP_WORDS=(qmx560 --device %d ls ""); COMP_CWORD=4; '
                               '_qmx560; printf "%%s\\n" "${COMPREPLY[@]}"' % idb, "-",
                               os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                            "packaging", "completion", "qmx560.bash")],
                              capture_output=True, text=True, env=dict(env, PATH=cli_test.BIN + ":" + env["PATH"]),
                              cwd=self.work, timeout=60)
        self.assertEqual(bash.stdout, "Bee/\n", bash.stderr)
        # One folder alone is used as before, without a word.
        proc = self.run_cli("put", "--force", self.song, sim=self.b, check=0)
        self.assertNotIn("players", proc.stderr)


class TestWhoHoldsIt(Players):
    def holder_pid(self, text):
        m = re.search(r"qmx560 mount \(pid (\d+)\)", text)
        self.assertIsNotNone(m, text)
        return int(m.group(1))

    def test_a_mounted_player_names_the_mount_and_its_mount_point(self):
        if not os.path.exists("/dev/fuse") or shutil.which("fusermount3") is None:
            self.skipTest("FUSE is not usable here")
        mnt = os.path.join(self.work, "mnt")
        os.mkdir(mnt)
        self.run_cli("mount", mnt, sim=self.a, check=0)
        try:
            proc = self.run_cli("ls", sim=self.a, check=2)
            pid = self.holder_pid(proc.stderr)
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                self.assertIn(b"mount", f.read().split(b"\0"))  # the mount in the background, not its parent
            self.assertIn("the player is in use by qmx560 mount (pid %d) at %s: unmount it with `fusermount3 -u %s`"
                          % (pid, mnt, mnt), proc.stderr)
            out = self.run_cli("detect", check=0).stdout
            self.assertIn("in use:            by qmx560 mount (pid %d) at %s\n" % (pid, mnt), out)
            info = json.loads(self.run_cli("detect", "--json", check=0).stdout)
            held = [p for p in info["players"] if p["in_use"]]
            self.assertEqual([(p["simulated"], p["holder"]) for p in held],
                             [(self.a, {"pid": pid, "program": "qmx560 mount", "mount_point": mnt})])
            # The other player is not changed in its place.
            proc = self.run_cli("put", self.song, check=2)
            self.assertIn(": in use by qmx560 mount (pid %d) at %s" % (pid, mnt), proc.stderr)
        finally:
            subprocess.run(["fusermount3", "-u", mnt])
        for _ in range(100):
            if self.run_cli("ls", sim=self.a).returncode == 0:
                break
            time.sleep(0.05)
        self.run_cli("ls", sim=self.a, check=0)
        self.assertFalse(os.path.exists(os.path.join(self.a, "in-use")))


class TestUnplug(Players):
    def test_an_unplugged_player_ends_what_runs_and_comes_back_under_its_id(self):
        big = os.path.join(self.work, "big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(8 << 20))
        self.run_cli("put", big, sim=self.a, check=0)
        ida = self.kept_id(self.a)
        # At a full-speed player's pace the get would take 8 s.
        env = dict(self.env, QMX560_SIM_BUS="full")
        get = subprocess.Popen([qmx560_path(), "--sim", self.a, "get", "big.bin", os.path.join(self.work, "out.bin")],
                               env=env, cwd=self.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.0)
        self.assertIsNone(get.poll(), "the get is still running")
        proc = subprocess.run([qmx560_path(), "sim", "unplug", self.a], capture_output=True, text=True, env=self.env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        pulled = time.monotonic()
        _, err = get.communicate(timeout=30)
        self.assertLess(time.monotonic() - pulled, 2.0)
        self.assertEqual(get.returncode, 4, err)
        self.assertFalse(os.path.exists(os.path.join(self.work, "out.bin")))
        proc = self.run_cli("ls", sim=self.a, check=2)
        self.assertIn("the simulated player in %s is unplugged: `qmx560 sim plug %s` plugs it back in"
                      % (self.a, self.a), proc.stderr)
        self.assertIn("in use:            unplugged\n", self.run_cli("detect", sim=self.a, check=0).stdout)
        proc = subprocess.run([qmx560_path(), "sim", "plug", self.a], capture_output=True, text=True, env=self.env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = self.run_cli("detect", sim=self.a, check=0).stdout
        self.assertRegex(out, r"unique id: +%d\n" % ida)
        self.assertEqual(self.run_cli("ls", sim=self.a, check=0).stdout, "big.bin\n")
        proc = subprocess.run([qmx560_path(), "sim", "unplug", os.path.join(self.work, "none")], capture_output=True,
                              text=True, env=self.env)
        self.assertEqual(proc.returncode, 2)


if __name__ == "__main__":
    cli_test.BIN = sys.argv.pop(1)
    unittest.main()
