# test_files.py - each call of the player against the simulated player: its main
# path, and its refusals before anything is sent.
import datetime
import errno
import os
import subprocess

import pytest

import qmx560
from conftest import names


def test_put_ls_get_round_trip_with_a_long_name(qmx560_player, song, tmp_path):
    path, data = song
    player = qmx560_player
    player.mkdir("/Live at the Harbour")
    entry = player.put(path, "/live at the harbour/Intro – Long Version é.mp3")
    assert (entry.name, entry.size, entry.is_dir, entry.index) == ("Intro – Long Version é.mp3", len(data), False, 0)
    assert abs(entry.time - datetime.datetime.now()) < datetime.timedelta(minutes=2)
    (listed,) = player.ls("/Live at the Harbour")
    assert listed == entry and listed.short_name.endswith(".MP3")
    (folder,) = player.ls("/")
    assert folder.is_dir and folder.name == "Live at the Harbour" and folder.index is None
    out = tmp_path / "out"
    out.mkdir()
    got = player.get("/LIVE AT THE HARBOUR/intro – long version é.mp3", out)
    assert got == str(out / "Intro – Long Version é.mp3") and open(got, "rb").read() == data
    assert os.listdir(out) == ["Intro – Long Version é.mp3"]  # no temporary file left


def test_the_volume_stays_consistent(qmx560_sim, song):
    path, _ = song
    with qmx560.open() as player:
        player.mkdir("Music")
        player.put(path, "/Music/")
        player.put(path, "/Music/b.mp3")
        player.rename("/Music/b.mp3", "c.mp3")
        player.rm("/Music/song.mp3")
    image = os.path.join(qmx560_sim.folder, "M.img")
    subprocess.run(["fsck.fat", "-n", image], check=True, capture_output=True)
    listing = subprocess.run(["mdir", "-i", image, "::/Music"], check=True, capture_output=True, text=True).stdout
    assert "c.mp3" in listing and "song" not in listing


def test_put_refuses_before_sending(qmx560_player, qmx560_sim, song, tmp_path):
    path, _ = song
    player = qmx560_player
    player.put(path, "/Intro Long Version.mp3")
    short = player.stat("/Intro Long Version.mp3").short_name
    cases = [
        ("/intro long version.MP3", qmx560.ExistsError),   # the same name in another case
        ("/" + short, qmx560.ExistsError),                # another entry's short name
        ("/a:b.mp3", qmx560.InvalidNameError),
        ("/tab\there.mp3", qmx560.InvalidNameError),
        ("/bad\udcff.mp3", qmx560.InvalidNameError),      # no character of UTF-8
        ("/" + "x" * 252 + ".mp3", qmx560.InvalidNameError),
        ("/No Such Folder/a.mp3", qmx560.NotFoundError),
        ("/Intro Long Version.mp3/a.mp3", qmx560.NotADirError),
    ]
    for destination, error in cases:
        before = qmx560_sim.transfer_count
        with pytest.raises(error) as caught:
            player.put(path, destination)
        assert caught.value.code == 0, destination
        # Looking names up lists directories; nothing is written.
        assert player.ls("/") and names(player) == ["Intro Long Version.mp3"], destination
        assert qmx560_sim.transfer_count - before < 20, destination
    with pytest.raises(qmx560.HostFileError) as caught:
        player.put(tmp_path / "missing.mp3", "/")
    assert caught.value.system_code == errno.ENOENT


def test_put_overwrite_replaces_only_when_whole(qmx560_player, tmp_path):
    player = qmx560_player
    (tmp_path / "a.mp3").write_bytes(b"old")
    player.put(tmp_path / "a.mp3", "/")
    (tmp_path / "a.mp3").write_bytes(b"new contents")
    entry = player.put(tmp_path / "a.mp3", "/", overwrite=True)
    assert entry.size == len(b"new contents") and names(player) == ["a.mp3"]
    player.get("/a.mp3", tmp_path / "back.mp3")
    assert (tmp_path / "back.mp3").read_bytes() == b"new contents"


def test_get_refusals_keep_the_host_file(qmx560_player, song, tmp_path):
    path, data = song
    player = qmx560_player
    player.put(path, "/")
    player.mkdir("/Dir")
    keep = tmp_path / "keep.mp3"
    keep.write_bytes(b"mine")
    with pytest.raises(qmx560.ExistsError):
        player.get("/song.mp3", keep)
    assert keep.read_bytes() == b"mine"
    assert player.get("/song.mp3", keep, overwrite=True) == str(keep) and keep.read_bytes() == data
    with pytest.raises(qmx560.NotFoundError):
        player.get("/none.mp3", tmp_path)
    with pytest.raises(qmx560.IsADirError):
        player.get("/Dir", tmp_path)


