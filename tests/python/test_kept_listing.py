# test_kept_listing.py - the listing the package keeps of the current directory:
# what each call does is followed in it (a put's entry at the player's index, with
# the player's own short name once a listing tells it; rm moving the later files
# up; a failed put), names are still refused by case and by short name with files
# just put, and puts into one directory list it a fixed number of times however
# many there are (counted by the simulated player, QMX560_SIM_TRANSFERS).
import os
import subprocess
import sys
import textwrap

import pytest

import qmx560
from conftest import names
from qmx560.testing import simulated_player


def files(tmp_path, *names_and_bytes):
    paths = []
    for name, data in names_and_bytes:
        (tmp_path / name).write_bytes(data)
        paths.append(tmp_path / name)
    return paths


def test_a_put_entry_has_the_players_short_name(qmx560_player, tmp_path):
    player = qmx560_player
    first, second, plain = files(tmp_path, ("Intro Long Version.mp3", b"1"), ("Intro Long Version 2.mp3", b"22"),
                                 ("README.TXT", b"333"))
    player.mkdir("/Music")
    one = player.put(first, "/Music/")
    two = player.put(second, "/Music/")
    three = player.put(plain, "/Music/")
    assert (one.name, one.index, two.index, three.index) == ("Intro Long Version.mp3", 0, 1, 2)
    # The player gave the second a numeric tail; the first look at a field not
    # known yet lists the directory once for all three.
    assert (one.short_name, two.short_name, three.short_name) == ("INTROLON.MP3", "INTROL~1.MP3", "README.TXT")
    listed = player.ls("/Music")
    assert list(listed) == [one, two, three]
    assert [e.cluster for e in listed] == [one.cluster, two.cluster, three.cluster] and one.cluster != 0
    # Entries filled by an ls taken before they were read.
    four = player.put(first, "/Music/four.mp3")
    five = player.put(first, "/Music/Fifth Long Name.mp3")
    (_, _, _, four_listed, five_listed) = player.ls("/Music")
    assert "_resolve" not in five.__dict__ and (four, five) == (four_listed, five_listed)
    assert (four.short_name, five.short_name) == ("FOUR.MP3", "FIFTHLON.MP3")
    # Fields not read before the file went, or the player closed, cannot be read.
    gone = player.put(first, "/Music/Gone Long Name.mp3")
    player.rm("/Music/Gone Long Name.mp3")
    last = player.put(first, "/Music/Last Long Name.mp3")
    with pytest.raises(qmx560.NotFoundError):
        gone.short_name
    player.close()
    with pytest.raises(qmx560.ClosedError):
        last.cluster


def test_names_are_refused_by_case_and_by_short_name_with_files_just_put(qmx560_player, qmx560_sim, tmp_path):
    player = qmx560_player
    first, second, other = files(tmp_path, ("Intro Long Version.mp3", b"1"), ("Intro Long Version 2.mp3", b"2"),
                                 ("other.mp3", b"3"))
    player.put(first, "/")
    player.put(second, "/")  # short names not yet listed: INTROLON.MP3 and INTROL~1.MP3
    for name in ["intro long version.MP3", "INTROLON.MP3", "introl~1.mp3"]:
        before = qmx560_sim.transfer_count
        with pytest.raises(qmx560.ExistsError):
            player.put(other, "/" + name)
        with pytest.raises(qmx560.ExistsError):
            player.mkdir("/" + name)
        assert qmx560_sim.transfer_count - before < 40, name  # looked up, nothing sent
    with pytest.raises(qmx560.ExistsError):
        player.rename("/Intro Long Version 2.mp3", "INTROLON.MP3")
    assert names(player) == ["Intro Long Version 2.mp3", "Intro Long Version.mp3"]


