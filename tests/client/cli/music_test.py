#!/usr/bin/env python3
"""music_test.py - qmx560 sync --transcode end to end against the simulated player:
a small library of tones made with ffmpeg (tags, an attached picture, a folder's
cover) encoded to MP3 or copied by kind, what lands on the player read back with
ffprobe and its ID3 header's bytes, a second run that sends nothing, a tag edit that
re-encodes one file, --delete through the name mapping, --dry-run, an undecodable
source and a missing ffmpeg; several encoders beside the sends (--jobs) landing what
one lands, a failed encode among several, and Ctrl-C with several running.

    music_test.py BIN_DIR [unittest arguments, e.g. a test class name]
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test  # noqa: E402
from cli_test import Player  # noqa: E402

TAGS = {"artist": "The Tones", "album": "Sines", "album_artist": "Various", "track": "3/9", "disc": "1/2",
        "date": "2001", "genre": "Ambient"}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + list(args), check=True)


def probe(path):
    """ffprobe's streams and the file's tags."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height:format_tags",
                          "-of", "json", path], capture_output=True, text=True, check=True).stdout
    found = json.loads(out)
    return found["streams"], {k.lower(): v for k, v in found["format"].get("tags", {}).items()}


def library_fixture(case):
    """A library folder, private folders for the client, its cache and a picture."""
    case.lib = os.path.join(case.work, "lib")
    os.makedirs(os.path.join(case.lib, "Album"))
    case.tmp = os.path.join(case.work, "tmp")  # the client's private folders go here
    os.mkdir(case.tmp)
    case.env["TMPDIR"] = case.tmp
    case.cache = os.path.join(case.work, "cache")
    case.env["XDG_CACHE_HOME"] = case.cache
    case.config = os.path.join(case.work, "config")
    case.env["XDG_CONFIG_HOME"] = case.config
    case.picture = os.path.join(case.work, "picture.png")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=800x600", "-frames:v", "1", case.picture)


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "ffmpeg is not installed (scripts/deps.sh)")
class TestTranscode(Player):
    def setUp(self):
        super().setUp()
        library_fixture(self)

    def tone(self, name, title, art=False, seconds=1):
        """A sine tone with TAGS and its title; art: an 800x600 picture attached."""
        path = os.path.join(self.lib, name)
        args = ["-f", "lavfi", "-i", "sine=frequency=440:duration=%d" % seconds]
        if art:
            args += ["-i", self.picture, "-map", "0:a", "-map", "1:v", "-c:v", "png", "-disposition:v", "attached_pic"]
        for key, value in dict(TAGS, title=title).items():
            args += ["-metadata", "%s=%s" % (key, value)]
        tmp = os.path.join(self.work, "made" + os.path.splitext(name)[1])
        ffmpeg(*args, tmp)
        os.replace(tmp, path)
        return path

    def library(self):
        self.tone("Album/01 One.flac", "One", art=True)
        self.tone("Album/02 Two.ogg", "Two")  # no art of its own: the folder's cover goes with it
        shutil.copy(self.picture, os.path.join(self.lib, "Album", "Cover.png"))
        self.kept = self.tone("Album/03 Three.mp3", "Three")
        self.local("lib/Album/notes.txt", b"liner notes")
        # Left out, as not audio, though no player could hold its name: no failure.
        self.local("lib/Album/.DS_Store", b"\0\0\0\1Bud1")

    def fake_ffmpeg(self, script):
        """A folder for PATH whose ffmpeg is the shell script given (REAL in it names
        the real ffmpeg) beside the real ffprobe; the folder's path."""
        bare = os.path.join(self.work, "bin")
        os.makedirs(bare, exist_ok=True)
        fake = os.path.join(bare, "ffmpeg")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n" + script.replace("REAL", shutil.which("ffmpeg")))
        os.chmod(fake, 0o755)
        if not os.path.exists(os.path.join(bare, "ffprobe")):
            os.symlink(shutil.which("ffprobe"), os.path.join(bare, "ffprobe"))
        return bare

    def sync(self, *args, check=0):
        return self.run_cli("sync", "--transcode", "mp3", *args, self.lib, ":/Music", check=check)

    def fetch(self, path):
        out = os.path.join(self.work, "back", os.path.basename(path))
        os.makedirs(os.path.dirname(out), exist_ok=True)
        if os.path.exists(out):
            os.remove(out)
        self.ok("get", path, out)
        return out

    def test_audio_is_encoded_with_tags_and_art_what_the_player_plays_is_copied_the_rest_stays(self):
        self.library()
        proc = self.sync()
        self.assertIn("copied 1, encoded 2, skipped 0, deleted 0, failed 0", proc.stdout)
        self.assertEqual(self.names("/Music/Album"), ["01 One.mp3", "02 Two.mp3", "03 Three.mp3"])
        for name, title in (("01 One.mp3", "One"), ("02 Two.mp3", "Two")):
            back = self.fetch("/Music/Album/" + name)
            with open(back, "rb") as f:
                self.assertEqual(f.read(4), b"ID3\x03", name)
            streams, tags = probe(back)
            self.assertEqual([s["codec_name"] for s in streams], ["mp3", "mjpeg"], name)
            self.assertLessEqual(max(streams[1]["width"], streams[1]["height"]), 500, name)
            art = os.path.join(self.work, "art.jpg")
            ffmpeg("-i", back, "-an", "-c:v", "copy", art)
            with open(art, "rb") as f:
                jpeg = f.read()
            self.assertTrue(jpeg.startswith(b"\xff\xd8") and b"\xff\xc0" in jpeg and b"\xff\xc2" not in jpeg, name)
            self.assertEqual(tags.get("title"), title)
            for key, value in TAGS.items():
                self.assertEqual(tags.get(key), value, (name, key))
        with open(self.fetch("/Music/Album/03 Three.mp3"), "rb") as back, open(self.kept, "rb") as source:
            self.assertEqual(back.read(), source.read())  # copied as it is
        # The options reach the encoder: a smaller art size, an ID3v1 copy, a constant rate.
        self.run_cli("rm", "/Music/Album/01 One.mp3", check=0)
        self.sync("--art-size", "120", "--id3v1", "--bitrate", "128")
        back = self.fetch("/Music/Album/01 One.mp3")
        streams, _ = probe(back)
        self.assertEqual((streams[1]["width"], streams[1]["height"]), (120, 90))
        with open(back, "rb") as f:
            data = f.read()
        self.assertEqual(data[-128:-125], b"TAG")
        # --keep names what the player plays by its extensions, --include adds files of
        # other kinds, --exclude leaves out any kind.
        proc = self.run_cli("sync", "--transcode", "mp3", "--dry-run", "--keep", "wma,.FLAC", self.lib, ":/Fresh",
                            check=0)
        self.assertEqual(proc.stdout.splitlines()[:-1], ["mkdir Album", "copy Album/01 One.flac",
                                                         "encode Album/02 Two.mp3", "encode Album/03 Three.mp3"])
        proc = self.run_cli("sync", "--transcode", "mp3", "--dry-run", "--include", "cover.*", "--exclude", "02*",
                            self.lib, ":/Fresh", check=0)
        self.assertEqual(proc.stdout.splitlines()[:-1], ["mkdir Album", "encode Album/01 One.mp3",
                                                         "copy Album/03 Three.mp3", "copy Album/Cover.png"])

    def test_a_second_run_sends_nothing_and_an_edited_source_is_encoded_again_alone(self):
        self.library()
        self.sync()
        counts = os.path.join(self.work, "counts")
        env = dict(self.env, QMX560_SIM_TRANSFERS=counts)
        proc = self.run_cli("sync", "--transcode", "mp3", self.lib, ":/Music", env=env, check=0)
        self.assertIn("copied 0, encoded 0, skipped 3, deleted 0, failed 0, 0 bytes", proc.stdout)
        with open(counts) as f:
            words = f.read().split()
        transfers, listings = int(words[1]), int(words[3])
        self.assertLessEqual(listings, 3)  # the top, /Music and the album: listings alone
        # No more on the wire than a listing of the same directories costs.
        os.remove(counts)
        self.run_cli("ls", "-R", "/", env=env, check=0)
        with open(counts) as f:
            self.assertLessEqual(transfers, int(f.read().split()[1]))
        old = os.stat(os.path.join(self.lib, "Album", "02 Two.ogg")).st_mtime
        self.tone("Album/02 Two.ogg", "Two, edited")
        os.utime(os.path.join(self.lib, "Album", "02 Two.ogg"), (old + 10, old + 10))
        proc = self.sync()
        self.assertEqual(proc.stdout.splitlines()[0], "re-encode Album/02 Two.mp3")
        self.assertIn("copied 0, encoded 1, skipped 2", proc.stdout)
        self.assertEqual(probe(self.fetch("/Music/Album/02 Two.mp3"))[1]["title"], "Two, edited")

    def test_delete_and_dry_run_go_through_the_name_mapping(self):
        self.library()
        self.sync()
        # Files the player holds under a source's own name stay: a file left out
        # (not audio) and one sent before as it was.
        self.ok("put", os.path.join(self.lib, "Album", "notes.txt"), "/Music/Album/")
        self.ok("put", os.path.join(self.lib, "Album", "01 One.flac"), "/Music/Album/")
        self.ok("put", self.local("stray.mp3", b"no source"), "/Music/Album/")
        os.remove(os.path.join(self.lib, "Album", "02 Two.ogg"))
        self.tone("Album/04 Four.wav", "Four")
        before = self.names("/Music/Album")
        proc = self.sync("--delete", "--dry-run")
        self.assertEqual(sorted(proc.stdout.splitlines()[:-1]),
                         ["delete Album/02 Two.mp3", "delete Album/stray.mp3", "encode Album/04 Four.mp3"])
        self.assertIn("would copy 0, would encode 1, skipped 2, would delete 2", proc.stdout)
        self.assertEqual(self.names("/Music/Album"), before)
        self.sync("--delete")
        self.assertEqual(self.names("/Music/Album"),
                         ["01 One.flac", "01 One.mp3", "03 Three.mp3", "04 Four.mp3", "notes.txt"])

    def test_the_encode_cache_refills_a_wiped_player_without_encoding(self):
        self.library()
        self.sync()
        cached = os.path.join(self.cache, "qmx560", "encoded")
        self.assertEqual(len([n for n in os.listdir(cached) if n.endswith(".mp3")]), 2)
        self.ok("rm", "-r", "/Music")
        # An ffmpeg that answers what it has but encodes nothing.
        bare = self.fake_ffmpeg('case "$*" in *-version*|*-encoders*) exec REAL "$@";; esac\nexit 1\n')
        env = dict(self.env, PATH=bare)
        proc = self.run_cli("sync", "--transcode", "mp3", "--no-cache", self.lib, ":/Music", env=env)
        self.assertIn("failed 2", proc.stderr)
        self.assertEqual(self.names("/Music/Album"), ["03 Three.mp3"])
        proc = self.run_cli("sync", "--transcode", "mp3", self.lib, ":/Music", env=env, check=0)
        self.assertIn("copied 0, encoded 2, skipped 1, deleted 0, failed 0", proc.stdout)
        self.assertEqual(probe(self.fetch("/Music/Album/02 Two.mp3"))[1]["title"], "Two")
        # Other settings are other encodings; the bound keeps the cache small, the oldest used going first.
        self.ok("rm", "-r", "/Music")
        self.sync("--quality", "5", "--cache-size", "20K")
        self.assertEqual(len(os.listdir(cached)), 1)

    def test_playlists_are_rewritten_to_the_names_the_player_keeps_on_both_firmware_dialects(self):
        self.library()
        self.local("lib/Album/mix.m3u8", b"\xef\xbb\xbf#EXTM3U\r\n#EXTINF:1,One\r\n01 One.flac\r\n02 Two.ogg\r\n"
                                         b"03 Three.mp3\r\ngone.flac\r\nnotes.txt\r\nhttp://radio/a.flac\r\n")
        proc = self.sync()
        self.assertIn("rewrite Album/mix.m3u8", proc.stdout)
        self.assertIn("Album/mix.m3u8: gone.flac names nothing the player gets", proc.stderr)
        self.assertIn("Album/mix.m3u8: notes.txt names nothing the player gets", proc.stderr)
        with open(self.fetch("/Music/Album/mix.m3u8"), "rb") as f:
            sent = f.read()
        self.assertEqual(sent, b"\xef\xbb\xbf#EXTM3U\r\n#EXTINF:1,One\r\n01 One.mp3\r\n02 Two.mp3\r\n"
                               b"03 Three.mp3\r\ngone.flac\r\nnotes.txt\r\nhttp://radio/a.flac\r\n")
        self.assertIn("copied 0, encoded 0, skipped 4", self.sync().stdout)  # the playlist is not sent again
        # Firmware that keeps short names only: the entries are the names it keeps.
        flat = os.path.join(self.work, "flat")
        os.mkdir(flat)
        for name in ("01 One.flac", "03 Three.mp3", "mix.m3u8"):
            shutil.copy2(os.path.join(self.lib, "Album", name), flat)
        old = ["--sim", os.path.join(self.work, "old"), "--firmware", "1.2"]
        self.run_cli(*old, "sync", "--transcode", "mp3", flat, ":/", sim=False, check=0)
        kept = self.names_of(old)
        self.assertIn("MIX.M3U", kept)  # the short name keeps three letters of the extension
        with open(self.fetch_from(old, "/MIX.M3U"), "rb") as f:
            lines = f.read().decode("utf-8-sig").split("\r\n")
        entries = [lines[2], lines[4]]  # 01 One and 03 Three (02 Two is not in this library)
        self.assertEqual(len(entries), 2)
        for entry in entries:
            self.assertIn(entry, kept)
        self.assertNotEqual(entries[0], "01 One.mp3")

    def names_of(self, player):
        out = self.run_cli(*player, "ls", "--json", sim=False, check=0).stdout
        return [e["name"] for e in json.loads(out)["entries"]]

    def fetch_from(self, player, path):
        out = os.path.join(self.work, "back-old")
        if os.path.exists(out):
            os.remove(out)
        self.run_cli(*player, "get", path, out, sim=False, check=0)
        return out

    def test_an_undecodable_source_is_reported_and_skipped_and_the_rest_goes_on(self):
        self.tone("Album/01 Good.flac", "Good")
        self.local("lib/Album/00 Broken.flac", b"fLaC but nothing after it")
        self.tone("Album/01 Good.wav", "Good")  # would land on the same name
        proc = self.sync(check=5)
        self.assertIn("skipped Album/01 Good.wav: Album/01 Good.flac is sent under the same name on the player",
                      proc.stderr)
        self.assertIn("skipped %s: it could not be encoded: " % os.path.join(self.lib, "Album", "00 Broken.flac"),
                      proc.stderr)
        self.assertIn("copied 0, encoded 1, skipped 0, deleted 0, failed 2", proc.stderr)
        self.assertEqual(self.names("/Music/Album"), ["01 Good.mp3"])
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_library_whose_path_looks_like_an_encoder_protocol_is_read_as_files(self):
        lib = os.path.join(self.work, "pipe:0")  # ffmpeg would read its standard input
        os.rename(self.lib, lib)
        self.lib = lib
        self.tone("Album/01 One.flac", "One")
        self.run_cli("sync", "--transcode", "mp3", "pipe:0", ":/Music", check=0)
        self.assertEqual(probe(self.fetch("/Music/Album/01 One.mp3"))[1]["title"], "One")

    def test_ctrl_c_mid_encode_leaves_nothing_on_the_player_or_here(self):
        self.tone("Album/01 Long.flac", "Long", seconds=900)
        proc = subprocess.Popen([cli_test.qmx560_path(), "--sim", self.sim, "sync", "--transcode", "mp3", self.lib,
                                 ":/Music"], env=self.env, cwd=self.work, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        def encoding():
            # The encode has begun once its output is in a private folder (the check of
            # what ffmpeg can do, before it, keeps other names in its own).
            return any(name.startswith("01 Long.mp3") for _, _, names in os.walk(self.tmp) for name in names)
        deadline = time.time() + 30
        while time.time() < deadline and not encoding():
            time.sleep(0.05)
        self.assertTrue(encoding(), "the encode did not begin")
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 130, out + err)
        self.assertIn("cancelled", err)
        # No file on the player (its directories are made once ffmpeg has answered,
        # which the Ctrl-C may come before).
        self.assertEqual(self.tree("/"), {})
        self.assertEqual(os.listdir(self.tmp), [])

    def test_ctrl_c_while_the_encoder_is_asked_for_is_a_cancel(self):
        # Ctrl-C stops the tool being asked what it can do: a cancel, not an encoder missing.
        self.library()
        bare = self.fake_ffmpeg('case "$*" in *-encoders*) sleep 30;; esac\nexec REAL "$@"\n')
        proc = subprocess.Popen([cli_test.qmx560_path(), "--sim", self.sim, "sync", "--transcode", "mp3", self.lib,
                                 ":/Music"], env=dict(self.env, PATH=bare + ":/usr/bin:/bin"), cwd=self.work,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 130, out + err)
        self.assertIn("cancelled", err)
        self.assertNotIn("libmp3lame", err)
        self.assertEqual(self.names("/"), [])

    def tree(self, top):
        """Every file under top on the player, by its path below top, with its bytes."""
        found = {}
        listing = self.listing(top)
        for entry in listing["entries"]:
            path = top + "/" + entry["name"]
            if entry["type"] == "directory":
                found.update({entry["name"] + "/" + k: v for k, v in self.tree(path).items()})
            else:
                with open(self.fetch(path), "rb") as f:
                    found[entry["name"]] = f.read()
        return found

    def test_several_encoders_land_what_one_lands_and_a_second_run_sends_nothing(self):
        self.library()
        self.tone("Album/04 Four.wav", "Four")
        self.local("lib/Album/mix.m3u", b"01 One.flac\n04 Four.wav\n")
        os.mkdir(os.path.join(self.lib, "Second"))
        for name in ("01 Uno.flac", "02 Dos.ogg", "03 Tres.flac"):
            self.tone("Second/" + name, name[3:].split(".")[0])
        one = self.run_cli("sync", "--transcode", "mp3", "--no-cache", "--jobs", "1", self.lib, ":/One", check=0)
        self.assertIn("copied 2, encoded 6, skipped 0, deleted 0, failed 0", one.stdout)
        # On a terminal, the progress line counts the files encoded beside those sent.
        code, seen, _ = cli_test.run_on_pty([cli_test.qmx560_path(), "--sim", self.sim, "sync", "--transcode", "mp3",
                                             "--no-cache", "--jobs", "4", self.lib, ":/Four"], self.env, self.work,
                                            columns=160)
        self.assertEqual(code, 0, seen)
        self.assertIn("copied 2, encoded 6, skipped 0, deleted 0, failed 0", seen)
        self.assertRegex(seen, r"\[encoded +\d/6, sent +\d/8 ")
        steps = r"^(?:mkdir|copy|encode|rewrite) [^/\n][^\n]*"  # the top's mkdir names the top
        self.assertEqual(sorted(re.findall(steps, one.stdout, re.M)),
                         sorted(re.findall(steps, seen.replace("\r", "\n"), re.M)))
        four = self.tree("/Four")
        self.assertEqual(sorted(four), ["Album/01 One.mp3", "Album/02 Two.mp3", "Album/03 Three.mp3",
                                        "Album/04 Four.mp3", "Album/mix.m3u", "Second/01 Uno.mp3",
                                        "Second/02 Dos.mp3", "Second/03 Tres.mp3"])
        self.assertEqual(four, self.tree("/One"))  # the same bytes, tags and art, whatever the order they landed in
        proc = self.run_cli("sync", "--transcode", "mp3", "--jobs", "4", self.lib, ":/Four", check=0)
        self.assertEqual(proc.stdout, "copied 0, encoded 0, skipped 8, deleted 0, failed 0, 0 bytes\n")
        self.assertEqual(os.listdir(self.tmp), [])

    def test_an_encode_that_fails_among_several_is_skipped_and_the_rest_lands(self):
        for n in range(1, 7):
            self.tone("Album/%02d Good.flac" % n, "Good %d" % n)
        self.local("lib/Album/03 Broken.flac", b"fLaC but nothing after it")
        proc = self.sync("--jobs", "4", check=5)
        self.assertIn("skipped %s: it could not be encoded: " % os.path.join(self.lib, "Album", "03 Broken.flac"),
                      proc.stderr)
        self.assertIn("copied 0, encoded 6, skipped 0, deleted 0, failed 1", proc.stderr)
        self.assertEqual(self.names("/Music/Album"), ["%02d Good.mp3" % n for n in range(1, 7)])
        for n in (2, 4, 6):
            self.assertEqual(probe(self.fetch("/Music/Album/%02d Good.mp3" % n))[1]["title"], "Good %d" % n)
        self.assertEqual(os.listdir(self.tmp), [])
        cached = os.path.join(self.cache, "qmx560", "encoded")
        self.assertEqual(sorted(n.endswith(".mp3") and len(n) == 68 for n in os.listdir(cached)), [True] * 6)

    def encoders_running(self):
        """The ffmpeg processes that read this library."""
        running = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                continue
            if words and os.path.basename(words[0]) == b"ffmpeg" and any(self.lib.encode() in w for w in words):
                running.append(pid)
        return running

    def test_ctrl_c_with_several_encoders_running_stops_them_all_and_leaves_nothing(self):
        for n in range(1, 7):
            self.tone("Album/%02d Long.flac" % n, "Long", seconds=600)
        proc = subprocess.Popen([cli_test.qmx560_path(), "--sim", self.sim, "sync", "--transcode", "mp3", "--jobs",
                                 "4", self.lib, ":/Music"], env=self.env, cwd=self.work, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        def encoding():
            return sum(name.endswith(" Long.mp3") for _, _, names in os.walk(self.tmp) for name in names)
        deadline = time.time() + 30
        while time.time() < deadline and encoding() < 4:
            time.sleep(0.05)
        self.assertEqual(encoding(), 4, "four encodes did not begin")
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 130, out + err)
        self.assertIn("cancelled", err)
        self.assertEqual(self.encoders_running(), [])
        self.assertEqual(self.tree("/"), {})
        self.assertEqual(os.listdir(self.tmp), [])
        cached = os.path.join(self.cache, "qmx560", "encoded")
        self.assertEqual(os.listdir(cached) if os.path.isdir(cached) else [], [])  # nothing half-written

    def test_without_ffmpeg_nothing_starts_and_the_package_is_named(self):
        self.library()
        bare = os.path.join(self.work, "bin")
        os.mkdir(bare)
        proc = self.run_cli("sync", "--transcode", "mp3", self.lib, ":/Music", env=dict(self.env, PATH=bare))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stderr.splitlines()[-1],
                         "qmx560: sync --transcode needs ffmpeg, which was not found: install Debian's package ffmpeg"
                         " (apt-get install ffmpeg); nothing was sent")
        self.assertEqual(self.names("/"), [])
        # ffmpeg without the MP3 encoder is told apart.
        self.fake_ffmpeg("echo ' A..... aac   AAC (Advanced Audio Coding)'\n")
        proc = self.run_cli("sync", "--transcode", "mp3", self.lib, ":/Music", env=dict(self.env, PATH=bare))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("needs ffmpeg with the MP3 encoder (libmp3lame)", proc.stderr)
        self.assertEqual(self.names("/"), [])


