"""Names on the player: how the player matches them (by the long name, or by
the short name where an entry has none, ASCII letters in either case), what a
name may hold, and the name in the host's code set as the library takes it.
Every call of the package that sends a name checks it here first.
"""
from __future__ import annotations

from typing import List, Tuple

from . import _library as L
from .errors import InvalidNameError

_FORBIDDEN = set('"*/:<>?\\|')
_SHORT_FORBIDDEN = set('"*+,./:;<=>?[\\]|')
MAX_NAME_BYTES = 255


def fold(name: str) -> str:
    """The key a name is matched by: ASCII letters in lower case, the rest kept."""
    return "".join(c.lower() if c < "\x80" else c for c in name)


def split_path(path: str) -> Tuple[bool, List[str]]:
    """A player path as (absolute, parts); "/" and "\\" both separate."""
    text = path.replace("\\", "/")
    return text.startswith("/"), [part for part in text.split("/") if part]


def encode(name: str, what: str) -> bytes:
    """A name as the library takes it, in the host's code set; refused, before
    anything is sent, when the player cannot hold it or the code set cannot
    express it."""
    if name in ("", ".", ".."):
        raise InvalidNameError(f"{name!r} is not a name", what=what)
    for c in name:
        if ord(c) < 0x20 or ord(c) == 0x7F:
            raise InvalidNameError(f"{name!r} holds the control character 0x{ord(c):02X}, which a name on the "
                                   "player cannot hold", what=what)
        if c in _FORBIDDEN:
            raise InvalidNameError(f"{name!r} holds {c!r}, which a name on the player cannot hold", what=what)
    codec = L.codec()
    try:
        raw = name.encode(codec, "strict")
    except UnicodeEncodeError as exc:
        raise InvalidNameError(f"{name!r} holds {name[exc.start]!r}, which is no character in this computer's "
                               f"code set ({L.code_set()})", what=what) from None
    if len(raw) > MAX_NAME_BYTES:
        raise InvalidNameError(f"{name!r} is longer than {MAX_NAME_BYTES} bytes", what=what)
    return raw


def is_short_name(name: str) -> bool:
    """Whether firmware that keeps 8.3 names only stores the name as given (up
    to the case of its letters)."""
    base, dot, ext = name.rpartition(".")
    if not dot:
        base, ext = name, ""
    if not 1 <= len(base) <= 8 or len(ext) > 3 or (dot and not ext):
        return False
    return all(0x20 < ord(c) < 0x7F and c not in _SHORT_FORBIDDEN for c in base + ext)
