"""A pytest plugin with the simulated player as fixtures, for the test suites of
programs that use the player. Enable it in a conftest.py::

    pytest_plugins = ["qmx560.pytest_plugin"]

or on the command line with ``-p qmx560.pytest_plugin``. Then::

    def test_sync(qmx560_player):            # an open player on a new simulated one
        qmx560_player.put("song.mp3", "/")

    @pytest.mark.qmx560(firmware="1.3", bus="full")
    def test_old_player(qmx560_sim):         # the simulated player itself
        qmx560_sim.inject_fault(3, "timeout")
        with qmx560.open() as player:
            ...

Each test gets a new player in its own temporary folder (``qmx560_sim.folder``).
"""
from __future__ import annotations

from typing import Iterator

import pytest

import qmx560
from qmx560.testing import SimulatedPlayer, simulated_player


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "qmx560(firmware='1.43', bus=None, target='M'): the simulated player the qmx560 fixtures make")


@pytest.fixture
def qmx560_sim(request: pytest.FixtureRequest, tmp_path_factory: pytest.TempPathFactory) -> Iterator[SimulatedPlayer]:
    """A new simulated player, attached for qmx560.open() during the test."""
    marker = request.node.get_closest_marker("qmx560")
    options = dict(marker.kwargs) if marker is not None else {}
    folder = tmp_path_factory.mktemp("player") / "player"
    with simulated_player(folder, firmware=options.get("firmware", "1.43"), bus=options.get("bus")) as sim:
        yield sim


@pytest.fixture
def qmx560_player(request: pytest.FixtureRequest, qmx560_sim: SimulatedPlayer) -> Iterator[qmx560.Player]:
    """The simulated player of qmx560_sim, open (on the marker's target, "M" by default)."""
    marker = request.node.get_closest_marker("qmx560")
    target = marker.kwargs.get("target", "M") if marker is not None else "M"
    with qmx560.open(target=target) as player:
        yield player
