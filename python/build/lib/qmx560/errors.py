"""The package's exceptions: every failure is an :class:`Error`, which carries
the library's error triple (its code, the system's code of a host-file failure,
the player's own code of a refusal) and the library's text for it.

A failure the package finds itself, before or without a library call (a name
the player cannot hold, a file that is not there, a listing that came short),
has ``code`` 0 unless it says otherwise; ``text`` is then the package's own
sentence.
"""
from __future__ import annotations

from typing import Dict, Optional, Type

# Library error codes (qmx560usb.h).
ERR_USB = 4
ERR_INTERNAL = 5
ERR_WINDOWS = 6
ERR_USERBREAK = 14
# The player's code for a command that would change a read-only medium.
INT_NOT_PERMITTED = 24


class Error(Exception):
    """A failure of the player, the library or the package.

    Attributes:
        code: the library's error code (``QMX560_GetError``), 0 when the package
            refused before any call or the library recorded nothing.
        system_code: the host's system code (``QMX560_GetWindowsError``: errno
            on Linux, a Windows error code on Windows), meaningful with code 6
            (and with code 4 after a host file failed mid-transfer), else 0.
        device_code: the player's own code (``QMX560_GetInternalError``),
            meaningful with code 5 (-1: an answer that was not well framed).
        text: the library's text for the error (``QMX560_GetErrorText``), or
            the package's own sentence.
        what: the operation that failed, in the package's words.
    """

    def __init__(self, text: str, *, code: int = 0, system_code: int = 0, device_code: int = 0,
                 what: str = "") -> None:
        self.code = code
        self.system_code = system_code
        self.device_code = device_code
        self.text = text
        self.what = what
        super().__init__(f"{what}: {self._flat()}" if what else self._flat())

    def _flat(self) -> str:
        return " - ".join(line for line in self.text.splitlines() if line)

    def __repr__(self) -> str:
        return (f"{type(self).__name__}({str(self)!r}, code={self.code}, system_code={self.system_code}, "
                f"device_code={self.device_code})")


class LibraryNotFoundError(Error):
    """The shared library could not be loaded (set QMX560_LIBRARY)."""


class DriverError(Error):
    """The USB driver cannot be opened or registered no player (codes 1, 2)."""


class NoPlayerError(Error):
    """No player is attached, or none under the unique id asked for."""


class BusyError(Error):
    """The library is in use: a player is open already in this process, a
    library call is running (a progress callback may not call the library), or
    a simulated player's folder is held by another program."""


class ClosedError(Error):
    """The player was closed (or its simulated bus taken away)."""


class TransferError(Error):
    """A command, an answer or a data block did not get through, or ran into its
    time-out (code 4)."""


class PlayerGoneError(TransferError):
    """A transfer failed and the player is no longer attached (unplugged)."""


class IncompleteListingError(TransferError):
    """A listing came short: some of its entries did not arrive, so what it
    lacks proves nothing. ``slots_missing`` says how many slots were lost."""

    slots_missing: int = 0


class DeviceError(Error):
    """The player refused a command or answered malformed (code 5);
    ``device_code`` is its reason."""


class ReadOnlyError(DeviceError):
    """The player's medium may not be changed (the player's code 24)."""


class HostFileError(Error):
    """A file of this computer could not be opened, read, written or moved
    (code 6, ``system_code`` is the system's code)."""


class LibraryMemoryError(Error):
    """The library ran out of memory, or could not build a name's records (code 7)."""


class FileTooBigError(Error):
    """A host file of 4 GiB or more cannot be sent (code 8)."""


class DiskFullError(Error):
    """The player has no room for the file (code 9, or found before sending)."""


class UnsupportedError(Error):
    """The player's firmware is too old for the call, or this build of the
    library does not have it (code 11)."""


class InvalidNameError(Error, ValueError):
    """A name the player cannot hold or the host's code set cannot express (code
    13 from the library, 0 when the package refused it before any call)."""


class CancelledError(Error):
    """The transfer was cancelled: the progress callback returned False (code 14)."""


class FirmwareEraseError(Error):
    """The player refused to erase its firmware area (codes 15, 16)."""


class NotFoundError(Error, LookupError):
    """No entry of that name on the player."""


class ExistsError(Error):
    """The name is taken already: by an entry, or as an entry's short name."""


class NotADirError(Error):
    """A directory was expected."""


class IsADirError(Error):
    """A file was expected."""


class NotConfirmedError(Error):
    """A call that destroys data was made without ``confirm=True``."""


_BY_CODE: Dict[int, Type[Error]] = {
    1: DriverError,
    2: DriverError,
    ERR_USB: TransferError,
    ERR_INTERNAL: DeviceError,
    ERR_WINDOWS: HostFileError,
    7: LibraryMemoryError,
    8: FileTooBigError,
    9: DiskFullError,
    11: UnsupportedError,
    13: InvalidNameError,
    ERR_USERBREAK: CancelledError,
    15: FirmwareEraseError,
    16: FirmwareEraseError,
}


def from_state(what: str, code: int, system_code: int, device_code: int, text: str,
               default: Optional[Type[Error]] = None) -> Error:
    """The exception for an error triple read after a failed call."""
    cls: Type[Error] = _BY_CODE.get(code, default or Error)
    if code == ERR_INTERNAL and device_code == INT_NOT_PERMITTED:
        cls = ReadOnlyError
    return cls(text, code=code, system_code=system_code, device_code=device_code, what=what)
