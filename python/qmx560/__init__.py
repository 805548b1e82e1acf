"""qmx560: the QMX560 portable audio player from Python, over the QMX560USB
library (``libqmx560usb.so``, or ``QMX560USB.DLL`` in a 32-bit Windows Python)
through ctypes.

The library is taken from the path in ``QMX560_LIBRARY``, else the installed
one. A player in a folder (the library's simulated player) needs no hardware:
``QMX560_SIM=DIR`` in the environment, or :func:`qmx560.testing.simulated_player`.

Example::

    import qmx560

    with qmx560.open() as player:
        for entry in player.ls("/"):
            print(entry.name, entry.size, entry.time)
        player.put("song.mp3", "/Music", progress=lambda done, total: print(done, total))

Every failure raises a :class:`qmx560.Error` (a subclass of it by kind), which
carries the library's error code, the system's code, the player's own code and
the library's text for them. The library keeps one device open at a time, and
its calls are made one at a time (a lock keeps threads apart; a progress
callback must not call the player).
"""
from __future__ import annotations

from . import names
from ._calls import Progress
from .errors import (BusyError, CancelledError, ClosedError, DeviceError, DiskFullError, DriverError, Error,
                     ExistsError, FileTooBigError, FirmwareEraseError, HostFileError, IncompleteListingError,
                     InvalidNameError, IsADirError, LibraryMemoryError, LibraryNotFoundError, NoPlayerError,
                     NotADirError, NotConfirmedError, NotFoundError, PlayerGoneError, ReadOnlyError, TransferError,
                     UnsupportedError)
from .player import DiskUsage, Entry, FontInfo, Listing, Player, iter_tree, open

__version__ = "0.1.0"

__all__ = [
    "names", "open", "Player", "Entry", "Listing", "DiskUsage", "FontInfo", "Progress", "iter_tree",
    "Error", "BusyError", "CancelledError", "ClosedError", "DeviceError", "DiskFullError", "DriverError",
    "ExistsError", "FileTooBigError", "FirmwareEraseError", "HostFileError", "IncompleteListingError",
    "InvalidNameError", "IsADirError", "LibraryMemoryError", "LibraryNotFoundError", "NoPlayerError",
    "NotADirError", "NotConfirmedError", "NotFoundError", "PlayerGoneError", "ReadOnlyError", "TransferError",
    "UnsupportedError",
]