def test_rm_and_rename_keep_the_listing_right(qmx560_player, tmp_path):
    player = qmx560_player
    paths = files(tmp_path, *[(f"track {n}.mp3", f"data {n}".encode()) for n in range(5)])
    for path in paths:
        player.put(path, "/")
    player.rm("/track 1.mp3")  # the later files move up one index
    player.rm("/TRACK 3.MP3")
    out = tmp_path / "out"
    out.mkdir()
    for n in (0, 2, 4):
        assert open(player.get(f"/track {n}.mp3", out), "rb").read() == f"data {n}".encode()
    assert player.rename("/track 2.mp3", "Second Track.mp3").name == "Second Track.mp3"
    again = player.put(paths[1], "/")  # the name is free again
    assert again.size == len(b"data 1")
    player.rm("/track 0.mp3")
    assert open(player.get("/second track.mp3", out), "rb").read() == b"data 2"
    assert open(player.get("/track 1.mp3", out), "rb").read() == b"data 1"
    assert names(player) == ["Second Track.mp3", "track 1.mp3", "track 4.mp3"]
    player.mkdir("/Made")
    player.put(paths[0], "/made/")
    with pytest.raises(qmx560.DeviceError):
        player.rmdir("/Made")  # holds a file
    player.rm("/Made/track 0.mp3")
    player.rmdir("/made")
    assert not player.exists("/Made") and names(player) == ["Second Track.mp3", "track 1.mp3", "track 4.mp3"]


def test_a_failed_put_leaves_the_listing_right(qmx560_player, qmx560_sim, tmp_path):
    player = qmx560_player
    kept, failing, later = files(tmp_path, ("kept.mp3", b"k" * 1000), ("failing.mp3", os.urandom(100_000)),
                                 ("later.mp3", b"l" * 3000))
    entry = player.put(kept, "/")
    qmx560_sim.inject_fault(5, "fail")  # a data block of the next put
    with pytest.raises(qmx560.TransferError) as caught:
        player.put(failing, "/")
    assert "removed" in str(caught.value) or "nothing of it" in str(caught.value)
    assert not player.exists("/failing.mp3")
    assert player.put(later, "/").index == 1
    out = tmp_path / "out"
    out.mkdir()
    assert open(player.get("/later.mp3", out), "rb").read() == b"l" * 3000
    assert names(player) == ["kept.mp3", "later.mp3"] and entry.short_name == "KEPT.MP3"


def test_a_listing_short_of_the_players_count_is_asked_for_again(qmx560_player, monkeypatch, tmp_path):
    player = qmx560_player
    for path in files(tmp_path, *[(f"{n}.mp3", b"x") for n in range(3)]):
        player.put(path, "/")
    real = player._lib.QMX560_RefreshEx
    short = []

    def refresh(handle, target, info, files_, n_files, dirs, n_dirs):
        done = real(handle, target, info, files_, n_files, dirs, n_dirs)
        if short:
            short.pop()
            n_files._obj.value -= 1  # one file fewer than the player counted
        return done

    monkeypatch.setattr(player._lib, "QMX560_RefreshEx", refresh)
    short[:] = [1]
    assert len(player.ls("/")) == 3  # asked again
    short[:] = [1, 1]
    with pytest.raises(qmx560.IncompleteListingError):
        player.ls("/")
    short[:] = [1, 1]
    listing = player.ls("/", allow_incomplete=True)
    assert not listing.complete and listing.entries_missing == 1 and len(listing) == 2
    # Nothing is made where the only listing came short (the file's name may be there).
    player.cd("/")
    player._kept = None
    short[:] = [1, 1]
    with pytest.raises(qmx560.IncompleteListingError):
        player.put(tmp_path / "0.mp3", "/new.mp3")
    assert names(player) == ["0.mp3", "1.mp3", "2.mp3"]


def test_put_many_returns_whole_entries_from_one_listing(qmx560_player, tmp_path):
    player = qmx560_player
    paths = files(tmp_path, ("First Long Name.mp3", b"1"), ("second.mp3", b"22"))
    seen = []
    entries = player.put_many(paths, "/", progress=lambda done, total: seen.append((done, total)))
    assert all("_resolve" not in e.__dict__ for e in entries)
    assert list(player.ls("/")) == entries and seen[-1] == (3, 3)
    with pytest.raises(qmx560.ExistsError) as caught:
        player.put_many(paths[1:] + paths[:1], "/")
    assert "0 of the 2 files went before it" in str(caught.value)


