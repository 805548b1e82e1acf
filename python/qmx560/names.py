"""Names on the player: how the player matches them (by the long name, or by
the short name where an entry has none, ASCII letters in either case), what a
name may hold, the name in the host's code set as the library takes it, and
the short name the library cuts from a name for a new entry. Every call of the
package that sends a name checks it here first.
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
    if name.isascii():
        return name.lower()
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


def short_form(name: str) -> str:
    """An 8.3 name as the player keeps it: its ASCII letters in upper case."""
    return "".join(c.upper() if "a" <= c <= "z" else c for c in name)


def library_short_name(name: str) -> str:
    """The short name the library cuts from a name for a new entry (NAME.EXT,
    NAME without an extension), as the player keeps it beside the long name
    when no other entry has it: letters in upper case, spaces, control bytes
    and bytes from 0x80 dropped, the base cut to 8 and the extension to 3,
    what a short name cannot hold made "_". The player may add a numeric tail
    (NAME~1.EXT). Exact for code sets without double-byte characters."""
    raw = name.encode(L.codec(), "replace")
    dot = raw.rfind(b".")
    if dot == 0:
        return ""

    def take(part: bytes, most: int) -> str:
        out = []
        for b in part:
            if len(out) == most:
                break
            if b <= 0x20 or b >= 0x80:
                continue
            c = chr(b).upper() if 0x61 <= b <= 0x7A else chr(b)
            out.append("_" if c in _SHORT_FORBIDDEN or b == 0x7F else c)
        return "".join(out)

    ext = take(raw[dot + 1:], 3) if dot > 0 else ""
    base = take(raw[:dot] if dot > 0 else raw, 8) or "QMX560"
    return f"{base}.{ext}" if ext else base


def double_byte_code_set() -> bool:
    """Whether the host's code set has double-byte characters (the library's cut
    of a short name then keeps them whole, which library_short_name does not
    follow)."""
    try:
        return len(b"\x81\x40".decode(L.codec())) == 1
    except (UnicodeDecodeError, LookupError):
        return False
