# test_example.py - examples/python/sync_folder.py as a user runs it: new files
# copied with their folders, files already there left alone, and a listing that
# came short stopping it before it copies anything.
import os
import subprocess
import sys

import qmx560
from qmx560.testing import simulated_player

EXAMPLE = os.path.join(os.environ["QMX560_TEST_SOURCE_DIR"], "examples", "python", "sync_folder.py")


def run(*args, **environment):
    return subprocess.run([sys.executable, EXAMPLE, *args], capture_output=True, text=True,
                          env={**os.environ, **environment})


def test_sync_copies_new_files_only(tmp_path):
    source = tmp_path / "Album"
    (source / "CD 2").mkdir(parents=True)
    (source / "01 Intro.mp3").write_bytes(b"a" * 40000)
    (source / "CD 2" / "02 Outro é.mp3").write_bytes(b"b" * 100)
    player = str(tmp_path / "player")
    first = run("--sim", player, str(source), "/Music/Album")
    assert first.returncode == 0, first.stderr
    assert "2 copied, 0 already" in first.stdout and "(100%)" in first.stderr
    (source / "03 New.mp3").write_bytes(b"c")
    second = run(str(source), "/Music/Album", QMX560_SIM=player)  # the library's own simulated player
    assert second.returncode == 0 and "1 copied, 2 already" in second.stdout, second.stderr
    with simulated_player(player), qmx560.open() as p:
        assert [e.name for e in p.ls("/Music/Album")] == ["CD 2", "01 Intro.mp3", "03 New.mp3"]
        assert p.stat("/music/album/cd 2/02 outro é.mp3").size == 100


def test_sync_stops_at_a_listing_that_came_short(tmp_path):
    source = tmp_path / "Album"
    source.mkdir()
    (source / "a.mp3").write_bytes(b"a")
    player = str(tmp_path / "player")
    result = run(str(source), "/", QMX560_SIM=player, QMX560_SIM_CUT_LISTINGS="all")
    assert result.returncode == 1 and "came incomplete" in result.stderr
    with simulated_player(player), qmx560.open() as p:
        assert p.ls("/") == ()
