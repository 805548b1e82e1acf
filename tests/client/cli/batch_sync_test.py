#!/usr/bin/env python3
"""batch_sync_test.py - the qmx560 client's batches and sync end to end against the
simulated player: put, get and rm going on past an operand that fails with the worst
exit code, --skip-existing, rm -r, mkdir -p, ls -R, mv between directories, the
modification time get sets, --version, and sync both ways with --delete, --checksum
and --dry-run.

    batch_sync_test.py BIN_DIR [unittest arguments, e.g. a test class name]
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test  # noqa: E402
from cli_test import Player  # noqa: E402


def read(path):
    with open(path, "rb") as f:
        return f.read()


class TestBatches(Player):
    def run_on_terminal(self, *args):
        """The client with standard output and error on a pseudo-terminal: its exit code and what the
        terminal got."""
        code, seen, _ = cli_test.run_on_pty([cli_test.qmx560_path(), "--sim", self.sim] + list(args), self.env,
                                            self.work, stdin_on_pty=False)
        return code, seen

    def test_the_progress_line_shows_the_batch_files_and_bytes(self):
        files = [self.local("tree/f%d.bin" % i, os.urandom(2000000)) for i in range(3)]
        code, seen = self.run_on_terminal("put", *files, "/")
        self.assertEqual(code, 0, seen)
        self.assertRegex(seen, r"\[1/3 +\S+/5\.7M *\]")  # the first file of three, of 5.7 MiB in all
        self.assertIn("put: 3 files (6000000 bytes)", seen)
        code, seen = self.run_on_terminal("get", "-r", "/", os.path.join(self.work, "back"))
        self.assertEqual(code, 0, seen)
        self.assertRegex(seen, r"\[1/3 +\S+/5\.7M *\]")
        code, seen = self.run_on_terminal("sync", os.path.join(self.work, "tree"), ":/copy")
        self.assertEqual(code, 0, seen)
        self.assertRegex(seen, r"\[1/3 +\S+/5\.7M *\]")

    def test_put_goes_on_past_failures_and_exits_with_the_worst(self):
        self.ok("mkdir", "/d")
        a = self.local("a.mp3", b"a" * 100)
        c = self.local("c.mp3", b"c" * 300)
        self.ok("put", self.local("taken.mp3", b"old"), "/d")
        taken = self.local("taken.mp3", b"new contents")
        missing = os.path.join(self.work, "missing.mp3")
        proc = self.run_cli("put", a, missing, taken, c, "/d")
        self.assertEqual(proc.returncode, 5, proc.stderr)  # a host file (5) is worse than a name taken (6)
        self.assertIn("missing.mp3", proc.stderr)
        self.assertIn("taken.mp3: exists on the player", proc.stderr)
        self.assertIn("2 failed", proc.stderr)
        self.assertEqual(self.names("/d"), ["a.mp3", "c.mp3", "taken.mp3"])
        self.ok("get", "/d/taken.mp3", os.path.join(self.work, "back"))
        self.assertEqual(read(os.path.join(self.work, "back")), b"old")

    def test_get_and_rm_go_on_past_a_missing_name(self):
        for name in ("one", "two"):
            self.ok("put", self.local(name + ".txt", name.encode()))
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        proc = self.run_cli("get", "one.txt", "nothing.txt", "two.txt", out)
        self.assertEqual(proc.returncode, 6, proc.stderr)
        self.assertIn("nothing.txt", proc.stderr)
        self.assertEqual(sorted(os.listdir(out)), ["one.txt", "two.txt"])
        proc = self.run_cli("rm", "one.txt", "nothing.txt", "two.txt")
        self.assertEqual(proc.returncode, 6, proc.stderr)
        self.assertIn("1 failed", proc.stderr)
        self.assertEqual(self.names(), [])

    def test_put_r_skips_unholdable_names_and_goes_on_past_a_clash(self):
        tree = os.path.join(self.work, "tree")
        self.local("tree/a.txt", b"a")
        self.local("tree/what?.txt", b"q")
        self.local("tree/sub/b.txt", b"b")
        self.ok("mkdir", "-p", "/tree/sub/b.txt")  # a directory where the tree has a file
        proc = self.run_cli("put", "-r", tree, "/")
        self.assertEqual(proc.returncode, 6, proc.stderr)
        self.assertIn("what?.txt", proc.stderr)
        self.assertEqual(self.names("/tree"), ["a.txt", "sub"])

    def counted(self, *args):
        """Runs the client; the transfers and listings the simulated player counted."""
        counts = os.path.join(self.work, "counts")
        if os.path.exists(counts):
            os.remove(counts)
        env = dict(self.env, QMX560_SIM_TRANSFERS=counts)
        self.run_cli(*args, env=env, check=0)
        words = read(counts).split()
        return int(words[1]), int(words[3])

    def test_a_batch_lists_each_directory_once_and_walks_no_further_than_it_must(self):
        n = 40
        self.ok("mkdir", "/batch")
        # Each directory made costs its command and answer; the directory is listed once.
        transfers, listings = self.counted("mkdir", *["/batch/dir %02d" % i for i in range(n)])
        self.assertEqual(listings, 2)  # the root, then /batch
        self.assertTrue(2 * n <= transfers < 2 * n + 20, transfers)
        self.assertEqual(len(self.names("/batch")), n)
        files = [self.local("f/track %02d.mp3" % i, b"x" * (100 + i)) for i in range(n)]
        self.ok("put", *files, "/batch")
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        # A file fetched costs its own exchange, no walk back and forth.
        transfers, listings = self.counted("get", *["/batch/track %02d.mp3" % i for i in range(n)], out)
        self.assertEqual(listings, 2)
        self.assertTrue(3 * n <= transfers < 5 * n + 20, transfers)
        self.assertEqual(sorted(os.listdir(out)), sorted(os.path.basename(f) for f in files))
        # A directory shown is one listing of it (and one of the root to find it by name).
        self.assertEqual(self.counted("ls", "-l")[1], 1)
        self.assertEqual(self.counted("ls", "-l", "/batch")[1], 2)
        # The directories made are found again by a later step of the same run.
        self.ok("mkdir", "-p", "/batch/dir 00/a/b", "/batch/dir 01/c")
        self.assertEqual(self.names("/batch/dir 00/a"), ["b"])

    def test_skip_existing_copies_only_what_is_missing(self):
        tree = os.path.join(self.work, "tree")
        self.local("tree/a.txt", b"first")
        self.ok("put", "-r", tree, "/")
        self.local("tree/a.txt", b"changed, but kept on the player")
        self.local("tree/new/b.txt", b"b")
        self.assertNotEqual(self.run_cli("put", "-r", tree, "/").returncode, 0)
        self.ok("put", "-r", "--skip-existing", tree, "/")
        self.assertEqual(self.names("/tree"), ["a.txt", "new"])
        self.assertEqual(self.names("/tree/new"), ["b.txt"])
        self.ok("get", "/tree/a.txt", os.path.join(self.work, "a.back"))
        self.assertEqual(read(os.path.join(self.work, "a.back")), b"first")
        # get -r --skip-existing leaves a host file of that name as it is.
        back = os.path.join(self.work, "back")
        os.makedirs(os.path.join(back, "tree"))
        with open(os.path.join(back, "tree", "a.txt"), "wb") as f:
            f.write(b"mine")
        self.ok("get", "-r", "--skip-existing", "/tree", back)
        self.assertEqual(read(os.path.join(back, "tree", "a.txt")), b"mine")
        self.assertEqual(read(os.path.join(back, "tree", "new", "b.txt")), b"b")


class TestWildcards(Player):
    """Wildcards in the last component of a player path, expanded against its
    listing as the player matches names."""

    def setUp(self):
        super().setUp()
        self.ok("mkdir", "/Podcasts")
        for name in ("ep1.mp3", "EP2.MP3", "notes.txt", "[live].mp3", ".hidden.mp3"):
            self.ok("-q", "put", self.local(name, name.encode()), "/Podcasts/")

    def test_get_and_rm_take_what_a_pattern_matches(self):
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        proc = self.ok("get", "/podcasts/*.mp3", out)
        self.assertEqual(sorted(os.listdir(out)), ["EP2.MP3", "[live].mp3", "ep1.mp3"])  # not .hidden.mp3
        self.assertIn("get: 3 files", proc.stdout)
        # A name that is there is itself, brackets and all; "[a-z]" is a class otherwise.
        self.ok("get", "/Podcasts/[live].mp3", os.path.join(out, "literal"))
        self.assertEqual(read(os.path.join(out, "literal")), b"[live].mp3")
        # Several matches need a folder; a pattern that matches nothing is a missing name.
        proc = self.run_cli("get", "/Podcasts/ep?.mp3", os.path.join(out, "one-file"))
        self.assertEqual(proc.returncode, 5, proc.stderr)
        proc = self.run_cli("rm", "/Podcasts/*.ogg", "/Podcasts/e[pq]1.*")
        self.assertEqual(proc.returncode, 6, proc.stderr)
        self.assertIn("/Podcasts/*.ogg: no name on the player matches", proc.stderr)
        self.assertEqual(self.names("/Podcasts"), [".hidden.mp3", "EP2.MP3", "[live].mp3", "notes.txt"])
        self.ok("rm", "/Podcasts/*.MP3")
        self.assertEqual(self.names("/Podcasts"), [".hidden.mp3", "notes.txt"])

    def test_a_listing_that_came_short_expands_nothing(self):
        proc = self.run_cli("rm", "/Podcasts/*.mp3", env=dict(self.env, QMX560_SIM_CUT_LISTINGS="all"))
        self.assertEqual(proc.returncode, 4, proc.stderr)
        self.assertIn("listing came incomplete", proc.stderr)
        self.assertEqual(len(self.names("/Podcasts")), 5)


class TestUsualForms(Player):
    def test_rm_r_removes_only_what_it_names(self):
        self.ok("mkdir", "-p", "/music/album/disc")
        self.ok("mkdir", "/keep")
        for path in ("/music/a.mp3", "/music/album/b.mp3", "/music/album/disc/c.mp3", "/keep/k.mp3"):
            self.ok("put", self.local("f.mp3", path.encode()), path)
        self.ok("put", self.local("f.mp3", b"beside"), "/musicbeside.mp3")
        self.assertNotEqual(self.run_cli("rm", "/music").returncode, 0)  # a directory needs -r
        self.ok("rm", "-r", "/music/album")
        self.assertEqual(self.names("/music"), ["a.mp3"])
        self.ok("rm", "-r", "/music")
        self.assertEqual(self.names("/"), ["keep", "musicbeside.mp3"])
        self.assertEqual(self.names("/keep"), ["k.mp3"])

    def test_mkdir_p_and_ls_r(self):
        self.ok("mkdir", "-p", "/a/b/c")
        self.ok("mkdir", "-p", "/a/b")  # there already: no error
        self.assertEqual(self.run_cli("mkdir", "/a/b").returncode, 6)
        self.ok("put", self.local("x.txt", b"x"), "/a/b/x.txt")
        out = self.ok("ls", "-R", "/a").stdout
        self.assertIn("/a:\nb/\n", out)
        self.assertIn("/a/b:\nc/\nx.txt\n", out)
        self.assertIn("/a/b/c:\n", out)

    def test_mv_into_another_directory_copies_checks_then_deletes(self):
        data = os.urandom(50000)
        self.ok("mkdir", "-p", "/from")
        self.ok("mkdir", "-p", "/to")
        self.ok("put", self.local("Song.mp3", data), "/from/Song.mp3")
        # The copy goes through a private folder of the temporary folder, which is left empty.
        tmp = os.path.join(self.work, "tmp")
        os.mkdir(tmp)
        proc = self.run_cli("mv", "/from/Song.mp3", "/to", env=dict(self.env, TMPDIR=tmp), check=0)
        self.assertEqual(proc.stdout, "mv /from/Song.mp3 -> /to/Song.mp3\n")
        self.assertEqual(os.listdir(tmp), [])
        self.assertEqual(self.names("/from"), [])
        self.assertEqual(self.names("/to"), ["Song.mp3"])
        self.ok("mv", "/to/Song.mp3", "/from/Renamed.mp3")
        self.assertEqual(self.names("/from"), ["Renamed.mp3"])
        self.ok("get", "/from/Renamed.mp3", os.path.join(self.work, "back"))
        self.assertEqual(read(os.path.join(self.work, "back")), data)
        self.ok("mv", "/from/Renamed.mp3", "Within.mp3")  # a plain name renames where it is
        self.assertEqual(self.names("/from"), ["Within.mp3"])
        # A name taken in the other directory: nothing moves.
        self.ok("put", self.local("Within.mp3", b"other"), "/to/Within.mp3")
        self.assertEqual(self.run_cli("mv", "/from/Within.mp3", "/to").returncode, 6)
        self.assertEqual(self.names("/from"), ["Within.mp3"])

    def test_mv_renames_in_place_given_a_path_and_in_case_only(self):
        self.ok("mkdir", "-p", "/Top/Sub")
        self.ok("put", self.local("a.mp3", b"a" * 700), "/Top/a.mp3")
        self.ok("put", self.local("in.txt", b"in"), "/Top/Sub/in.txt")
        for old, new, where, names in (("/Top", "/Top3", "/", ["Top3"]),
                                       ("/Top3/Sub", "/Top3/Sub2", "/Top3", ["Sub2", "a.mp3"]),
                                       ("/Top3/a.mp3", "/Top3/A.mp3", "/Top3", ["A.mp3", "Sub2"]),
                                       ("/Top3", "/top3", "/", ["top3"]),
                                       ("/top3/Sub2", "SUB2", "/top3", ["A.mp3", "SUB2"])):
            proc = self.ok("mv", old, new)
            self.assertEqual(proc.stdout, "mv %s -> %s\n" % (old, new))
            self.assertEqual(self.names(where), names, (old, new))
        self.assertEqual(self.names("/top3/SUB2"), ["in.txt"])
        self.assertEqual([e["size"] for e in self.listing("/top3")["entries"] if e["name"] == "A.mp3"], [700])
        proc = self.run_cli("mv", "/top3/A.mp3", "/top3/A.mp3")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        # Firmware that keeps upper-case short names only cannot change a name in case alone.
        old = ["--sim", os.path.join(self.work, "old"), "--firmware", "1.2"]
        self.run_cli(*old, "put", self.local("X.TXT", b"x"), "/X.TXT", sim=False, check=0)
        proc = self.run_cli(*old, "mv", "/X.TXT", "/x.txt", sim=False)
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertEqual(proc.stderr, "qmx560: mv /X.TXT: firmware 1.20 keeps names in upper-case 8.3 form only, so a"
                                      " name cannot change in case alone\n")
        self.assertIn("X.TXT", self.run_cli(*old, "ls", sim=False, check=0).stdout)

    def test_mv_of_a_directory_into_another_moves_each_file_checked(self):
        self.local("Album/01.mp3", os.urandom(30000))
        self.local("Album/Disc 2/02.mp3", os.urandom(20000))
        self.ok("mkdir", "-p", "/from")
        self.ok("mkdir", "-p", "/to")
        self.ok("put", "-r", os.path.join(self.work, "Album"), "/from")
        self.assertEqual(self.ok("mv", "/from/Album", "/to").stdout, "mv /from/Album -> /to/Album\n")
        self.assertEqual(self.names("/from"), [])
        self.assertEqual(self.names("/to/Album"), ["01.mp3", "Disc 2"])
        back = os.path.join(self.work, "back")
        self.ok("get", "-r", "/to/Album", back)
        for name in ("01.mp3", "Disc 2/02.mp3"):
            self.assertEqual(read(os.path.join(back, name)), read(os.path.join(self.work, "Album", name)), name)
        self.ok("mv", "/to/Album", "/Moved")  # into the root under a new name
        self.assertEqual(self.names("/"), ["Moved", "from", "to"])
        proc = self.run_cli("mv", "/Moved", "/Moved/Disc 2")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("cannot move into itself", proc.stderr)
        self.ok("mkdir", "/to/Moved")
        self.assertEqual(self.run_cli("mv", "/Moved", "/to").returncode, 6)
        self.assertEqual(self.names("/Moved"), ["01.mp3", "Disc 2"])

    def test_mv_that_fails_says_mv_and_leaves_the_original(self):
        self.ok("mkdir", "/S")
        self.ok("mkdir", "/T")
        self.ok("put", self.local("f40", os.urandom(40 << 20)), "/S/f40")  # two copies do not fit
        proc = self.run_cli("mv", "/S/f40", "/T")
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertEqual(proc.stderr, "qmx560: mv /S/f40: the player's disk is full; /S/f40 was left as it is\n")
        self.assertEqual(proc.stdout, "")
        self.assertEqual(self.names("/S"), ["f40"])
        self.assertEqual(self.names("/T"), [])

    def test_get_sets_the_modification_time_from_the_player(self):
        self.ok("put", self.local("t.txt", b"t"))
        entry = self.listing()["entries"][0]
        out = os.path.join(self.work, "t.back")
        self.ok("get", "t.txt", out)
        shown = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.stat(out).st_mtime))
        self.assertEqual(shown, entry["modified"])

    def test_the_exit_code_table_is_in_the_main_help_only(self):
        self.assertIn("Exit codes:", self.run_cli("--help", sim=False, check=0).stdout)
        self.assertIn("worst failure", self.run_cli("--help", sim=False, check=0).stdout)
        for command in ("put", "sync", "rm"):
            self.assertNotIn("Exit codes:", self.run_cli(command, "--help", sim=False, check=0).stdout, command)

    def test_version_names_the_client_and_the_library(self):
        out = self.run_cli("--version", sim=False, check=0).stdout
        self.assertRegex(out, r"qmx560 \d+\.\d+\.\d+")
        self.assertRegex(out, r"libqmx560usb \d+\.\d+\.\d+")


class TestCutListings(Player):
    """The simulated player cuts listings after their header when
    QMX560_SIM_CUT_LISTINGS names them: every command sees the cut (exit 4) and
    shows, copies or deletes nothing from part of a directory."""

    def cut(self, which, *args):
        return self.run_cli(*args, env=dict(self.env, QMX560_SIM_CUT_LISTINGS=which))

    def tree(self):
        # Only directories at the top: a cut listing of it holds no file to count.
        for path, data in (("Artists/A/one.mp3", b"1" * 3000), ("Artists/A/two.mp3", b"2" * 2000),
                           ("Artists/B/three.mp3", b"3" * 1000)):
            self.local(path, data)
        self.ok("put", "-r", os.path.join(self.work, "Artists"), "/")

    def test_every_command_sees_a_listing_that_came_short(self):
        self.tree()
        out = os.path.join(self.work, "out")
        for args in (["ls", "-l", "/"], ["ls", "/Artists"], ["ls", "-R", "/"], ["get", "-r", "/", out],
                     ["get", "/Artists/A/one.mp3", out], ["rm", "-r", "/Artists"], ["rm", "/Artists/A/one.mp3"],
                     ["mv", "/Artists/A/one.mp3", "/Artists/B/"], ["put", os.path.join(self.work, "Artists/A/one.mp3"),
                                                                  "/Artists/B/"], ["mkdir", "/Artists/C"]):
            proc = self.cut("all", *args)
            self.assertEqual(proc.returncode, 4, (args, proc.stdout, proc.stderr))
            self.assertIn("listing came incomplete", proc.stderr, args)
            self.assertEqual(proc.stdout, "", args)
        self.assertFalse(os.path.exists(out) and os.listdir(out))
        self.assertEqual(self.names("/Artists"), ["A", "B"])
        self.assertEqual(self.names("/Artists/A"), ["one.mp3", "two.mp3"])
        self.assertEqual(self.names("/Artists/B"), ["three.mp3"])

    def test_sync_delete_from_the_player_deletes_nothing_it_was_not_shown(self):
        # The backup is a whole copy: sync --delete has nothing to delete, wherever the cut.
        self.tree()
        backup = os.path.join(self.work, "backup")
        self.ok("sync", ":/", backup)
        before = sorted(os.path.relpath(os.path.join(d, f), backup) for d, _, fs in os.walk(backup) for f in fs)
        self.assertEqual(len(before), 3)
        cuts = 0
        for n in range(1, 16):
            proc = self.cut(str(n), "sync", "--delete", ":/", backup)
            self.assertIn(proc.returncode, (0, 4), (n, proc.stderr))
            cuts += proc.returncode == 4
            after = sorted(os.path.relpath(os.path.join(d, f), backup) for d, _, fs in os.walk(backup) for f in fs)
            self.assertEqual(after, before, (n, proc.stdout, proc.stderr))
            self.assertNotIn("delete", proc.stdout.replace("deleted 0", ""), n)
        self.assertGreater(cuts, 2)


# A moment in local time, as a modification time.
def moment(text):
    return time.mktime(time.strptime(text, "%Y-%m-%d %H:%M:%S"))


class TestSync(Player):
    def music(self):
        for path, data in (("Music/a.mp3", b"a" * 1000), ("Music/Album/01 One.mp3", b"1" * 2000),
                           ("Music/Album/02 Two.mp3", b"2" * 3000)):
            self.touch(self.local(path, data), "2021-06-01 12:00:00")
        os.makedirs(os.path.join(self.work, "Music", "Empty"))
        return os.path.join(self.work, "Music")

    @staticmethod
    def touch(path, when):
        os.utime(path, (moment(when), moment(when)))
        return path

    def modified(self, path):
        return {e["name"]: e["modified"] for e in self.listing(path)["entries"]}

    def test_to_the_player_and_again_copies_nothing(self):
        music = self.music()
        proc = self.ok("sync", music, ":/Music")
        self.assertIn("copied 3, skipped 0, deleted 0, failed 0, 6000 bytes", proc.stdout)
        self.assertEqual(self.names("/Music"), ["Album", "Empty", "a.mp3"])
        self.assertEqual(self.names("/Music/Album"), ["01 One.mp3", "02 Two.mp3"])
        proc = self.ok("sync", music, ":/Music")
        self.assertIn("copied 0, skipped 3", proc.stdout)
        self.assertEqual(self.modified("/Music")["a.mp3"], "2021-06-01 12:00:00")  # the host file's time
        # A size that changed is copied again, and so is a same-size edit (a tag) with its new time;
        # an odd second is FAT's even one before it.
        self.touch(self.local("Music/a.mp3", b"b" * 1001), "2021-06-01 12:00:00")
        self.touch(self.local("Music/Album/01 One.mp3", b"X" * 2000), "2022-01-02 03:04:05")
        self.assertIn("copied 2, skipped 1", self.ok("sync", music, ":/Music").stdout)
        self.assertEqual(self.modified("/Music/Album")["01 One.mp3"], "2022-01-02 03:04:04")
        self.assertIn("copied 0, skipped 3", self.ok("sync", music, ":/Music").stdout)
        # A file touched (same bytes, a later time) goes again; --checksum compares bytes instead.
        self.touch(os.path.join(music, "Album", "02 Two.mp3"), "2023-05-05 10:00:00")
        self.assertIn("copied 0, skipped 3", self.ok("sync", "--checksum", music, ":/Music").stdout)
        self.assertIn("copied 1, skipped 2", self.ok("sync", music, ":/Music").stdout)
        self.assertEqual(self.modified("/Music/Album")["02 Two.mp3"], "2023-05-05 10:00:00")
        back = os.path.join(self.work, "check")
        self.ok("get", "-r", "/Music", back)
        self.assertEqual(read(os.path.join(back, "Album", "01 One.mp3")), b"X" * 2000)
        self.assertEqual(read(os.path.join(back, "a.mp3")), b"b" * 1001)

    def test_delete_removes_only_what_the_source_lacks_inside_dest(self):
        music = self.music()
        self.ok("sync", music, ":/Music")
        self.ok("put", self.local("outside.mp3", b"o"), "/outside.mp3")
        self.ok("put", self.local("extra.mp3", b"e"), "/Music/Album/extra.mp3")
        self.ok("mkdir", "-p", "/Music/Old/Deeper")
        self.ok("put", self.local("old.mp3", b"old"), "/Music/Old/Deeper/old.mp3")
        dry = self.ok("sync", "--delete", "--dry-run", music, ":/Music").stdout
        self.assertIn("would delete 4", dry)
        self.assertEqual(self.names("/Music"), ["Album", "Empty", "Old", "a.mp3"])
        proc = self.ok("sync", "--delete", music, ":/Music")
        self.assertIn("deleted 4", proc.stdout)  # extra.mp3, old.mp3, Deeper, Old
        self.assertEqual(self.names("/Music"), ["Album", "Empty", "a.mp3"])
        self.assertEqual(self.names("/Music/Album"), ["01 One.mp3", "02 Two.mp3"])
        self.assertIn("outside.mp3", self.names("/"))

    def test_put_and_mv_keep_the_modification_time(self):
        song = self.touch(self.local("song.mp3", b"s" * 500), "2019-02-03 04:05:06")
        self.ok("put", song, "/song.mp3")
        self.assertEqual(self.modified("/")["song.mp3"], "2019-02-03 04:05:06")
        self.touch(song, "2020-01-01 00:00:00")
        self.ok("put", "-f", song, "/song.mp3")  # a replacement too
        self.assertEqual(self.modified("/")["song.mp3"], "2020-01-01 00:00:00")
        self.ok("mkdir", "/d")
        self.ok("mv", "/song.mp3", "/d")
        self.assertEqual(self.modified("/d")["song.mp3"], "2020-01-01 00:00:00")

    def test_firmware_without_directories_syncs_a_flat_folder_into_the_root(self):
        old = ["--firmware", "1.2"]
        flat = os.path.join(self.work, "flat")
        self.local("flat/A.TXT", b"a")
        self.local("flat/Long name.mp3", b"long")
        proc = self.ok(*old, "sync", flat, ":")
        self.assertIn("copied 2, skipped 0", proc.stdout)
        self.assertIn("copied 0, skipped 2", self.ok(*old, "sync", "--delete", flat, ":/").stdout)
        self.assertEqual(self.run_cli(*old, "ls", check=0).stdout, "A.TXT\nLONGNAME.MP3\n")
        # The player's side is the root, and a folder with folders is refused before anything is sent.
        self.local("tree/B.TXT", b"b")
        self.local("tree/sub/C.TXT", b"c")
        for args, words in (([flat, ":/x"], "firmware 1.20 has no directories: the player's side is its root"),
                            ([os.path.join(self.work, "tree"), ":"], "holds folders (sub); nothing was sent")):
            proc = self.run_cli(*old, "sync", *args)
            self.assertEqual(proc.returncode, 3, proc.stderr)
            self.assertIn(words, proc.stderr)
        self.assertEqual(self.run_cli(*old, "ls", check=0).stdout, "A.TXT\nLONGNAME.MP3\n")
        backup = os.path.join(self.work, "backup")
        self.assertIn("copied 2", self.ok(*old, "sync", ":", backup).stdout)
        self.assertIn("copied 0, skipped 2", self.ok(*old, "sync", ":", backup).stdout)

    def test_backup_from_the_player_and_dry_run(self):
        music = self.music()
        self.ok("sync", music, ":/Music")
        backup = os.path.join(self.work, "backup")
        dry = self.ok("sync", "--dry-run", ":/Music", backup).stdout
        self.assertIn("would copy 3", dry)
        self.assertFalse(os.path.exists(backup))
        self.ok("sync", ":/Music", backup)
        self.assertEqual(read(os.path.join(backup, "Album", "02 Two.mp3")), b"2" * 3000)
        self.assertTrue(os.path.isdir(os.path.join(backup, "Empty")))
        self.local("backup/mine.txt", b"only here")
        self.assertIn("copied 0, skipped 3", self.ok("sync", ":/Music", backup).stdout)
        self.ok("sync", "--delete", ":/Music", backup)
        self.assertFalse(os.path.exists(os.path.join(backup, "mine.txt")))

    def test_links_in_the_destination_are_neither_followed_nor_deleted(self):
        music = self.music()
        self.ok("sync", music, ":/Music")
        outside = os.path.join(self.work, "outside")
        self.local("outside/precious.txt", b"keep me")
        backup = os.path.join(self.work, "backup")
        os.makedirs(backup)
        os.symlink(outside, os.path.join(backup, "Album"))  # where the player has a directory
        os.symlink(outside, os.path.join(backup, "elsewhere"))  # what the source lacks
        proc = self.run_cli("sync", "--delete", ":/Music", backup)
        self.assertEqual(proc.returncode, 5, proc.stderr)
        self.assertIn("left as it is", proc.stderr)
        self.assertEqual(sorted(os.listdir(outside)), ["precious.txt"])
        self.assertTrue(os.path.islink(os.path.join(backup, "elsewhere")))
        self.assertEqual(read(os.path.join(backup, "a.mp3")), b"a" * 1000)

    def test_goes_on_past_names_the_player_cannot_hold(self):
        music = self.music()
        self.local("Music/what?.mp3", b"q")
        proc = self.run_cli("sync", music, ":/Music")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("what?.mp3", proc.stderr)
        self.assertIn("copied 3, skipped 0, deleted 0, failed 1", proc.stderr)
        self.assertEqual(self.names("/Music"), ["Album", "Empty", "a.mp3"])

    def test_one_side_must_be_the_player(self):
        self.assertEqual(self.run_cli("sync", self.work, self.work).returncode, 1)
        self.assertEqual(self.run_cli("sync", ":/a", ":/b").returncode, 1)
        proc = self.run_cli("sync", os.path.join(self.work, "nonexistent"), ":/x")
        self.assertEqual(proc.returncode, 5)
        self.assertIn("nonexistent: No such file or directory", proc.stderr)
        self.assertEqual(self.names("/"), [])


if __name__ == "__main__":
    cli_test.BIN = sys.argv.pop(1)
    unittest.main()
