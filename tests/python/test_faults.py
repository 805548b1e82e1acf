# test_faults.py - the simulated player's faults surfacing as exceptions: each
# kind at a transfer of a put and of a listing, what a failed put leaves, and a
# listing that came short.
import pytest

import qmx560
from conftest import names


def counted(sim, call):
    before = sim.transfer_count
    call()
    return sim.transfer_count - before


def ack_of_put(sim, player):
    """Which transfer of a put to "/" is the player's answer to the file's
    command. After a listing of "/" the put finds the name free from it, looks
    at the free space, then sends the command."""
    player.ls("/")
    return counted(sim, player.df) + 2


@pytest.mark.parametrize("kind, after_ack, error", [
    ("fail", 0, qmx560.TransferError),
    ("short", 1, qmx560.TransferError),     # the first data block half sent
    ("empty", 0, qmx560.TransferError),
    ("timeout", 0, qmx560.TransferError),
    ("corrupt", 0, qmx560.DeviceError),     # the answer's status byte inverted: malformed
    ("disconnect", 0, qmx560.PlayerGoneError),
])
def test_each_fault_kind_in_a_put(qmx560_sim, qmx560_player, song, kind, after_ack, error):
    path, _ = song
    qmx560_sim.inject_fault(ack_of_put(qmx560_sim, qmx560_player) + after_ack, kind)
    with pytest.raises(error) as caught:
        qmx560_player.put(path, "/")
    failure = caught.value
    assert type(failure) is error
    assert failure.code == (5 if kind == "corrupt" else 4) and failure.text
    if kind == "corrupt":
        assert failure.device_code == -1
    if kind == "disconnect":
        assert "may be left" in str(failure)
        with pytest.raises(qmx560.PlayerGoneError):
            qmx560_player.ls("/")
    else:
        assert "removed" in str(failure) or "nothing of it" in str(failure)
        assert names(qmx560_player) == []


@pytest.mark.parametrize("kind, after_ack, error", [
    ("fail", 1, qmx560.TransferError),
    ("short", 1, None),                     # a short read is read on: the file arrives whole
    ("empty", 0, qmx560.TransferError),
    ("timeout", 2, qmx560.TransferError),
    ("corrupt", 0, qmx560.DeviceError),
    ("disconnect", 1, qmx560.PlayerGoneError),
])
def test_each_fault_kind_in_a_get(qmx560_sim, qmx560_player, song, tmp_path, kind, after_ack, error):
    path, data = song
    qmx560_player.put(path, "/")
    qmx560_player.ls("/")  # the get finds the file from this listing, then sends its command
    ack = 2
    qmx560_sim.inject_fault(ack + after_ack, kind)
    if error is None:
        assert open(qmx560_player.get("/song.mp3", tmp_path / "back.mp3"), "rb").read() == data
        return
    with pytest.raises(error):
        qmx560_player.get("/song.mp3", tmp_path / "back.mp3")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["song.mp3"]  # nothing half-written
    if kind != "disconnect":
        assert open(qmx560_player.get("/song.mp3", tmp_path / "back.mp3"), "rb").read() == data


def test_a_fault_at_a_listings_command(qmx560_sim, qmx560_player):
    for kind, error in [("fail", qmx560.TransferError), ("corrupt", qmx560.DeviceError)]:
        qmx560_sim.inject_fault(2, kind)  # the answer to the listing command
        with pytest.raises(error):
            qmx560_player.ls("/")
    assert qmx560_player.ls("/") == ()


def test_a_listing_that_came_short_is_not_taken_as_complete(qmx560_sim, qmx560_player, tmp_path):
    player = qmx560_player
    for n in range(40):
        (tmp_path / f"{n:02}.mp3").write_bytes(b"x")
        player.put(tmp_path / f"{n:02}.mp3", "/")
    qmx560_sim.inject_fault(3, "fail")  # the first slot packet
    with pytest.raises(qmx560.IncompleteListingError) as caught:
        player.ls("/")
    assert caught.value.slots_missing > 0
    qmx560_sim.inject_fault(3, "fail")
    listing = player.ls("/", allow_incomplete=True)
    assert not listing.complete and listing.slots_missing > 0 and len(listing) < 40
    # A put's look-up of the name does not take a short listing for "not there":
    # a player opened afresh walks to the root, then lists it.
    player.close()
    with qmx560.open() as fresh:
        walk = counted(qmx560_sim, lambda: fresh.ls("/")) - counted(qmx560_sim, lambda: fresh.ls("/"))
    (tmp_path / "new.mp3").write_bytes(b"y")
    with qmx560.open() as fresh:
        qmx560_sim.inject_fault(walk + 3, "fail")
        with pytest.raises(qmx560.IncompleteListingError):
            fresh.put(tmp_path / "new.mp3", "/")
        listing = fresh.ls("/")
        assert listing.complete and len(listing) == 40