def test_rm_rename_mkdir_rmdir(qmx560_player, song):
    path, _ = song
    player = qmx560_player
    player.mkdir("/Music")
    player.put(path, "/Music/")
    player.put(path, "/Music/two.mp3")
    with pytest.raises(qmx560.ExistsError):
        player.rename("/Music/song.mp3", "TWO.mp3")
    with pytest.raises(qmx560.ExistsError):
        player.mkdir("/music")
    with pytest.raises(qmx560.Error, match="within its directory"):
        player.rename("/Music/song.mp3", "/other.mp3")
    assert player.rename("/Music/song.mp3", "SONG.mp3").name == "SONG.mp3"  # in case only
    assert player.rename("/music", "Albums").name == "Albums"
    assert names(player, "/Albums") == ["SONG.mp3", "two.mp3"]
    with pytest.raises(qmx560.IsADirError):
        player.rm("/Albums")
    with pytest.raises(qmx560.DeviceError):
        player.rmdir("/Albums")  # the player refuses a directory that holds files
    player.rm("/Albums/song.mp3")
    player.rm("/Albums/two.mp3")
    with pytest.raises(qmx560.NotFoundError):
        player.rm("/Albums/two.mp3")
    player.rmdir("/Albums")
    assert names(player) == []


def test_cd_and_pwd(qmx560_player):
    player = qmx560_player
    player.mkdir("/A")
    player.mkdir("/A/Bé")
    player.cd("/a/bé")
    assert player.pwd() == "/A/Bé"
    player.mkdir("C")
    player.cd("../Bé/./C")
    assert player.pwd() == "/A/Bé/C"
    with pytest.raises(qmx560.BusyError):
        player.rmdir("/A/Bé")
    player.cd("/")
    assert player.pwd() == "/" and names(player, "A/Bé") == ["C"]


def test_df_and_format(qmx560_player, song):
    player = qmx560_player
    empty = player.df()
    assert 60 * 2**20 < empty.total <= 64 * 2**20 and 0 < empty.free <= empty.total
    player.put(song[0], "/")
    assert player.df().free < empty.free
    with pytest.raises(qmx560.NotConfirmedError):
        player.format()
    assert names(player) == ["song.mp3"]
    calls = []
    player.format(confirm=True, progress=lambda done, total: calls.append((done, total)))
    assert names(player) == [] and player.df().free == empty.free
    assert calls and calls[-1] == (100, 100)


def test_font_and_raw_data(qmx560_player, tmp_path):
    player = qmx560_player
    font = tmp_path / "font.fnt"
    font.write_bytes(os.urandom(5000))
    player.put_font(font)
    info = player.font_info()
    assert info == ("font.fnt", 5000)
    assert open(player.get_font(tmp_path / "back.fnt"), "rb").read() == font.read_bytes()
    with pytest.raises(qmx560.NotConfirmedError):
        player.erase_font()
    player.erase_font(confirm=True)
    with pytest.raises(qmx560.DeviceError):
        player.font_info()
    raw = player.read_raw(tmp_path / "raw.bin", 0, 1, 512)
    assert os.path.getsize(raw) == 512


def test_raw_packets(qmx560_player):
    player = qmx560_player
    for form in ("plain", "word+length"):  # word+length is the __stdcall one in the DLL
        player.send_command(ord("Y"), form=form) if form == "plain" else player.send_command(0x4944, form=form)
        answer = player.receive()
        assert len(answer) == 512 and answer[:1] == b"#"
    assert b"1.43" in player.identification.encode()
    assert player.ls("/") == ()  # the player answers in step afterwards


@pytest.mark.qmx560(firmware="1.2")
def test_old_firmware_keeps_short_names_and_no_directories(qmx560_player, qmx560_sim, song):
    player = qmx560_player
    assert player.firmware_version == "1.2"
    before = qmx560_sim.transfer_count
    with pytest.raises(qmx560.InvalidNameError):
        player.put(song[0], "/long file name.mp3")
    with pytest.raises(qmx560.UnsupportedError) as caught:
        player.mkdir("/Music")
    assert caught.value.code == 11
    with pytest.raises(qmx560.UnsupportedError):
        player.ls("/Music")
    assert player.put(song[0], "/SONG.MP3").name == "SONG.MP3"
    assert qmx560_sim.transfer_count > before


def test_calls_from_two_threads_each_reach_their_directory(qmx560_player, tmp_path):
    import threading

    player = qmx560_player
    failures = []

    def copy(folder):
        try:
            player.mkdir(f"/{folder}")
            for n in range(15):
                local = tmp_path / f"{folder}{n:02}.mp3"
                local.write_bytes(b"x" * 3000)
                player.put(local, f"/{folder}/")
        except Exception as exc:  # noqa: BLE001 - reported below
            failures.append(exc)

    threads = [threading.Thread(target=copy, args=(folder,)) for folder in ("A", "B")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for folder in ("A", "B"):
        assert names(player, f"/{folder}") == [f"{folder}{n:02}.mp3" for n in range(15)]
