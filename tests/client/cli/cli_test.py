#!/usr/bin/env python3
"""cli_test.py - the qmx560 client end to end against the simulated player: every
subcommand's main path, name resolution (long and short names, clashes), --json
read back, Ctrl-C during put and get, the exit codes, and the two examples.

    cli_test.py BIN_DIR [unittest arguments, e.g. a test class name]
"""
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from fat_image import root_directory, set_root_entry_size  # noqa: E402

BIN = None


def qmx560_path():
    return os.path.join(BIN, "qmx560")


class Player(unittest.TestCase):
    """A fresh simulated player and a scratch folder for each test."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="qmx560-cli-")
        self.sim = os.path.join(self.work, "player")
        self.env = dict(os.environ)
        self.env.pop("QMX560_SIM", None)
        self.env.pop("QMX560_SIM_FIRMWARE", None)
        self.env["XDG_STATE_HOME"] = os.path.join(self.work, "state")  # where `cd` is remembered

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_cli(self, *args, sim=True, check=None, env=None):
        cmd = [qmx560_path()] + (["--sim", self.sim] if sim else []) + list(args)
        proc = subprocess.run(cmd, capture_output=True, text=True, env=env or self.env, cwd=self.work, timeout=120)
        if check is not None:
            self.assertEqual(proc.returncode, check,
                             "%s\nstdout: %s\nstderr: %s" % (" ".join(args), proc.stdout, proc.stderr))
        return proc

    def ok(self, *args):
        return self.run_cli(*args, check=0)

    def local(self, name, data):
        path = os.path.join(self.work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def listing(self, path=None, *options):
        args = list(options) + ["ls", "--json"] + ([path] if path else [])
        return json.loads(self.ok(*args).stdout)

    def names(self, path=None):
        return sorted(e["name"] for e in self.listing(path)["entries"])


class TestHelpAndExitCodes(Player):
    def test_help_documents_every_subcommand_and_exit_code(self):
        out = self.ok("--help").stdout
        for word in ["detect", "ls", "df", "put", "get", "rm", "mv", "mkdir", "rmdir", "cd", "pwd", "format",
                     "firmware", "hex2bin", "font", "raw", "--sim", "--target", "--firmware", "--timeout", "--id"]:
            self.assertIn(word, out)
        for code in ["0", "1", "2", "3", "4", "5", "6", "130"]:
            self.assertRegex(out, r"\n  %s +\S" % code)
        self.assertIn("--verbose", out)
        for args, words in ((["format"], ["--yes", "--low"]), (["firmware", "upgrade"], ["--yes", "--boot"]),
                            (["hex2bin"], ["--lenient"]), (["df"], ["--bytes", "--json"]), (["detect"], ["--json"])):
            sub_help = self.ok(*args, "--help").stdout
            for word in words:
                self.assertIn(word, sub_help, args)
        # --target shows its values once, without the parser's own list behind them
        self.assertRegex(out, r"\n  --target M\|S\|U +Storage target")
        self.assertNotIn("{M,S,U}", out)
        put_help = self.ok("put", "--help").stdout
        self.assertIn("--force", put_help)
        self.assertIn("-r", put_help)

    def test_the_command_is_found_past_the_global_options(self):
        # A run sets up its own command alone: the global options before it, with their
        # values, are read as the parser reads them, here a player's folder named "put".
        def run(*args):
            return subprocess.run([qmx560_path()] + list(args), capture_output=True, text=True, env=self.env,
                                  cwd=self.work, timeout=120)
        self.local("a.txt", b"a")
        self.assertEqual(run("--sim", "put", "-q", "put", "a.txt").returncode, 0)
        for args in (["--sim", "put", "ls"], ["--sim=put", "-qv", "ls", "/"], ["-q", "--target", "M", "--sim", "put", "ls"],
                     ["ls", "--sim", "put"], ["--target=M", "--sim", "put", "ls"]):
            proc = run(*args)
            self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, "a.txt\n", ""), args)
        # what the parser refuses before a command is refused as before, with every command known
        for args in (["--bogus", "--sim", "put", "ls"], ["--sim", "put", "--", "ls"], ["--sim", "put", "nonsense"]):
            proc = run(*args)
            self.assertEqual(proc.returncode, 1, args)
            self.assertIn("--help", proc.stderr, args)
        self.assertIn("pwd", run("--sim", "put", "__complete", "words").stdout.split())

    def test_exit_codes(self):
        # usage errors
        self.assertEqual(self.run_cli("nonsense").returncode, 1)
        self.assertEqual(self.run_cli("--target", "X", "ls").returncode, 1)
        self.assertEqual(self.run_cli("mv", "only-one").returncode, 1)
        # no player: no simulation and no USB player on a test machine
        proc = self.run_cli("ls", sim=False)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertIn("qmx560:", proc.stderr)
        self.assertEqual(self.run_cli("detect", sim=False).returncode, 2)
        # a host whose libusb cannot be loaded answers as one without a player
        broken = os.path.join(self.work, "broken-libs")
        os.mkdir(broken)
        with open(os.path.join(broken, "libusb-1.0.so.0"), "wb") as f:
            f.write(b"not a library")
        for args in (["ls"], ["detect"]):
            want = self.run_cli(*args, sim=False)
            got = self.run_cli(*args, sim=False, env=dict(self.env, LD_LIBRARY_PATH=broken))
            self.assertEqual((got.returncode, got.stdout, got.stderr), (want.returncode, want.stdout, want.stderr))
        # a missing local file: the system's text
        proc = self.run_cli("put", os.path.join(self.work, "missing.mp3"))
        self.assertEqual(proc.returncode, 5)
        self.assertIn("No such file or directory", proc.stderr)
        # no such name on the player
        proc = self.run_cli("get", "nothing-here.txt")
        self.assertEqual(proc.returncode, 6)
        self.assertIn("nothing-here.txt", proc.stderr)

    def test_words_of_reports_and_refusals(self):
        # get into "DIR/" names DIR/NAME; an over-long name is the user's, with the limit
        self.ok("put", self.local("song.txt", b"s"))
        # one operand that fails: its sentence alone, no summary of a batch of one
        proc = self.run_cli("get", "missing.txt")
        self.assertEqual((proc.returncode, proc.stderr),
                         (6, "qmx560: missing.txt: no such file or directory on the player\n"))
        os.mkdir(os.path.join(self.work, "build"))
        self.assertEqual(self.ok("get", "song.txt", "build/").stdout, "get song.txt -> build/song.txt\n")
        long_name = "n" * 300 + ".txt"
        for args in (["put", self.local("song.txt", b"s"), "/" + long_name], ["mkdir", long_name]):
            proc = self.run_cli(*args)
            self.assertEqual(proc.returncode, 1, proc.stderr)
            self.assertIn('"%s": a name on the player is at most 255 bytes long (this one is %d)'
                          % (args[-1].lstrip("/"), len(args[-1].lstrip("/"))), proc.stderr)
            self.assertNotIn("/tmp", proc.stderr)

    def test_refusals_are_sentences_and_v_names_the_codes(self):
        self.ok("mkdir", "Full")
        self.ok("put", self.local("a.txt", b"a"), "Full/")
        proc = self.run_cli("rmdir", "Full")  # not empty
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertEqual(proc.stderr, "qmx560: rmdir Full: the directory is not empty (remove what it holds first)\n")
        proc = self.run_cli("-v", "rmdir", "Full")
        self.assertIn("library error 5 (QMX560USB_ERR_INTERNAL), player code 24 (QMX560INT_ERR_NOT_PERMITTED)",
                      proc.stderr)
        proc = self.run_cli("--firmware", "1.3", "mkdir", "Old")  # firmware too old for directories
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertEqual(proc.stderr,
                         "qmx560: mkdir Old: firmware 1.30 cannot make directories (1.43 or later can)\n")
        proc = self.run_cli("font", "info")
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertEqual(proc.stderr, "qmx560: font info: the player has no font\n")
        # No constant names, no "(null)", no window texts of the library, in any of them.
        for args in (["rmdir", "Full"], ["--firmware", "1.3", "mkdir", "Old"], ["font", "info"], ["rm", "gone"],
                     ["get", "gone"], ["--firmware", "1.1", "format", "--low", "--yes"]):
            err = self.run_cli(*args).stderr
            for word in ("QMX560", "ERR_", "(null)", "Downloading", "Uploading"):
                self.assertNotIn(word, err, args)

class TestDetectAndInfo(Player):
    def test_detect(self):
        out = self.ok("detect").stdout
        self.assertIn("11bb:9003", out)
        with open(os.path.join(self.sim, "unique-id")) as f:
            kept = int(f.read())  # the folder keeps the id it was given at its first attach
        self.assertRegex(out, r"unique id: +%d\n" % kept)
        self.assertIn("instance id:       USB\\VID_11BB&PID_9003\\SIM%d\n" % kept, out)
        self.assertIn("in use:            no\n", out)
        self.assertIn("MORVENDAL QMX560 FILE SYSTEM", out)
        self.assertIn("1.43 (0x14300)", out)
        out = self.ok("--firmware", "1.3", "detect").stdout
        self.assertIn("expected version:  1.3 (0x13000)", out)

    def test_detect_json(self):
        info = json.loads(self.ok("detect", "--json").stdout)
        with open(os.path.join(self.sim, "unique-id")) as f:
            kept = int(f.read())
        self.assertEqual((info["vendor"], info["product"], info["unique_id"]), ("11bb", "9003", kept))
        self.assertEqual([p["unique_id"] for p in info["players"]], [kept])
        self.assertEqual((info["firmware_version"], info["firmware_number"]), ("1.43", 0x14300))
        self.assertIn("MORVENDAL QMX560 FILE SYSTEM", info["firmware_text"])
        self.assertIsNone(info["expected_version"])
        self.assertEqual(info["simulated"], self.sim)
        info = json.loads(self.ok("--firmware", "1.3", "detect", "--json").stdout)
        self.assertEqual(info["expected_version"], "1.3")

    def test_df_size_used_and_free(self):
        empty = json.loads(self.ok("df", "--json").stdout)
        self.assertEqual(empty["size"], 64 * 1024 * 1024)  # the simulated player's M.img
        self.assertEqual(empty["used"] + empty["free"], empty["size"])
        self.ok("put", self.local("big.bin", os.urandom(3 * 1024 * 1024)))
        full = json.loads(self.ok("df", "--json").stdout)
        self.assertGreaterEqual(full["used"] - empty["used"], 3 * 1024 * 1024)
        lines = self.ok("df").stdout.splitlines()
        self.assertEqual(lines[0].split(), ["target", "size", "used", "free", "use%"])
        self.assertEqual(lines[1].split()[:2], ["M", "64M"])
        self.assertEqual(self.ok("df", "--bytes").stdout.splitlines()[1].split(),
                         ["M", str(full["size"]), str(full["used"]), str(full["free"]), "%d%%" % full["use_percent"]])
        card = json.loads(self.ok("--target", "S", "df", "--json").stdout)
        self.assertEqual(card["size"], 256 * 1024 * 1024)
        proc = self.run_cli("--firmware", "1.3", "df")
        self.assertEqual(proc.returncode, 3)
        self.assertEqual(proc.stderr, "qmx560: df: firmware 1.30 does not tell the medium's size (1.42 or later does)\n")
        # A medium without a file system: the player's refusal in words, and format mends it.
        with open(os.path.join(self.sim, "M.img"), "r+b") as f:
            f.write(bytes(512))
        proc = self.run_cli("df")
        self.assertEqual((proc.returncode, proc.stderr),
                         (3, "qmx560: df: the medium is not formatted (qmx560 format makes it usable)\n"))
        self.ok("format", "--yes")
        self.assertEqual(json.loads(self.ok("df", "--json").stdout)["size"], 64 * 1024 * 1024)

    def test_info_counts_the_listing(self):
        self.ok("put", self.local("one.bin", b"1" * 1000), self.local("two.bin", b"2" * 24), "/")
        out = self.ok("info").stdout
        self.assertRegex(out, r"files listed: +2 \(1024 bytes\)")
        self.assertIn("medium information:", out)
        # The header's further values say what they are: the simulated player's 64 MiB.
        self.assertRegex(out, r"further values: +64 \d+ \(the two values the player adds to a listing's header")


def run_on_pty(argv, env, cwd, react=None, stdin_on_pty=True, stdout_on_pty=True, columns=None, timeout=60):
    """Runs argv with standard error (and, unless told otherwise, input and output) on a
    pseudo-terminal, `columns` wide when given. `react(seen, proc, master)` is called with
    everything the terminal got so far each time more arrives or a moment passes; it
    returns True once it has done its part and is not called again. Returns the exit code,
    what the terminal got and whether `react` did its part."""
    master, slave = pty.openpty()
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen(argv, stdin=slave if stdin_on_pty else subprocess.DEVNULL,
                            stdout=slave if stdout_on_pty else subprocess.PIPE, stderr=slave, env=env, cwd=cwd)
    os.close(slave)
    seen = b""
    done = react is None
    deadline = time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        if not done:
            done = react(seen, proc, master)
        if proc.poll() is not None and not ready:
            break
    proc.wait(timeout=timeout)
    os.close(master)
    return proc.returncode, seen.decode(errors="replace"), done


def run_on_terminal(args, answer, env, cwd):
    """Runs the client on a pseudo-terminal, answers its question with `answer`
    once it is asked, and returns the exit code and everything the terminal got."""
    def answer_question(seen, proc, master):
        if b"[y/N] " not in seen:
            return False
        os.write(master, answer.encode() + b"\n")
        return True

    code, seen, _ = run_on_pty([qmx560_path()] + args, env, cwd, answer_question)
    return code, seen


class TestDangerousCommandsAsk(Player):
    def test_format_asks_on_a_terminal_and_refuses_without_one(self):
        self.ok("put", self.local("keep.txt", b"precious"))
        args = ["--sim", self.sim, "format"]
        code, seen = run_on_terminal(args, "n", self.env, self.work)
        self.assertEqual(code, 1, seen)
        self.assertRegex(seen, r"format M: every file on M \(64M, \S+ of it used\) is lost")
        self.assertIn("Go ahead with format? [y/N] ", seen)
        self.assertIn("cancelled, nothing was changed", seen)
        self.assertEqual(self.names(), ["keep.txt"])
        # Without a terminal and without --yes: a usage error saying why, and nothing done.
        proc = self.run_cli("format")
        self.assertEqual(proc.returncode, 1)
        self.assertIn("standard input is not a terminal", proc.stderr)
        self.assertIn("--yes", proc.stderr)
        self.assertEqual(self.names(), ["keep.txt"])
        code, seen = run_on_terminal(args + ["--low"], "yes", self.env, self.work)
        self.assertEqual(code, 0, seen)
        self.assertEqual(self.names(), [])
        # Where the firmware cannot tell the size, the question says so.
        code, seen = run_on_terminal(["--sim", self.sim, "--firmware", "1.3", "format"], "", self.env, self.work)
        self.assertEqual(code, 1, seen)
        self.assertIn("its size is not known: firmware 1.30 does not tell the medium's size", seen)

    def test_font_erase_and_a_put_over_a_font_ask(self):
        first, second = self.local("First.fnt", os.urandom(3000)), self.local("Second.fnt", os.urandom(5000))
        self.ok("font", "put", first)  # no font yet: nothing to lose, nothing asked
        for args in (["font", "put", second], ["font", "erase"]):
            proc = self.run_cli(*args)
            self.assertEqual(proc.returncode, 1, args)
            self.assertIn("standard input is not a terminal", proc.stderr)
            self.assertIn("font size: 3000 bytes", self.ok("font", "info").stdout)
            code, seen = run_on_terminal(["--sim", self.sim] + args, "n", self.env, self.work)
            self.assertEqual(code, 1, seen)
            self.assertIn("the player's font First.fnt (3000 bytes) is", seen)
            self.assertIn("Go ahead with %s? [y/N] " % " ".join(args[:2]), seen)
            self.assertIn("font size: 3000 bytes", self.ok("font", "info").stdout)
        code, seen = run_on_terminal(["--sim", self.sim, "font", "put", second], "y", self.env, self.work)
        self.assertEqual(code, 0, seen)
        self.assertIn("font size: 5000 bytes", self.ok("font", "info").stdout)
        self.ok("font", "erase", "-y")
        self.assertEqual(self.run_cli("font", "info").returncode, 3)

    def test_target_u_is_the_font_and_says_so(self):
        for args in (["df"], ["ls"], ["info"], ["put", self.local("a.txt", b"a")], ["mkdir", "X"], ["format", "--yes"]):
            proc = self.run_cli("--target", "U", *args)
            self.assertEqual(proc.returncode, 1, (args, proc.stderr))
            self.assertEqual(proc.stderr, "qmx560: %s: --target U is the player's font, which only the font commands"
                             " use (font put, get, info, erase); give M (the internal flash) or S (the card)\n"
                             % args[0])
        self.assertEqual(self.names(), [])
        # The font commands and the firmware's take it, as they take any target.
        self.ok("--target", "U", "font", "put", self.local("f.fnt", b"f" * 600))
        self.assertIn("font size: 600 bytes", self.ok("--target", "u", "font", "info").stdout)
        self.ok("--target", "U", "detect")

    def test_firmware_upgrade_shows_size_range_and_crc_before_it_asks(self):
        image = os.urandom(1000)
        path = self.local("codec.bin", image)
        code, seen = run_on_terminal(["--sim", self.sim, "firmware", "upgrade", "--codec", path], "n", self.env,
                                     self.work)
        self.assertEqual(code, 1, seen)
        self.assertIn("as codec firmware: 1000 bytes (2 blocks of 512), addresses 0x00000000-0x000003E7, "
                      "CRC-32 %08X" % zlib.crc32(image), seen)
        self.assertNotIn("upgraded", seen)
        proc = self.run_cli("firmware", "upgrade", "--codec", path)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("--yes", proc.stderr)
        code, seen = run_on_terminal(["--sim", self.sim, "firmware", "upgrade", "--codec", path], "y", self.env,
                                     self.work)
        self.assertEqual(code, 0, seen)
        self.assertIn("codec firmware upgraded from " + path, seen)


def hex_record(addr, kind, data):
    body = bytes([len(data), addr >> 8, addr & 0xFF, kind]) + data
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"


class TestFirmwareImagesChecked(Player):
    GOOD = hex_record(0, 0, b"\x01\x02\x03\x04") + hex_record(0x10, 0, b"\xAA\xBB")
    END = hex_record(0, 1, b"")

    def player_files(self):
        return sorted(os.listdir(self.sim)) if os.path.isdir(self.sim) else []

    def test_a_damaged_hex_file_is_refused_with_its_line_and_nothing_is_sent(self):
        self.ok("ls")
        before = self.player_files()
        bad_sum = hex_record(0x20, 0, b"\x11\x22")[:-3] + "00\n"
        cases = [
            (self.GOOD + bad_sum + self.END, "line 3: the checksum is 0x00, the record's bytes call for 0xAB"),
            (self.GOOD, "line 3: the end record is missing"),
            (self.GOOD + hex_record(0x12, 0, b"\x01") + hex_record(0x11, 0, b"\x01\x02") + self.END,
             "the data at 0x00000011 overlaps the data at 0x00000010"),
            (self.GOOD + ":02003000ZZ11AB\n" + self.END, "line 3: column 10 is not a hexadecimal digit"),
            (self.GOOD + hex_record(0x30, 0, b"\x01\x02")[:-5] + "\n" + self.END, "line 3: the record says 2 data bytes"),
            (self.GOOD + "\n" + self.END, "line 3: an empty line before the end record"),
            (self.GOOD + hex_record(0, 2, b"\x10") + self.END,
             "line 3: an extended segment address record must hold two bytes at address 0000"),
            (self.GOOD + hex_record(0, 2, b"\x10\x00") + hex_record(0xFFF8, 0, bytes(16)) + self.END,
             "line 4: the data runs past the end of its 64 KiB segment"),
            (self.GOOD + hex_record(0x20, 0, b"\x11")[:-3] + "BG\n" + self.END,
             'line 3: the checksum "BG" is not two hexadecimal digits'),
            (self.GOOD + hex_record(0x20, 0, b"\x11")[:-2] + "\n" + self.END,
             'line 3: the checksum "C" is one digit where two belong'),
            (self.GOOD + self.END + hex_record(0x40, 0, b"\x01"), "line 4: a record after the end record"),
            ("junk\n" + self.GOOD + self.END, "line 1: the line does not start with ':'"),
        ]
        for text, fault in cases:
            path = os.path.join(self.work, "damaged.hex")
            with open(path, "w") as f:
                f.write(text)
            proc = self.run_cli("firmware", "upgrade", "--codec", path, "--yes")
            self.assertEqual(proc.returncode, 5, (fault, proc.stderr))
            self.assertIn(path + ": " + fault, proc.stderr)
            self.assertIn("nothing was sent", proc.stderr)
            self.assertEqual(self.player_files(), before, fault)
            out = os.path.join(self.work, "damaged.bin")
            proc = self.run_cli("hex2bin", path, out, sim=False)
            self.assertEqual(proc.returncode, 5, (fault, proc.stderr))
            self.assertIn(fault, proc.stderr)
            self.assertIn("--lenient", proc.stderr)
            self.assertFalse(os.path.exists(out), fault)
        # --lenient converts as the library does, which reads no checksum.
        with open(path, "w") as f:
            f.write(self.GOOD + bad_sum + self.END)
        self.run_cli("hex2bin", "--lenient", path, out, sim=False, check=0)
        with open(out, "rb") as f:
            self.assertEqual(f.read()[0x20:], b"\x11\x22")

    def test_hex2bin_converts_segments_as_the_library_does(self):
        # Segment records as converters write them for an image of more than 64 KiB
        # at 0: the output is the image, byte for byte.
        image = os.urandom(0x10000 + 40)
        text = "".join(hex_record(a, 0, image[a:a + 32]) for a in range(0, 0x10000, 32))
        text += hex_record(0, 2, b"\x10\x00") + hex_record(0, 0, image[0x10000:]) + self.END
        path, out = os.path.join(self.work, "segments.hex"), os.path.join(self.work, "segments.bin")
        with open(path, "w") as f:
            f.write(text)
        self.run_cli("hex2bin", path, out, sim=False, check=0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), image)

    def test_hex2bin_refuses_a_start_above_the_first_data(self):
        # Data at 0x8000: a start above it would drop what lies below, so it is refused
        # with the first address; at it the image is whole.
        path, out = os.path.join(self.work, "at8000.hex"), os.path.join(self.work, "at8000.bin")
        with open(path, "w") as f:
            f.write(hex_record(0x8000, 0, b"\x01\x02\x03\x04") + self.END)
        for start in ("0x8002", "0x9000"):
            proc = self.run_cli("hex2bin", "--start", start, path, out, sim=False)
            self.assertEqual(proc.returncode, 5, (start, proc.stderr))
            self.assertIn("the data begins at 0x00008000, below the start address", proc.stderr)
            self.assertFalse(os.path.exists(out), start)
        self.run_cli("hex2bin", "--start", "0x8000", path, out, sim=False, check=0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"\x01\x02\x03\x04")
        self.run_cli("hex2bin", "--lenient", "--start", "0x8002", path, out, sim=False, check=0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"\x03\x04")

    def test_images_within_the_limits_of_their_kind(self):
        self.ok("ls")
        before = self.player_files()
        cases = [
            (["--boot", self.local("boot8193.bin", b"\x01" * 8193)], 5, "more than boot code can hold (8192 bytes"),
            (["--codec", self.local("empty.bin", b"")], 5, "the image is empty"),
            (["--codec", self.local("huge.hex", (hex_record(0, 4, b"\x02\x00") + hex_record(0, 0, b"\x01") +
                                                 self.END).encode())],
             5, "the image is 33554433 bytes, more than codec firmware can hold (33553920 bytes at most)"),
        ]
        for args, code, text in cases:
            proc = self.run_cli("firmware", "upgrade", *args, "--yes")
            self.assertEqual(proc.returncode, code, (args, proc.stderr))
            self.assertIn(text, proc.stderr)
            self.assertEqual(self.player_files(), before, args)
        self.ok("firmware", "upgrade", "--boot", self.local("boot8192.bin", os.urandom(8192)), "--yes")

class TestFiles(Player):
    def test_firmware_that_names_files_by_one_byte_reaches_only_the_first_256(self):
        # Below 1.3 a file's index goes as one byte: file 257 would be asked for as
        # file 1. Files past the 256th are refused, and so is a file made past them.
        paths = [self.local("many/F%03d.TXT" % n, b"file %d" % n) for n in range(1, 301)]
        self.ok("put", *paths, "/")  # firmware 1.43 names them by two bytes
        old = dict(self.env, QMX560_SIM_FIRMWARE="1.20")
        out = os.path.join(self.work, "got")
        reach = "firmware 1.20 names a file by one byte, and this is file %d of its directory"
        for args, why in ((["get", "F257.TXT", out], reach % 257), (["rm", "F300.TXT"], reach % 300),
                          (["mv", "F290.TXT", "G.TXT"], reach % 290),
                          (["put", self.local("NEW.TXT", b"new"), "/"], "the directory holds 300 files"),
                          (["put", "--force", paths[0], "/F001.TXT"], "the directory holds 300 files")):
            proc = self.run_cli(*args, env=old)
            self.assertEqual(proc.returncode, 3, (args, proc.stderr))
            self.assertIn(why, proc.stderr, args)
        self.assertFalse(os.path.exists(out))
        listing = self.listing()["entries"]
        self.assertEqual([e["name"] for e in listing], ["F%03d.TXT" % n for n in range(1, 301)])
        self.assertEqual(listing[0]["size"], len(b"file 1"))
        # the 256th is in reach; once files go, a new one can be made
        self.run_cli("get", "F256.TXT", out, env=old, check=0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"file 256")
        self.ok("rm", *["F%03d.TXT" % n for n in range(200, 301)])
        self.run_cli("put", self.local("NEW.TXT", b"new"), "/", env=old, check=0)
        self.run_cli("rm", "F199.TXT", env=old, check=0)
        self.assertEqual(self.names()[-2:], ["F198.TXT", "NEW.TXT"])

    def test_put_ls_get_mv_rm(self):
        files = {"Morning Walk (live).mp3": os.urandom(70000), "notes.txt": b"short file\n",
                 "A rather long file name for the player.dat": os.urandom(16384 * 2 + 5), "empty": b""}
        paths = [self.local("src/" + n, d) for n, d in files.items()]
        out = self.ok("put", *paths, "/").stdout
        self.assertEqual(out.count("put "), 4)

        listing = self.listing()
        self.assertEqual(listing["path"], "/")
        by_name = {e["name"]: e for e in listing["entries"]}
        self.assertEqual(sorted(by_name), sorted(files))
        for name, data in files.items():
            self.assertEqual(by_name[name]["size"], len(data))
            self.assertEqual(by_name[name]["type"], "file")
        self.assertEqual(sorted(e["index"] for e in listing["entries"]), [0, 1, 2, 3])

        long_out = self.ok("ls", "-l").stdout
        self.assertIn("Morning Walk (live).mp3", long_out)
        self.assertRegex(long_out, r"\b70000\b")

        os.mkdir(os.path.join(self.work, "back"))
        self.ok("get", *files.keys(), os.path.join(self.work, "back"))
        for name, data in files.items():
            with open(os.path.join(self.work, "back", name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual([n for n in os.listdir(os.path.join(self.work, "back")) if n.startswith(".qmx560")], [])

        self.ok("mv", "notes.txt", "Old notes.txt")
        self.assertIn("Old notes.txt", self.names())
        self.assertNotIn("notes.txt", self.names())
        self.ok("get", "old NOTES.txt", os.path.join(self.work, "renamed.txt"))
        with open(os.path.join(self.work, "renamed.txt"), "rb") as f:
            self.assertEqual(f.read(), files["notes.txt"])

        self.ok("rm", "Old notes.txt", "empty")
        self.assertEqual(self.names(), sorted(["Morning Walk (live).mp3", "A rather long file name for the player.dat"]))

    def test_put_under_a_new_name_and_replace_with_force(self):
        first = self.local("first.txt", b"first version")
        second = self.local("second.txt", b"the second version, longer")
        self.ok("put", self.local("before.txt", b"1"), first, self.local("after.txt", b"3"), "/")
        self.ok("mv", "first.txt", "Song.txt")
        order = [e["name"] for e in self.listing()["entries"]]
        self.assertEqual(order, ["before.txt", "Song.txt", "after.txt"])
        proc = self.run_cli("put", second, "song.TXT")
        self.assertEqual(proc.returncode, 6)
        self.assertIn("--force", proc.stderr)
        self.ok("put", "--force", second, "Song.txt")
        self.assertEqual([e["name"] for e in self.listing()["entries"]], order)  # in its old place
        self.ok("get", "Song.txt", os.path.join(self.work, "out.txt"))
        with open(os.path.join(self.work, "out.txt"), "rb") as f:
            self.assertEqual(f.read(), b"the second version, longer")

    def test_get_over_an_existing_local_file_replaces_it_whole(self):
        self.ok("put", self.local("data.bin", b"x" * 3000))
        target = self.local("existing.bin", b"old")
        self.ok("get", "data.bin", target)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"x" * 3000)

    def test_target_s_is_a_volume_of_its_own(self):
        self.ok("--target", "S", "put", self.local("card.txt", b"on the card"))
        self.assertEqual(self.names(None), [])
        self.assertEqual(sorted(e["name"] for e in self.listing(None, "--target", "s")["entries"]), ["card.txt"])


class TestDirectories(Player):
    def test_put_and_get_a_tree_mkdir_cd_pwd_rmdir(self):
        tree = {"Album/Track 01.mp3": os.urandom(5000), "Album/Track 02.mp3": os.urandom(7000),
                "Album/Extras/cover.jpg": os.urandom(1234)}
        for name, data in tree.items():
            self.local("tree/" + name, data)
        self.ok("put", "-r", os.path.join(self.work, "tree", "Album"), "/")
        self.assertEqual(self.names(), ["Album"])
        self.assertEqual(self.names("/Album"), ["Extras", "Track 01.mp3", "Track 02.mp3"])
        self.assertEqual(self.names("Album/Extras"), ["cover.jpg"])
        entries = self.listing()["entries"]
        self.assertEqual(entries[0]["type"], "directory")
        self.assertIn("cluster", entries[0])

        self.ok("get", "-r", "Album", os.path.join(self.work, "copy"))
        for name, data in tree.items():
            with open(os.path.join(self.work, "copy", name.split("/", 1)[1]), "rb") as f:
                self.assertEqual(f.read(), data, name)

        self.ok("get", "/Album/Extras/cover.jpg", os.path.join(self.work, "c.jpg"))
        self.assertEqual(self.ok("pwd").stdout.strip(), "/")  # a walk returns where it started

        self.assertEqual(self.ok("cd", "Album/Extras").stdout.strip(), "/Album/Extras")
        self.assertEqual(self.ok("pwd").stdout.strip(), "/Album/Extras")
        self.assertIn("cover.jpg", self.names())
        self.assertEqual(self.ok("cd", "..").stdout.strip(), "/Album")
        self.assertEqual(self.ok("cd").stdout.strip(), "/")

        self.ok("mkdir", "Empty", "Album/Later")
        self.assertIn("Empty", self.names())
        self.assertIn("Later", self.names("Album"))
        self.ok("mv", "Empty", "Vacant")
        self.ok("rmdir", "Vacant", "Album/Later")
        self.assertEqual(self.names(), ["Album"])
        proc = self.run_cli("rm", "Album")
        self.assertEqual(proc.returncode, 6)
        self.assertIn("rmdir", proc.stderr)


def fat_name_checksum(short11):
    s = 0
    for b in short11:
        s = (((s & 1) << 7) | (s >> 1)) + b
        s &= 0xFF
    return s


def add_raw_root_entries(image, entries):
    """Writes files without clusters straight into the root directory of a FAT16
    image: (long name or None, 11-byte short name[, size]) tuples, long-name
    entries first; the size is 0 unless given."""
    with open(image, "r+b") as f:
        root, root_entries = root_directory(f)
        f.seek(root)
        slots = f.read(root_entries * 32)
        free = next(i for i in range(root_entries) if slots[i * 32] in (0, 0xE5))
        blob = b""
        for long_name, short11, *size in entries:
            if long_name:
                units = [ord(c) for c in long_name] + [0]
                units += [0xFFFF] * (-len(units) % 13)
                parts = [units[i:i + 13] for i in range(0, len(units), 13)]
                check = fat_name_checksum(short11)
                for seq in range(len(parts), 0, -1):
                    u = parts[seq - 1]
                    blob += struct.pack("<B5HBBB6HH2H", seq | (0x40 if seq == len(parts) else 0), *u[0:5], 0x0F, 0,
                                        check, *u[5:11], 0, *u[11:13])
            blob += short11 + struct.pack("<BBBHHHHHHHI", 0x20, 0, 0, 0, 0x5596, 0, 0, 0x6000, 0x5596, 0,
                                          size[0] if size else 0)
        f.seek(root + free * 32)
        f.write(blob)


class TestNames(Player):
    def test_letters_beyond_ascii_match_in_their_case_only(self):
        # The player holds "30 Ñandú.wav" and "30 ñandú.wav" as two files: each name
        # reaches its own, ASCII letters in any case; a miss names the near one.
        self.ok("mkdir", "/Music")
        self.ok("put", self.local("30 Ñandú.wav", b"upper"), "/Music/")
        proc = self.run_cli("get", "/Music/30 ñandú.wav", self.work + "/")
        self.assertEqual(proc.returncode, 6, proc.stderr)
        self.assertIn('no such file or directory on the player (the player holds "30 Ñandú.wav"', proc.stderr)
        self.ok("put", self.local("lower/30 ñandú.wav", b"lower"), "/Music/")
        self.assertEqual(self.names("/Music"), ["30 Ñandú.wav", "30 ñandú.wav"])
        for name, data in (("30 Ñandú.WAV", b"upper"), ("30 ñANDú.wav", b"lower")):
            self.ok("get", "/music/" + name, os.path.join(self.work, "out"))
            with open(os.path.join(self.work, "out"), "rb") as f:
                self.assertEqual(f.read(), data, name)
        proc = self.run_cli("rm", "/Music/30 ÑANDÚ.wav")
        self.assertEqual(proc.returncode, 6, proc.stderr)
        self.assertEqual(self.names("/Music"), ["30 Ñandú.wav", "30 ñandú.wav"])

    def test_names_match_as_the_player_matches_them(self):
        # An entry with a long name is found by it in any case of its letters, never by
        # the short name the library cut from it; one without, by its short name.
        data = os.urandom(3000)
        self.ok("put", self.local("Long File Name.txt", data))
        self.ok("put", self.local("PLAIN.TXT", b"plain"))
        entry = [e for e in self.listing()["entries"] if e["name"] == "Long File Name.txt"][0]
        short = entry["short"]
        self.assertRegex(short, r"^LONGFI[A-Z0-9~]{0,2}\.TXT$")
        for name, found in (("long file name.TXT", data), ("plain.txt", b"plain"), (short, None), (short.lower(), None)):
            out = os.path.join(self.work, "out-" + name)
            proc = self.run_cli("get", name, out)
            if found is None:
                self.assertEqual(proc.returncode, 6, (name, proc.stderr))
                self.assertIn("no such file", proc.stderr)
                continue
            self.assertEqual(proc.returncode, 0, (name, proc.stderr))
            with open(out, "rb") as f:
                self.assertEqual(f.read(), found, name)

    def test_a_name_two_entries_answer_to_is_refused(self):
        self.ok("df")  # the player makes its media
        add_raw_root_entries(os.path.join(self.sim, "M.img"), [
            ("Clash.txt", b"CLASH~1 TXT"),
            (None, b"CLASH   TXT"),  # its short name is the other's long name
            ("Dup.txt", b"DUP~1   TXT"),
            ("DUP.TXT", b"DUP~2   TXT"),  # the same long name but for case
        ])
        for name in ("clash.txt", "dup.txt"):
            for args in (["get", name], ["rm", name]):
                proc = self.run_cli(*args)
                self.assertEqual(proc.returncode, 6, (args, proc.stderr))
                self.assertIn("ambiguous", proc.stderr)
        for name in ("CLASH~1.TXT", "dup~2.txt"):  # short names of entries with long names
            self.assertEqual(self.run_cli("rm", name).returncode, 6, name)
        self.assertEqual(self.names(), ["CLASH.TXT", "Clash.txt", "DUP.TXT", "Dup.txt"])

    def test_names_from_the_player_cannot_escape_or_drive_the_terminal(self):
        self.ok("df")
        add_raw_root_entries(os.path.join(self.sim, "M.img"), [
            ("../../escaped.txt", b"ESCAPE~1TXT"),
            ("\x1b[2Jclear.txt", b"CLEAR~1 TXT"),
        ])
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        proc = self.run_cli("get", "-r", "/", out)
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertIn("escaped.txt", proc.stderr)
        self.assertEqual(os.listdir(out), ["\x1b[2Jclear.txt"])
        self.assertFalse(os.path.exists(os.path.join(self.work, "escaped.txt")))
        listing = self.ok("ls").stdout
        self.assertNotIn("\x1b", listing)
        self.assertIn("?[2Jclear.txt", listing)
        self.assertEqual(self.listing("\x1b[2Jclear.txt")["entries"][0]["short"], "CLEAR~1.TXT")  # JSON keeps it

    def test_another_files_short_name_is_no_name_for_a_new_file(self):
        # The library cuts short names from long ones: a new name equal to another
        # file's short name would be refused by the player (or taken for that file by
        # programs that match short names), so nothing goes and nothing is replaced.
        self.ok("put", self.local("Intro Long Version.mp3", b"the original"), self.local("notes.txt", b"v1"), "/")
        other = self.local("introlon.mp3", b"another file")
        for args in (["put", other], ["put", "-f", other], ["mkdir", "INTROLON.MP3"], ["mv", "notes.txt", "IntroLon.mp3"]):
            proc = self.run_cli(*args)
            self.assertEqual(proc.returncode, 6, (args, proc.stderr))
            self.assertIn('the short name of "Intro Long Version.mp3" (INTROLON.MP3); choose another name', proc.stderr)
        self.assertEqual(self.run_cli("rm", "introlon.mp3").returncode, 6)
        # Also when both are sent in one run: the first one's short name is not in the
        # listing the run keeps until the player is asked again.
        self.ok("mkdir", "/Same run")
        proc = self.run_cli("put", os.path.join(self.work, "Intro Long Version.mp3"), other, "/Same run")
        self.assertEqual(proc.returncode, 6, proc.stderr)
        self.assertIn("the short name of \"Intro Long Version.mp3\"", proc.stderr)
        self.assertEqual(self.names("/Same run"), ["Intro Long Version.mp3"])
        # A name whose own short name is taken gets another one from the player.
        self.ok("put", self.local("notes.txt~", b"v0"))
        entries = {e["name"]: e for e in self.listing()["entries"]}
        self.assertEqual(sorted(entries), ["Intro Long Version.mp3", "Same run", "notes.txt", "notes.txt~"])
        self.assertEqual(entries["notes.txt"]["short"], "NOTES.TXT")
        self.assertEqual(entries["notes.txt~"]["short"], "NOTES~1.TXT")
        out = os.path.join(self.work, "back")
        for name, data in (("Intro Long Version.mp3", b"the original"), ("notes.txt", b"v1"), ("notes.txt~", b"v0")):
            self.ok("get", name, out)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual(subprocess.run(["fsck.fat", "-n", os.path.join(self.sim, "M.img")],
                                        capture_output=True).returncode, 0)

    def test_short_name_firmware_merges_no_two_names(self):
        # It keeps the library's short name of each: notes.txt~ would land on NOTES.TXT.
        fw = ("--firmware", "1.2")
        self.ok(*fw, "put", self.local("notes.txt", b"v1"))
        for args in (["put", self.local("notes.txt~", b"v0")], ["put", "-f", os.path.join(self.work, "notes.txt~")]):
            proc = self.run_cli(*fw, *args)
            self.assertEqual(proc.returncode, 6, (args, proc.stderr))
            self.assertIn("would store it as NOTES.TXT, the name of another file there", proc.stderr)
        self.ok(*fw, "put", "-f", self.local("NOTES.TXT", b"v2"))  # the same name: replaced as asked
        self.assertEqual(self.names(), ["NOTES.TXT"])
        self.ok(*fw, "get", "notes.txt", os.path.join(self.work, "back"))
        with open(os.path.join(self.work, "back"), "rb") as f:
            self.assertEqual(f.read(), b"v2")

    def test_put_on_short_name_firmware_reports_the_name_the_player_keeps(self):
        path = self.local("a long name.txt", b"kept short")
        self.assertEqual(self.ok("--firmware", "1.2", "put", path).stdout, "put %s -> ALONGNAM.TXT\n" % path)
        self.assertEqual(self.ok("--firmware", "1.2", "put", self.local("SHORT.TXT", b"x")).stdout,
                         "put %s -> SHORT.TXT\n" % os.path.join(self.work, "SHORT.TXT"))
        self.assertEqual(self.names(), ["ALONGNAM.TXT", "SHORT.TXT"])


class TestFirmwareFontRawFormat(Player):
    def hex_file(self):
        # 4 bytes at 0, a gap, 2 bytes at 0x10, end of file.
        def record(addr, kind, data):
            body = bytes([len(data), addr >> 8, addr & 0xFF, kind]) + data
            return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"
        path = os.path.join(self.work, "image.hex")
        with open(path, "w") as f:
            f.write(record(0, 0, b"\x01\x02\x03\x04") + record(0x10, 0, b"\xAA\xBB") + record(0, 1, b""))
        return path

    def test_hex2bin_agrees_with_objcopy(self):
        hex_path = self.hex_file()
        out = os.path.join(self.work, "image.bin")
        self.run_cli("hex2bin", hex_path, out, sim=False, check=0)
        with open(out, "rb") as f:
            ours = f.read()
        self.assertEqual(ours[:4], b"\x01\x02\x03\x04")
        self.assertEqual(ours[0x10:0x12], b"\xAA\xBB")
        if shutil.which("objcopy"):
            peer = os.path.join(self.work, "peer.bin")
            subprocess.run(["objcopy", "-I", "ihex", "-O", "binary", hex_path, peer], check=True)
            with open(peer, "rb") as f:
                self.assertEqual(ours[:0x12], f.read()[:0x12])
        proc = self.run_cli("hex2bin", os.path.join(self.work, "none.hex"), out, sim=False)
        self.assertEqual(proc.returncode, 5)

    def test_firmware_upgrade_from_hex_and_binary(self):
        self.ok("firmware", "upgrade", "--codec", self.hex_file(), "--yes")
        self.ok("firmware", "upgrade", "--boot", self.local("boot.bin", os.urandom(4096)), "--param", "3", "-y")
        self.assertEqual(self.run_cli("firmware", "upgrade", "image.bin").returncode, 1)

    def test_font_put_info_get_erase(self):
        font = os.urandom(20000)
        self.ok("font", "put", self.local("Small.fnt", font))
        info = self.ok("font", "info").stdout
        self.assertIn("font size: 20000 bytes", info)
        back = os.path.join(self.work, "back.fnt")
        self.ok("font", "get", back)
        with open(back, "rb") as f:
            self.assertEqual(f.read(), font)
        self.ok("font", "erase", "--yes")
        self.assertEqual(self.run_cli("font", "info").returncode, 3)  # the player has no font

    def test_raw_dump_and_format(self):
        self.ok("put", self.local("keep.txt", b"will be formatted away"))
        out = os.path.join(self.work, "sector0.bin")
        self.ok("raw", "dump", "--physical", "0", "1", out, "--bytes", "512")
        self.assertEqual(os.path.getsize(out), 512)
        self.ok("raw", "dump", "--logical", "0", "1", out, "--bytes", "512")
        with open(out, "rb") as f:
            self.assertEqual(f.read()[510:512], b"\x55\xAA")  # the volume's boot sector
        self.ok("format", "--yes")
        self.assertEqual(self.names(), [])
        self.ok("format", "--low", "--yes")


class TestInterrupt(Player):
    """Ctrl-C during a transfer: the client runs on a pseudo-terminal (so it draws
    its progress line) and gets SIGINT once the transfer's line is there."""

    def run_and_interrupt(self, args, title, presses=1):
        def interrupt(seen, proc, master):
            if title.encode() not in seen:
                return False
            for _ in range(presses):
                proc.send_signal(signal.SIGINT)
            return True

        code, seen, sent = run_on_pty([qmx560_path(), "--sim", self.sim] + args, self.env, self.work, interrupt)
        self.assertTrue(sent, seen)
        return code, seen

    def test_ctrl_c_during_put_leaves_nothing_on_the_player(self):
        big = self.local("Big Recording.wav", os.urandom(6 * 1024 * 1024))
        self.ok("put", self.local("small.txt", b"stays"))
        # Firmware 1.2 stores the file under a short name of its own making.
        for dialect, stored in (([], "Big Recording.wav"), (["--firmware", "1.2"], "BIGRECOR.WAV")):
            for _ in range(5):
                code, seen = self.run_and_interrupt(dialect + ["put", big], "put ")
                if code != 0:
                    break
                self.ok("rm", stored)  # the signal came after the end: once more
            self.assertEqual(code, 130, seen)
            self.assertRegex(seen, r"qmx560: (put .*: )?cancelled")  # during the transfer, or before it
            self.assertIn("%", seen)  # the progress line was drawn
            self.assertEqual(self.names(), ["small.txt"], dialect)

    def test_ctrl_c_during_sync_dates_what_was_sent_so_the_next_sync_sends_the_rest_alone(self):
        lib = os.path.join(self.work, "lib")
        os.mkdir(lib)
        for name, data in (("a.txt", b"sent before the cancel"), ("b big.wav", os.urandom(32 * 1024 * 1024))):
            with open(os.path.join(lib, name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(lib, name), (1600000000, 1600000000))
        env = dict(self.env, QMX560_SIM_BUS="high")
        code, seen, sent = run_on_pty([qmx560_path(), "--sim", self.sim, "sync", lib, ":/Lib"], env, self.work,
                                      lambda seen, proc, master: b"b big" in seen and not proc.send_signal(signal.SIGINT),
                                      columns=100)
        self.assertTrue(sent, seen)
        self.assertEqual(code, 130, seen)
        self.assertEqual(self.names("/Lib"), ["a.txt"])
        out = self.ok("sync", lib, ":/Lib").stdout
        self.assertIn("copied 1, skipped 1,", out)
        self.assertEqual(self.names("/Lib"), ["a.txt", "b big.wav"])

    def test_ctrl_c_during_get_leaves_no_partial_file(self):
        self.ok("put", self.local("Big Recording.wav", os.urandom(6 * 1024 * 1024)))
        outdir = os.path.join(self.work, "out")
        os.mkdir(outdir)
        existing = os.path.join(outdir, "Big Recording.wav")
        with open(existing, "wb") as f:
            f.write(b"an older copy")
        for presses in (1, 2):
            for _ in range(5):
                code, seen = self.run_and_interrupt(["get", "Big Recording.wav", outdir], "get ", presses)
                if code != 0:
                    break
                with open(existing, "wb") as f:  # the signal came after the end: once more
                    f.write(b"an older copy")
            self.assertEqual(code, 130, seen)
            if presses == 1:
                self.assertIn("qmx560: get Big Recording.wav: cancelled", seen)
            self.assertEqual(os.listdir(outdir), ["Big Recording.wav"], presses)
            with open(existing, "rb") as f:
                self.assertEqual(f.read(), b"an older copy")

    def test_no_progress_when_stderr_is_not_a_terminal(self):
        proc = self.ok("put", self.local("f.bin", os.urandom(100000)))
        self.assertNotIn("%", proc.stderr)

    def run_on_terminal_of(self, columns, args, stdout_terminal=True):
        start = time.time()
        code, seen, _ = run_on_pty([qmx560_path(), "--sim", self.sim] + args, self.env, self.work,
                                   stdout_on_pty=stdout_terminal, columns=columns, timeout=120)
        return code, seen, time.time() - start

    def test_progress_line_on_a_terminal(self):
        data = os.urandom(96 * 1024 * 1024)  # on the card: redraws while it moves, ten a second at most
        code, seen, seconds = self.run_on_terminal_of(60, ["--target", "S", "put", self.local("Big.bin", data)])
        self.assertEqual(code, 0, seen)
        lines = [part for part in seen.split("\r") if part.startswith("put ") and "%" in part]
        self.assertTrue(lines, seen)
        for line in lines:
            self.assertEqual(len(line), 59, line)  # the terminal's width less one, whatever the figures
            self.assertRegex(line, r"^put .*Big\.bin -> / ")
        self.assertRegex(lines[-1], r"^put .*Big\.bin -> / +\S+/96M +\d+% +\S+/s +\S+ left$")
        self.assertLessEqual(len(lines), 10 * seconds + 1, seen)  # ten redraws a second at most
        # the line overwritten with spaces (a console may show terminal codes as they are), then the report
        self.assertIn("\r" + " " * 59 + "\r" + "put %s/Big.bin -> Big.bin" % self.work, seen)
        self.assertNotIn("\x1b", seen)
        # A batch shows which file of how many and the batch's bytes.
        for name in ("one.bin", "two.bin"):
            self.local("batch/" + name, os.urandom(2 * 1024 * 1024))
        code, seen, _ = self.run_on_terminal_of(100, ["put", "-r", os.path.join(self.work, "batch"), "/"])
        self.assertEqual(code, 0, seen)
        self.assertRegex(seen, r"put .*one\.bin -> /batch +\[1/2 \S+/4\.0M\] ")
        # Standard output not a terminal: no line at all, even with standard error on one.
        code, seen, _ = self.run_on_terminal_of(60, ["--target", "S", "put", "-f", self.local("Big.bin", data)],
                                                stdout_terminal=False)
        self.assertEqual(code, 0, seen)
        self.assertNotIn("%", seen)


class TestHostFiles(Player):
    """get writes as cp does: links followed, FIFOs and devices written in place,
    "-" for standard output and input, modes from the umask or the file replaced."""

    def test_put_of_a_file_that_shrinks_while_it_is_sent(self):
        # The library breaks the send off for the file's sake: a host-file failure
        # (exit 5), not a USB one, and the partial file does not stay on the player.
        self.ok("put", self.local("kept.mp3", b"kept"))
        path = self.local("growing.log", os.urandom(6 << 20))
        env = dict(self.env, QMX560_SIM_BUS="full")  # about 6 s for the whole file
        proc = subprocess.Popen([qmx560_path(), "--sim", self.sim, "put", path, "/"], env=env, cwd=self.work,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        os.truncate(path, 1 << 20)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 5, err)
        self.assertIn("put %s: the file on this computer became shorter while it was sent" % path, err)
        self.assertEqual(self.names(), ["kept.mp3"])

    def test_get_into_links_fifos_devices_and_standard_output(self):
        data = os.urandom(40000)
        self.ok("put", self.local("song.mp3", data))
        target = self.local("real/target.mp3", b"old")
        link = os.path.join(self.work, "link.mp3")
        os.symlink(target, link)
        self.ok("get", "song.mp3", link)
        self.assertTrue(os.path.islink(link))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), data)
        dangling = os.path.join(self.work, "dangling.mp3")
        os.symlink("real/made.mp3", dangling)
        self.ok("get", "song.mp3", dangling)
        with open(os.path.join(self.work, "real", "made.mp3"), "rb") as f:
            self.assertEqual(f.read(), data)

        fifo = os.path.join(self.work, "fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        self.ok("get", "song.mp3", fifo)
        self.assertEqual(reader.communicate(timeout=60)[0], data)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

        self.ok("get", "song.mp3", "/dev/null")
        self.assertTrue(stat.S_ISCHR(os.lstat("/dev/null").st_mode))

        proc = subprocess.run([qmx560_path(), "--sim", self.sim, "get", "song.mp3", "-"], capture_output=True,
                              env=self.env, cwd=self.work, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, data)  # and nothing else
        proc = subprocess.run([qmx560_path(), "--sim", self.sim, "raw", "dump", "--logical", "0", "1", "-", "--bytes",
                               "512"], capture_output=True, env=self.env, cwd=self.work, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout[510:512], b"\x55\xAA")
        self.ok("font", "put", self.local("f.fnt", b"F" * 3000))
        font_link = os.path.join(self.work, "font-link")
        os.symlink("real/font.fnt", font_link)
        self.ok("font", "get", font_link)
        self.assertTrue(os.path.islink(font_link))
        self.assertEqual(os.path.getsize(os.path.join(self.work, "real", "font.fnt")), 3000)

    def test_modes_of_new_and_replaced_files(self):
        self.ok("put", self.local("a.txt", b"abc"))
        for mask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664)):
            out = os.path.join(self.work, "new-%o.txt" % mask)
            proc = subprocess.run([qmx560_path(), "--sim", self.sim, "get", "a.txt", out], capture_output=True,
                                  env=self.env, cwd=self.work, timeout=120, preexec_fn=lambda m=mask: os.umask(m))
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), mode, oct(mask))
        kept = self.local("kept.txt", b"old")
        os.chmod(kept, 0o640)
        for what in (["get", "a.txt", kept], ["raw", "dump", "--logical", "0", "1", kept, "--bytes", "512"]):
            self.ok(*what)
            self.assertEqual(stat.S_IMODE(os.stat(kept).st_mode), 0o640, what)

    def test_put_from_standard_input(self):
        data = os.urandom(70000)
        proc = subprocess.run([qmx560_path(), "--sim", self.sim, "put", "-", "From a pipe.bin"], input=data,
                              capture_output=True, env=self.env, cwd=self.work, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = os.path.join(self.work, "back.bin")
        self.ok("get", "From a pipe.bin", out)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(self.run_cli("put", "-").returncode, 1)  # a name is needed
        self.assertEqual(self.names(), ["From a pipe.bin"])

    def test_get_of_a_damaged_entry_fails_and_leaves_no_file(self):
        self.ok("put", self.local("Damaged.mp3", os.urandom(3000)))
        # Sizes larger than the cluster chain: one cluster, and none at all.
        set_root_entry_size(os.path.join(self.sim, "M.img"), b"DAMAGED MP3", 100000)
        add_raw_root_entries(os.path.join(self.sim, "M.img"), [("No clusters.mp3", b"NOCLUS~1MP3", 5000)])
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        existing = self.local("out/kept.mp3", b"an older copy")
        for name in ("Damaged.mp3", "No clusters.mp3"):
            for dest in (out, existing, "-"):
                proc = self.run_cli("get", name, dest)
                self.assertEqual(proc.returncode, 3, proc.stderr)
                self.assertIn(name + " is damaged on the player", proc.stderr)
                self.assertEqual(proc.stdout, "")  # not completed with zeros
                self.assertEqual(os.listdir(out), ["kept.mp3"])
                with open(existing, "rb") as f:
                    self.assertEqual(f.read(), b"an older copy")


class TestNamesThePlayerCannotHold(Player):
    def test_refused_before_anything_is_sent(self):
        src = self.local("ok.txt", b"x")
        for name, shown in (("12:30 meeting.mp3", "':'"), ('say "hi".txt', "'\"'"), ("a*b", "'*'"), ("a<b", "'<'"),
                            ("a>b", "'>'"), ("why?.txt", "'?'"), ("a|b", "'|'"),
                            ("tab\there", "the control character 0x09")):
            proc = self.run_cli("put", src, name)
            self.assertEqual(proc.returncode, 1, name)
            self.assertIn("cannot hold " + shown, proc.stderr, name)
            self.assertEqual(self.run_cli("mkdir", name).returncode, 1, name)
        # "\\" separates the directories of a path on the player: it can only come in
        # with a host file's name
        proc = self.run_cli("put", self.local("back\\slash.txt", b"z"))
        self.assertEqual(proc.returncode, 1)
        self.assertIn("cannot hold '\\'", proc.stderr)
        self.assertEqual(self.names(), [])
        self.ok("put", src)
        proc = self.run_cli("mv", "ok.txt", "a:b.txt")
        self.assertEqual(proc.returncode, 1)
        self.assertIn("':'", proc.stderr)
        self.assertEqual(self.names(), ["ok.txt"])
        # several sources: the name refused is reported, the others are sent
        proc = self.run_cli("put", self.local("bad:name.txt", b"y"), self.local("other.txt", b"o"), "/")
        self.assertEqual(proc.returncode, 1)
        self.assertIn("cannot hold ':'", proc.stderr)
        self.assertEqual(self.names(), ["ok.txt", "other.txt"])

    def test_a_name_whose_only_dot_is_its_first_is_refused_up_front(self):
        # .nomedia, .git: the library would refuse them after the session began;
        # they are names the player cannot hold, said so before anything is sent.
        src = self.local("t.txt", b"x")
        why = "the player cannot hold a name whose only dot is its first character"
        for args in (["put", self.local(".nomedia", b"x"), "/"], ["put", src, "/.DS_Store"], ["mkdir", "/.config"],
                     ["mkdir", "-p", "/made/.config/sub"]):
            proc = self.run_cli(*args)
            self.assertEqual(proc.returncode, 1, (args, proc.stderr))
            self.assertIn(why, proc.stderr, args)
        self.assertEqual(self.names(), [])  # mkdir -p made nothing either
        self.ok("put", src)
        proc = self.run_cli("mv", "t.txt", ".git")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(why, proc.stderr)
        self.assertEqual(self.names(), ["t.txt"])
        # a tree that holds .git/ and .nomedia: skipped with the reason, the rest goes
        for name in ["Proj/.git/HEAD", "Proj/.nomedia", "Proj/.hidden.txt", "Proj/main.c"]:
            self.local(name, b"data")
        for args in (["put", "-r", os.path.join(self.work, "Proj"), "/"],
                     ["sync", os.path.join(self.work, "Proj"), ":/Synced"]):
            proc = self.run_cli(*args)
            self.assertEqual(proc.returncode, 1, (args, proc.stderr))
            for skipped in ["skipped " + (os.path.join(self.work, "Proj") + "/" if args[0] == "put" else "") + n
                            for n in (".git", ".nomedia")]:
                self.assertIn(skipped + ": " + why, proc.stderr, args)
        self.assertEqual(self.names("/Proj"), [".hidden.txt", "main.c"])
        self.assertEqual(self.names("/Synced"), [".hidden.txt", "main.c"])

    def test_put_r_skips_them_and_goes_on(self):
        for name in ["Tree/fine.txt", "Tree/12:30.txt", "Tree/sub/also?bad.txt", "Tree/sub/kept.txt"]:
            self.local(name, b"data")
        os.mkdir(os.path.join(self.work, "Tree", "bad|dir"))
        proc = self.run_cli("put", "-r", os.path.join(self.work, "Tree"), "/")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        for skipped in ["12:30.txt", "also?bad.txt", "bad|dir"]:
            self.assertIn(skipped, proc.stderr)
        self.assertIn("put: 2 files (8 bytes), 3 skipped (names the player cannot hold)\n", proc.stderr)
        self.assertEqual(self.names("/Tree"), ["fine.txt", "sub"])
        self.assertEqual(self.names("/Tree/sub"), ["kept.txt"])


    def test_bytes_that_are_no_character_here_are_refused(self):
        # Under UTF-8, 0xFF and 0xFE are no characters: both names would reach the
        # player as the same replacement character.
        env = dict(self.env, LC_ALL="C.UTF-8")
        tree = os.path.join(self.work, "Bytes")
        os.mkdir(tree)
        for name in (b"\xff.mp3", b"\xfe.mp3", b"fine.mp3"):
            with open(os.path.join(os.fsencode(tree), name), "wb") as f:
                f.write(name)

        def run(*args):
            return subprocess.run([qmx560_path(), "--sim", self.sim] + list(args), capture_output=True, env=env,
                                  cwd=self.work, timeout=120)
        proc = run("put", os.path.join(os.fsencode(tree), b"\xff.mp3"))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(b"the byte 0xFF, which is no character in this computer's UTF-8", proc.stderr)
        self.assertEqual(run("mkdir", b"/\xfe").returncode, 1)
        proc = run("put", "-r", tree, "/")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(b"the byte 0xFE", proc.stderr)
        self.assertIn(b"put: 1 file (8 bytes), 2 skipped (names the player cannot hold)\n", proc.stderr)
        self.assertEqual(self.names(), ["Bytes"])
        self.assertEqual(self.names("/Bytes"), ["fine.mp3"])
        proc = run("sync", tree, ":/Synced")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(b"skipped \xfe.mp3: a name on the player cannot hold the byte 0xFE", proc.stderr)
        self.assertEqual(self.names("/Synced"), ["fine.mp3"])


def as_a_plain_user():
    """Run as nobody when root: root may write any folder."""
    if os.geteuid() == 0:
        os.setgid(65534)
        os.setuid(65534)


class TestSimulatedPlayer(Player):
    def test_a_new_player_is_announced_and_other_paths_are_refused(self):
        proc = self.ok("ls")
        self.assertIn("a new simulated player was made in " + self.sim, proc.stderr)
        self.assertNotIn("new simulated player", self.ok("ls").stderr)
        plain = self.local("plain.txt", b"x")
        missing = os.path.join(self.work, "no", "such", "player")
        for path, text in ((plain, ": not a folder"), (missing, ": the folder it would be made in does not exist")):
            for args in (["ls"], ["put", plain], ["detect"]):
                proc = self.run_cli("--sim", path, *args, sim=False)
                self.assertEqual(proc.returncode, 2, (path, args, proc.stderr))
                self.assertIn(path + text, proc.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "no")))
        with open(plain, "rb") as f:
            self.assertEqual(f.read(), b"x")

    def test_a_clean_end_spares_the_next_check_and_an_unfinished_run_does_not(self):
        image = os.path.join(self.sim, "M.img")
        mark = os.path.join(self.sim, ".M.img.clean")

        def lose_a_cluster():
            """Marks a free cluster in use in both FATs, as an interrupted send leaves one;
            the image keeps its modification time."""
            st = os.stat(image)
            with open(image, "r+b") as f:
                boot = f.read(512)
                reserved, fats, fat_sectors = struct.unpack_from("<H", boot, 14)[0], boot[16], \
                    struct.unpack_from("<H", boot, 22)[0]
                for n in range(fats):
                    f.seek((reserved + n * fat_sectors) * 512 + 2 * 3000)
                    f.write(b"\xff\xff")
            os.utime(image, ns=(st.st_atime_ns, st.st_mtime_ns))

        def consistent():
            return subprocess.run(["fsck.fat", "-n", image], capture_output=True).returncode == 0

        def free_bytes():
            return re.search(r"^size: +\d+ bytes, (\d+) free$", self.ok("info").stdout, re.M).group(1)

        self.ok("put", self.local("a.bin", b"a" * 1000))
        self.assertTrue(os.path.exists(mark))
        with open(mark) as f:
            self.assertRegex(f.read(), r"\A[^\n]+\nfree \d+\n\Z")
        free = free_bytes()
        # The image as the clean end left it: the next run trusts it and checks nothing,
        # its free space the mark's count (the FAT, which says a cluster less, unread).
        lose_a_cluster()
        self.ok("ls")
        if shutil.which("fsck.fat"):
            self.assertFalse(consistent())
        self.assertEqual(free_bytes(), free)
        # Changed since (its time moved): the check reclaims the cluster.
        os.utime(image)
        self.ok("ls")
        if shutil.which("fsck.fat"):
            self.assertTrue(consistent())
        # A run that does not end takes the mark at its start: the next run checks,
        # whatever the image's time says.
        proc = subprocess.Popen([qmx560_path(), "--sim", self.sim, "put", self.local("big.bin", bytes(4 << 20))],
                                env=dict(self.env, QMX560_SIM_BUS="full"), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while os.path.exists(mark) and time.time() < deadline:
            time.sleep(0.01)
        proc.kill()
        proc.wait()
        self.assertFalse(os.path.exists(mark))
        lose_a_cluster()
        self.ok("ls")
        if shutil.which("fsck.fat"):
            self.assertTrue(consistent())

    def test_a_run_that_uses_one_volume_leaves_the_other_and_its_mark_as_they_were(self):
        self.ok("put", self.local("a.bin", b"a" * 1000))
        self.ok("--target", "S", "put", self.local("b.bin", b"b" * 1000))
        image, mark = os.path.join(self.sim, "M.img"), os.path.join(self.sim, ".M.img.clean")

        def state():
            st, kept = os.stat(image), os.stat(mark)
            with open(mark, "rb") as f:
                return st.st_mtime_ns, st.st_ino, kept.st_ino, kept.st_mtime_ns, f.read()

        before = state()
        self.assertEqual(self.ok("--target", "S", "ls").stdout, "b.bin\n")
        self.assertEqual(state(), before)
        # The next run on "M" still trusts it, and finds what the first put left.
        self.assertEqual(self.ok("ls").stdout, "a.bin\n")
        self.assertTrue(os.path.exists(mark))
        # A run that only reads it changes neither it nor its mark (an image written
        # within the last second or two takes the engine's stamp when it opens: that
        # moment is waited out).
        time.sleep(2.1)
        before = state()
        self.assertEqual(self.ok("ls", "-l").stdout.count("a.bin"), 1)
        self.ok("get", "/a.bin", os.path.join(self.work, "back.bin"))
        self.assertEqual(state(), before)
        # The next write takes the mark first, and a clean end puts a new one.
        self.ok("rm", "/a.bin")
        self.assertNotEqual(state(), before)

    def test_the_folder_holds_the_files_the_readme_names(self):
        def files():
            """The player's files, and (hidden) the marks of images left clean."""
            names = os.listdir(self.sim)
            self.assertLessEqual({n for n in names if n.startswith(".")}, {".M.img.clean", ".S.img.clean"})
            return sorted(n for n in names if not n.startswith("."))
        self.ok("ls")
        held = [files()]
        self.ok("firmware", "upgrade", "--boot", self.local("boot.img", os.urandom(1024)), "--yes")
        self.ok("firmware", "upgrade", "--codec", self.local("codec.img", os.urandom(1024)), "--yes")
        self.ok("font", "put", self.local("f.fnt", b"f" * 700))
        held.append(files())
        self.ok("font", "erase", "--yes")
        held.append(files())
        self.assertEqual(held, [["M.img", "S.img", "unique-id"],
                                ["M.img", "S.img", "boot.bin", "codec.bin", "font.bin", "font.name", "unique-id"],
                                ["M.img", "S.img", "boot.bin", "codec.bin", "unique-id"]])
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "README.md")) as f:
            readme = f.read()
        section = readme[readme.index("## Without hardware"):readme.index("## The command-line client")]
        named = set(re.findall(r"`([\w.]+\.(?:img|bin|name)|unique-id)`", section.split("```")[0]))
        self.assertEqual(named, set(held[1]))
        self.assertIn("A new folder holds the two images alone, with the player's unique id", section)

    def test_a_player_in_use_is_refused_at_once(self):
        data = os.urandom(50000)
        self.ok("put", self.local("song.mp3", data))
        fifo = os.path.join(self.work, "fifo")
        os.mkfifo(fifo)
        # This get holds the player while it waits for a reader of its FIFO.
        def hold():
            return subprocess.Popen([qmx560_path(), "--sim", self.sim, "get", "song.mp3", fifo], env=self.env,
                                    cwd=self.work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        holder = hold()
        try:
            deadline = time.time() + 30
            while True:
                if holder.poll() is not None:
                    holder = hold()  # it started while one of these listings had the player
                proc = self.run_cli("ls")
                if proc.returncode != 0 or time.time() > deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(proc.returncode, 2, proc.stderr)
            # The refusal names the program that holds the player.
            held = "the player is in use by qmx560 get (pid %d)" % holder.pid
            self.assertIn(held, proc.stderr)
            for args in (["put", self.local("other.mp3", b"o" * 3000)], ["rm", "song.mp3"]):
                proc = self.run_cli(*args)
                self.assertEqual(proc.returncode, 2, args)
                self.assertIn(held, proc.stderr)
            # detect lists it, and who has it.
            self.assertIn("in use:            by qmx560 get (pid %d)\n" % holder.pid, self.ok("detect").stdout)
            with open(fifo, "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertEqual(holder.wait(timeout=60), 0)
        finally:
            if holder.poll() is None:
                holder.kill()
                holder.wait()
        self.assertEqual(self.names(), ["song.mp3"])  # nothing of the refused commands happened

    def test_a_folder_that_may_not_be_written_gives_a_read_only_player(self):
        data = os.urandom(20000)
        self.ok("put", self.local("song.mp3", data))
        self.ok("mkdir", "Album")
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        os.chmod(out, 0o777)
        os.chmod(self.work, 0o755)
        for name in os.listdir(self.sim):
            os.chmod(os.path.join(self.sim, name), 0o444)
        os.chmod(self.sim, 0o555)
        try:
            def run(*args):
                return subprocess.run([qmx560_path(), "--sim", self.sim] + list(args), capture_output=True, text=True,
                                      env=self.env, cwd=out, timeout=120, preexec_fn=as_a_plain_user)
            try:
                reachable = run("--help").returncode == 0
            except OSError:
                reachable = False
            if not reachable:
                self.skipTest("the build cannot be run by a plain user from where it is")
            proc = run("ls")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(proc.stdout.split(), ["Album/", "song.mp3"])
            proc = run("get", "song.mp3", os.path.join(out, "song.mp3"))
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(os.path.join(out, "song.mp3"), "rb") as f:
                self.assertEqual(f.read(), data)
            self.local("new.txt", b"new")
            for args in (["put", os.path.join(self.work, "new.txt")], ["rm", "song.mp3"], ["mv", "song.mp3", "b.mp3"],
                         ["mkdir", "New"], ["rmdir", "Album"], ["format", "--yes"]):
                proc = run(*args)
                self.assertEqual(proc.returncode, 3, (args, proc.stderr))
                self.assertIn("write-protected", proc.stderr, args)
        finally:
            os.chmod(self.sim, 0o755)
            for name in os.listdir(self.sim):
                os.chmod(os.path.join(self.sim, name), 0o644)
        self.assertEqual(self.names(), ["Album", "song.mp3"])


class TestExamples(Player):
    def test_list_copy(self):
        src = self.local("Example File.txt", b"copied by the example\n" * 100)
        env = dict(self.env, QMX560_SIM=self.sim)
        out = os.path.join(self.work, "copy.txt")
        proc = subprocess.run([os.path.join(BIN, "qmx560_list_copy"), src, out], capture_output=True, text=True,
                              env=env, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("Example File.txt", proc.stdout)
        with open(out, "rb") as f, open(src, "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_progress_cancel(self):
        src = self.local("Cancelled.bin", os.urandom(2 * 1024 * 1024))
        env = dict(self.env, QMX560_SIM=self.sim)
        proc = subprocess.run([os.path.join(BIN, "qmx560_progress_cancel"), src], capture_output=True, text=True,
                              env=env, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("pressing Cancel", proc.stdout)
        self.assertIn("message: QMS560USB_ERR_USERBREAK", proc.stdout)


class TestReadmeExamples(Player):
    """The README's client examples, run as they stand from the top of a tree that
    holds what `make demo` leaves (build/bin, build/demo-player, build/demo-files)."""

    def test_readme_examples_run_as_written(self):
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
        tree = os.path.join(self.work, "clone")
        os.makedirs(os.path.join(tree, "build"))
        os.symlink(os.path.abspath(BIN), os.path.join(tree, "build", "bin"))
        shutil.copy(os.path.join(source, "README.md"), tree)
        env = dict(self.env, QMX560_DEMO_BIN=os.path.abspath(BIN), QMX560_DEMO_OUT=os.path.join(tree, "build"))
        demo = subprocess.run(["bash", os.path.join(source, "scripts", "demo.sh")], capture_output=True, text=True,
                              env=env, timeout=300)
        self.assertEqual(demo.returncode, 0, demo.stdout + demo.stderr)
        self.assertIn("$ qmx560 --sim %s/build/demo-player df" % tree, demo.stdout)
        with open(os.path.join(tree, "README.md")) as f:
            readme = f.read()
        section = readme[readme.index("## The command-line client"):]
        block = section[section.index("```sh\n") + 6:]
        block = block[:block.index("```")]
        commands = [line for line in block.splitlines() if line.strip()]
        self.assertGreaterEqual(len(commands), 5)
        env = dict(self.env, XDG_STATE_HOME=os.path.join(tree, "build", "demo-state"))
        for command in commands:
            proc = subprocess.run(["bash", "-c", command], capture_output=True, text=True, env=env, cwd=tree,
                                  timeout=120)
            self.assertEqual(proc.returncode, 0, "%s\n%s%s" % (command, proc.stdout, proc.stderr))


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