def mpeg_frames(path):
    """An MP3's audio frames: its bytes between its ID3v2 header and its ID3v1 copy,
    without the leading frame that carries no audio but the stream's summary (Xing, Info)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:3] == b"ID3":
        data = data[10 + (data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9]):]
    if data[-128:-125] == b"TAG":
        data = data[:-128]
    if b"Xing" in data[:64] or b"Info" in data[:64]:
        # MPEG-1 layer III: 144 * rate / sample rate bytes, and the padding byte.
        rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
        samples = [44100, 48000, 32000]
        assert data[1] & 0xFE == 0xFA, data[:4]
        size = 144000 * rates[data[2] >> 4] // samples[(data[2] >> 2) & 3] + ((data[2] >> 1) & 1)
        data = data[size:]
    return data


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "ffmpeg is not installed (scripts/deps.sh)")
class TestProfiles(Player):
    """Profiles from the profile file, --retag, re-encoding on changed settings, playlists."""
    def setUp(self):
        super().setUp()
        library_fixture(self)

    tone, library, sync, fetch = TestTranscode.tone, TestTranscode.library, TestTranscode.sync, TestTranscode.fetch
    names_of, fetch_from = TestTranscode.names_of, TestTranscode.fetch_from

    def profiles(self, text):
        os.makedirs(os.path.join(self.config, "qmx560"), exist_ok=True)
        self.profile_file = os.path.join(self.config, "qmx560", "profiles.conf")
        with open(self.profile_file, "w") as f:
            f.write(text)

    def transcode(self, profile, *args, check=0, dest=":/Music"):
        return self.run_cli("sync", "--transcode", profile, *args, self.lib, dest, check=check)

    def test_a_profile_of_the_file_is_chosen_and_the_command_line_overrides_it(self):
        self.library()
        self.profiles("# profiles for the car\n[car]\nbitrate = 128\nkeep = mp3, wma, ogg\ninclude = cover.*\n")
        proc = self.transcode("car", "--dry-run")
        self.assertEqual(proc.stdout.splitlines()[:-1], ["mkdir Album", "encode Album/01 One.mp3",
                                                         "copy Album/02 Two.ogg", "copy Album/03 Three.mp3",
                                                         "copy Album/Cover.png"])
        # The command line's settings go over the profile's.
        proc = self.transcode("car", "--dry-run", "--keep", "mp3", "--exclude", "03*")
        self.assertEqual(proc.stdout.splitlines()[:-1], ["mkdir Album", "encode Album/01 One.mp3",
                                                         "encode Album/02 Two.mp3", "copy Album/Cover.png"])
        self.transcode("car", "--bitrate", "96")
        out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate",
                              "-of", "csv=p=0",
                              self.fetch("/Music/Album/01 One.mp3")], capture_output=True, text=True).stdout
        self.assertLess(abs(int(out) - 96000), 8000)
        # The README's example is a profile file as it stands.
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "README.md")) as f:
            readme = f.read()
        self.profiles(readme[readme.index("```ini\n") + 7:readme.index("```", readme.index("```ini\n") + 7)])
        for name in ("car", "small"):
            self.transcode(name, "--dry-run", dest=":/Readme")
        # A [mp3] section changes the built-in profile.
        self.profiles("[mp3]\r\nquality = 7\r\nart-size = 120\r\nid3v1 = yes\r\n")
        self.transcode("mp3", dest=":/Small")
        back = self.fetch("/Small/Album/01 One.mp3")
        streams, _ = probe(back)
        self.assertEqual((streams[1]["width"], streams[1]["height"]), (120, 90))
        with open(back, "rb") as f:
            self.assertEqual(f.read()[-128:-125], b"TAG")

    def test_a_bad_profile_line_or_an_unknown_profile_is_one_sentence_before_anything_is_sent(self):
        self.library()
        cases = [
            ("[a]\nquality = 11\n", 'line 2: quality must be a whole number from 0 (best) to 9, not "11"'),
            ("[a]\nquality = 2; rm -rf /\n", 'line 2: quality must be a whole number from 0 (best) to 9'),
            ("[a]\n\n# ok\nloudness = 3\n", "line 4: loudness is no setting (the settings: format, quality"),
            ("quality = 2\n[a]\n", "line 1: a setting before the first [profile] line"),
            ("[a]\nbitrate = 128\nquality = 2\n", "line 3: [a] gives both quality and bitrate"),
            ("[a]\nart-size = 500\nart-size = 200\n", "line 3: art-size is given again in [a] (first on line 2)"),
            ("[a]\n[b]\n[a]\n", "line 3: the profile [a] is given again (first on line 1)"),
            ("[a]\nformat = ogg\n", 'line 2: format must be mp3 (the one encoding sync makes), not "ogg"'),
            ("[a]\nkeep = mp3,,wma\n", "line 2: keep must be extensions separated by commas"),
            ("[a]\nplaylist-sep = :\n", 'line 2: playlist-sep must be / or \\, not ":"'),
            ("[a b]\n", 'line 1: the profile name "a b" is not a name'),
            ("[a]\nid3v1\n", "line 2: neither a [profile] nor a key = value line"),
        ]
        for text, expected in cases:
            self.profiles(text)
            proc = self.transcode("a", check=1)
            lines = proc.stderr.splitlines()
            self.assertEqual(len(lines), 1, proc.stderr)
            self.assertIn("qmx560: %s, %s" % (self.profile_file, expected), lines[0])
            self.assertFalse(os.path.exists(self.sim), text)  # the player was not even opened
        self.profiles("[car]\nquality = 4\n")
        proc = self.transcode("van", check=1)
        self.assertEqual(proc.stderr, "qmx560: --transcode van: no such profile: the built-in one is mp3, and others "
                                      "are [sections] of %s; nothing was sent\n" % self.profile_file)
        self.assertIn("--transcode : no such profile", self.transcode("", check=1).stderr)  # not a sync without one
        self.assertFalse(os.path.exists(self.sim))

    def test_retag_rewrites_the_tags_and_art_of_copied_mp3s_and_keeps_their_audio_frames(self):
        self.library()
        source = os.path.join(self.lib, "Album", "04 Four.mp3")
        ffmpeg("-i", self.kept, "-i", self.picture, "-map", "0:a", "-map", "1:v", "-c", "copy",
               "-disposition:v", "attached_pic", "-id3v2_version", "4", source)
        proc = self.transcode("mp3", "--retag", "--art-size", "200", "--id3v1")
        self.assertIn("encode Album/04 Four.mp3", proc.stdout)
        self.assertIn("copied 0, encoded 4, skipped 0", proc.stdout)
        for name, title in (("03 Three.mp3", "Three"), ("04 Four.mp3", "Three")):
            back = self.fetch("/Music/Album/" + name)
            with open(back, "rb") as f:
                data = f.read()
            self.assertEqual(data[:4], b"ID3\x03", name)
            self.assertEqual(data[-128:-125], b"TAG", name)
            streams, tags = probe(back)
            self.assertEqual(tags.get("title"), title)
            self.assertEqual(tags.get("album"), "Sines")
            self.assertEqual([s["codec_name"] for s in streams], ["mp3", "mjpeg"], name)
            self.assertLessEqual(max(streams[1]["width"], streams[1]["height"]), 200, name)
            self.assertEqual(mpeg_frames(back), mpeg_frames(os.path.join(self.lib, "Album", name)), name)
        # Encoded once: the second run sends nothing, and a player filled again takes them from the cache.
        self.assertIn("copied 0, encoded 0, skipped 4, deleted 0, failed 0, 0 bytes",
                      self.transcode("mp3", "--retag", "--art-size", "200", "--id3v1").stdout)
        self.assertEqual(len(os.listdir(os.path.join(self.cache, "qmx560", "encoded"))), 4)

    def test_changed_settings_re_encode_the_files_they_affect_and_only_those_still_as_sent(self):
        self.library()
        self.profiles("[car]\nquality = 2\nretag = yes\n")
        self.assertIn("copied 0, encoded 3, skipped 0", self.transcode("car").stdout)
        # The quality shapes encodings, not MP3s retagged (their audio is copied).
        self.profiles("[car]\nquality = 6\nretag = yes\n")
        proc = self.transcode("car")
        lines = proc.stdout.splitlines()  # encoders beside each other: sent as each is whole
        self.assertEqual(sorted(lines[:-1]), ["re-encode Album/01 One.mp3", "re-encode Album/02 Two.mp3"])
        self.assertEqual(lines[-1], "copied 0, encoded 2, skipped 1, deleted 0, failed 0, %s bytes"
                         % proc.stdout.split()[-2])
        self.assertIn("encoded 0, skipped 3", self.transcode("car").stdout)
        # The art's size shapes them all; the command line's settings count as the profile's.
        proc = self.transcode("car", "--art-size", "100", "--dry-run")
        self.assertEqual(sorted(proc.stdout.splitlines()[:-1]), ["re-encode Album/01 One.mp3",
                                                                 "re-encode Album/02 Two.mp3",
                                                                 "re-encode Album/03 Three.mp3"])
        # A file replaced on the player since is judged as today (by its time), and
        # without the record every file is.
        other = self.local("other/01 One.mp3", b"not the encoding")
        source = os.stat(os.path.join(self.lib, "Album", "01 One.flac")).st_mtime
        os.utime(other, (source, source))
        self.ok("put", "-f", other, "/Music/Album/")
        proc = self.transcode("car", "--quality", "3", "--dry-run")
        self.assertEqual(proc.stdout.splitlines()[:-1], ["re-encode Album/02 Two.mp3"])
        # The record is bounded: past 100000 files the oldest go, and the newest stay.
        players = os.path.join(self.cache, "qmx560", "players")
        with open(os.path.join(self.sim, "unique-id")) as f:
            record = os.path.join(players, "11bb-9003-%s-0" % f.read().strip())
        with open(record) as f:
            header, *lines = f.read().splitlines()
        fake = ["0000000000000000\t1\t0\t0\t/old/%d.mp3" % n for n in range(100000)]
        with open(record, "w") as f:
            f.write("\n".join([header] + fake + lines + ["not\ta\trecord", "\t" * 9]) + "\n")
        proc = self.transcode("car", "--quality", "3")
        self.assertEqual(proc.stdout.splitlines()[:-1], ["re-encode Album/02 Two.mp3"])
        with open(record) as f:
            kept = f.read().splitlines()
        self.assertEqual(len(kept), 100001)
        self.assertEqual(kept[0], header)
        self.assertEqual(kept[1:3], fake[3:5])  # the oldest gave way to the newest
        self.assertTrue(kept[-1].endswith("/music/album/02 two.mp3"), kept[-3:])
        shutil.rmtree(players)
        self.assertIn("would encode 0, skipped 3", self.transcode("car", "--quality", "4", "--dry-run").stdout)

    def test_playlists_outside_and_inside_resolve_in_the_library_with_the_separator_asked_for(self):
        self.library()
        album = os.path.join(self.lib, "Album")
        self.local("lib/Lists/road.m3u8", ("#EXTM3U\n../Album/01 One.flac\n%s/02 Two.ogg\n../../escape.flac\n"
                                           % album).encode())
        self.local("escape.flac", b"outside the library")
        best = self.local("outside/best.m3u", ("#EXTM3U\r\nAlbum\\01 One.flac\r\n%s/03 Three.mp3\r\nLists/road.m3u8"
                                               "\r\n../escape.flac\r\n" % album).encode())
        # The library given as a relative path: absolute entries inside it resolve all the same.
        proc = self.run_cli("sync", "--transcode", "mp3", "--playlist", best, "lib", ":/Music", check=0)
        self.assertIn("rewrite best.m3u", proc.stdout.splitlines())
        self.assertIn("rewrite Lists/road.m3u8", proc.stdout.splitlines())
        self.assertIn("%s: ../escape.flac names nothing the player gets" % best, proc.stderr)
        self.assertIn("Lists/road.m3u8: ../../escape.flac names nothing the player gets", proc.stderr)
        with open(self.fetch("/Music/best.m3u"), "rb") as f:
            first = f.read()
        self.assertEqual(first, b"#EXTM3U\r\nAlbum\\01 One.mp3\r\nAlbum/03 Three.mp3\r\nLists/road.m3u8\r\n"
                                b"../escape.flac\r\n")
        with open(self.fetch("/Music/Lists/road.m3u8"), "rb") as f:
            self.assertEqual(f.read(), b"#EXTM3U\n../Album/01 One.mp3\n../Album/02 Two.mp3\n../../escape.flac\n")
        # A second sync sends nothing, and one that sends them again writes the same bytes.
        self.assertIn("copied 0, encoded 0, skipped 5", self.transcode("mp3", "--playlist", best).stdout)
        later = time.time() + 10
        os.utime(best, (later, later))
        self.assertEqual(self.transcode("mp3", "--playlist", best).stdout.splitlines()[0], "rewrite best.m3u")
        with open(self.fetch("/Music/best.m3u"), "rb") as f:
            self.assertEqual(f.read(), first)
        # Another separator is another setting: the playlists are written again with it.
        proc = self.transcode("mp3", "--playlist", best, "--playlist-sep", "\\")
        self.assertEqual(sorted(proc.stdout.splitlines()[:-1]), ["rewrite Lists/road.m3u8", "rewrite best.m3u"])
        with open(self.fetch("/Music/Lists/road.m3u8"), "rb") as f:
            self.assertEqual(f.read(), b"#EXTM3U\n..\\Album\\01 One.mp3\n..\\Album\\02 Two.mp3\n../../escape.flac\n")
        # What --playlist names is checked before anything is sent.
        notes = self.local("outside/notes.txt", b"x")
        proc = self.transcode("mp3", "--playlist", best, "--playlist", notes, "--dry-run", check=1)
        self.assertIn("--playlist %s: not a playlist (.m3u or .m3u8); nothing was sent" % notes, proc.stderr)
        again = self.local("elsewhere/Best.M3U", b"")
        proc = self.transcode("mp3", "--playlist", best, "--playlist", again, check=1)
        self.assertIn("--playlist %s: --playlist %s lands under the same name at the top; nothing was sent"
                      % (again, best), proc.stderr)
        self.local("lib/BEST.m3u", b"")
        proc = self.transcode("mp3", "--playlist", best, check=1)
        self.assertIn("--playlist %s: best.m3u is a name the library's top holds already; nothing was sent" % best,
                      proc.stderr)
        self.assertEqual(proc.stdout, "")

    def test_a_playlist_is_written_in_the_encoding_its_name_on_the_player_says_and_what_it_cannot_hold_is_said(self):
        os.rmdir(os.path.join(self.lib, "Album"))  # a folder of files, for firmware without directories too
        self.tone("01 One.flac", "One")
        self.tone("03 Three.mp3", "Three")
        text = "#EXTM3U\r\n#EXTINF:1,Caf\u00e9\r\n01 One.flac\r\n#EXTINF:1,\u65e5\u672c\r\n03 Three.mp3\r\n"
        self.local("lib/mix.m3u8", b"\xef\xbb\xbf" + text.encode("utf-8"))
        self.local("lib/latin.m3u", "#EXTINF:1,Caf\u00e9\n01 One.flac\n".encode("latin-1"))
        latin = dict(self.env, LC_ALL="en_US.ISO-8859-1")
        # Firmware that keeps long names: mix.m3u8 stays UTF-8, latin.m3u in this computer's code set.
        self.run_cli("sync", "--transcode", "mp3", self.lib, ":/", env=latin, check=0)
        with open(self.fetch("/mix.m3u8"), "rb") as f:
            self.assertEqual(f.read(), b"\xef\xbb\xbf" + text.replace(".flac", ".mp3").encode("utf-8"))
        with open(self.fetch("/latin.m3u"), "rb") as f:
            self.assertEqual(f.read(), "#EXTINF:1,Caf\u00e9\n01 One.mp3\n".encode("latin-1"))
        # Below 1.3 mix.m3u8 is kept as MIX.M3U: the player reads it in the code page.
        old = ["--sim", os.path.join(self.work, "old"), "--firmware", "1.2"]
        proc = self.run_cli(*old, "sync", "--transcode", "mp3", self.lib, ":/", sim=False, env=latin, check=0)
        self.assertIn("mix.m3u8: line 4 cannot be written in the encoding the player reads MIX.M3U in (ISO-8859-1);"
                      " it was left out", proc.stderr)
        with open(self.fetch_from(old, "/MIX.M3U"), "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(lines[:2], [b"#EXTM3U", b"#EXTINF:1,Caf\xe9"])
        self.assertEqual(len(lines), 5)  # the line of characters outside the code page went
        kept = self.names_of(old)
        self.assertIn(lines[2].decode(), kept)
        self.assertIn(lines[3].decode(), kept)
        # In a UTF-8 locale the code page is UTF-8: every line stays, and so does the byte-order mark.
        utf8 = ["--sim", os.path.join(self.work, "old-utf8"), "--firmware", "1.2"]
        self.run_cli(*utf8, "sync", "--transcode", "mp3", self.lib, ":/", sim=False, env=dict(self.env, LC_ALL="C.UTF-8"),
                     check=0)
        with open(self.fetch_from(utf8, "/MIX.M3U"), "rb") as f:
            sent = f.read()
        self.assertTrue(sent.startswith(b"\xef\xbb\xbf#EXTM3U\r\n#EXTINF:1,Caf\xc3\xa9\r\n"), sent)
        self.assertIn("\u65e5\u672c".encode("utf-8"), sent)


if __name__ == "__main__":
    cli_test.BIN = sys.argv.pop(1)
    unittest.main()