PUTS = textwrap.dedent("""
    import os, sys
    import qmx560
    count, folder = int(sys.argv[1]), sys.argv[2]
    with qmx560.open() as player:
        player.mkdir("/batch")
        for n in range(count):
            path = os.path.join(folder, f"file {n}.txt")
            with open(path, "wb") as f:
                f.write(b"x" * n)
            entry = player.put(path, "/batch/")
            assert (entry.name, entry.index, entry.size) == (f"file {n}.txt", n, n)
        for n in range(0, count, 3):
            player.rm(f"/batch/FILE {n}.TXT")
            assert player.exists(f"/batch/file {n + 1}.txt") and not player.exists(f"/batch/file {n}.txt")
        for n in range(1, count, 3):  # files kept
            player.get(f"/batch/file {n}.txt", os.path.join(folder, f"back {n}.txt"))
            assert os.path.getsize(os.path.join(folder, f"back {n}.txt")) == n
        player.mkdir("/batch/sub")
        listed = player.ls("/batch")
        assert len(listed) == count - len(range(0, count, 3)) + 1, len(listed)
        for n in range(0, count, 10):  # to and fro between two directories
            path = os.path.join(folder, f"file {n}.txt")
            player.put(path, "/batch/sub/")
            player.put(path, f"/batch/again {n}.txt")
""")


@pytest.mark.parametrize("count", [30, 300])
def test_puts_into_one_directory_list_it_a_fixed_number_of_times(tmp_path, count):
    counts = tmp_path / "counts"
    env = dict(os.environ, QMX560_SIM=str(tmp_path / "player"), QMX560_SIM_TRANSFERS=str(counts))
    (tmp_path / "files").mkdir()
    subprocess.run([sys.executable, "-c", PUTS, str(count), str(tmp_path / "files")], env=env, check=True)
    words = counts.read_text().split()
    listings = int(words[3])
    # The top twice (the name of the directory made, then its cluster), the
    # directory once, the ls, the subdirectory once; never one per file.
    assert listings <= 5, listings
    subprocess.run(["fsck.fat", "-n", str(tmp_path / "player" / "M.img")], check=True, capture_output=True)


def test_firmware_that_names_files_by_one_byte(tmp_path):
    for n in range(258):
        (tmp_path / f"F{n:03}.TXT").write_bytes(b"%d" % n)
    folder = tmp_path / "player"
    with simulated_player(folder, firmware="1.2"), qmx560.open() as player:
        entries = [player.put(tmp_path / f"F{n:03}.TXT", "/") for n in range(256)]
        assert [e.index for e in entries[253:]] == [253, 254, 255]
        # File 256 could be neither read, renamed nor deleted: refused before it is sent.
        for call in (lambda: player.put(tmp_path / "F256.TXT", "/"),
                     lambda: player.put(tmp_path / "F000.TXT", "/", overwrite=True)):
            with pytest.raises(qmx560.UnsupportedError, match="256 files"):
                call()
        assert len(player.ls("/")) == 256
    # Two more files written into the volume by another program, while no one holds it.
    subprocess.run(["mcopy", "-i", str(folder / "M.img"), str(tmp_path / "F256.TXT"), str(tmp_path / "F257.TXT"),
                    "::/"], check=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    with simulated_player(folder, firmware="1.2"), qmx560.open() as player:
        assert [e.index for e in player.ls("/")[-2:]] == [256, 257]
        for call in (lambda: player.rm("/F257.TXT"), lambda: player.get("/f256.txt", tmp_path / "back"),
                     lambda: player.rename("/F256.TXT", "G256.TXT")):
            with pytest.raises(qmx560.UnsupportedError):  # it would name file 1 or 0
                call()
        assert len(player.ls("/")) == 258 and not os.path.exists(tmp_path / "back")
        player.rm("/F001.TXT")
        assert open(player.get("/F255.TXT", tmp_path / "back"), "rb").read() == b"255"
