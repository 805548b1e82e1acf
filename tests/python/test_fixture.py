# test_fixture.py - the simulated player and its fixtures: a new player in a
# folder, firmware and bus as asked, one player open at a time, the media kept in
# the folder, and open() without a player.
import os

import pytest

import qmx560
from qmx560.testing import simulated_player


def test_a_new_player_in_its_folder(qmx560_sim, qmx560_player):
    assert qmx560_sim.status == "created"
    assert os.path.exists(os.path.join(qmx560_sim.folder, "M.img"))
    assert qmx560_player.firmware_version == "1.43" and qmx560_player.target == "M"
    with pytest.raises(qmx560.BusyError):
        qmx560.open()


@pytest.mark.qmx560(firmware="1.42", target="S")
def test_the_marker_chooses_firmware_and_target(qmx560_player):
    assert qmx560_player.firmware_version == "1.42" and qmx560_player.target == "S"
    assert qmx560_player.df().total > 200 * 2**20  # the second medium, 256 MiB


def test_the_media_stay_in_the_folder(tmp_path):
    folder = tmp_path / "player"
    with simulated_player(folder, bus="high") as sim:
        player = qmx560.open()
        player.mkdir("/Kept")
        with pytest.raises(qmx560.BusyError):
            with simulated_player(tmp_path / "other"):
                pass
    assert player.closed  # the simulated player closed it before going
    with pytest.raises(qmx560.ClosedError):
        player.ls("/")
    with simulated_player(folder) as sim:
        assert sim.status == "ok"
        with qmx560.open(device=sim.unique_id) as player:
            assert [e.name for e in player.ls("/")] == ["Kept"]
        with pytest.raises(qmx560.NoPlayerError):
            qmx560.open(device=99)


def test_no_player(monkeypatch):
    monkeypatch.delenv("QMX560_SIM", raising=False)
    with pytest.raises(qmx560.Error) as caught:
        qmx560.open()
    assert isinstance(caught.value, (qmx560.NoPlayerError, qmx560.DriverError))
