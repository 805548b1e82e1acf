# conftest.py - the Python package's tests: the package's own pytest plugin (its
# simulated-player fixtures) and a few files to send.
import os

import pytest

pytest_plugins = ["qmx560.pytest_plugin"]


@pytest.fixture
def song(tmp_path):
    """A file of several 16384-byte blocks and its bytes."""
    data = os.urandom(200_000)
    path = tmp_path / "song.mp3"
    path.write_bytes(data)
    return path, data


def names(player, path="/"):
    return sorted(entry.name for entry in player.ls(path))
