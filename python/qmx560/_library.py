"""The shared library through ctypes: finding and loading it, the record layouts
of qmx560usb.h, every call's prototype, the host's code set for names and paths,
and the library's error state read as one triple with its text.

This module is the one place that knows the C side. Everything above it speaks
Python: str names, exceptions, callbacks.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

IS_WINDOWS = sys.platform == "win32"

# ---- record layouts (qmx560usb.h; the tests compare them with the C header) ----


class ENTRY(ctypes.Structure):
    """QMX560_ENTRY: one file or directory of a listing, 300 bytes."""

    _fields_ = [
        ("szName", ctypes.c_char * 9),
        ("szExt", ctypes.c_char * 4),
        ("bAttr", ctypes.c_ubyte),
        ("bReserved", ctypes.c_ubyte),
        ("bLongNameError", ctypes.c_ubyte),
        ("bCrtTimeTenth", ctypes.c_ubyte),
        ("bUnused17", ctypes.c_ubyte),
        ("wCrtTime", ctypes.c_ushort),
        ("wCrtDate", ctypes.c_ushort),
        ("wLstAccDate", ctypes.c_ushort),
        ("wWrtTime", ctypes.c_ushort),
        ("wWrtDate", ctypes.c_ushort),
        ("dwFirstCluster", ctypes.c_uint),
        ("dwFileSize", ctypes.c_uint),
        ("szLongFileName", ctypes.c_char * 261),
        ("abUnused297", ctypes.c_ubyte * 3),
    ]


class DRIVEINFO(ctypes.Structure):
    """QMX560_DRIVEINFO: a listing's summary, 24 bytes."""

    _fields_ = [
        ("nFileCount", ctypes.c_int),
        ("nValue1", ctypes.c_int),
        ("nValue2", ctypes.c_int),
        ("nSlotsMissing", ctypes.c_int),
        ("nFilesMet", ctypes.c_int),
        ("nDirsMet", ctypes.c_int),
    ]


class FONTINFO(ctypes.Structure):
    """QMX560_FONTINFO: the player's font, 268 bytes."""

    _fields_ = [
        ("szFontName", ctypes.c_char * 261),
        ("abUnused261", ctypes.c_ubyte * 3),
        ("dwFontSize", ctypes.c_uint),
    ]


class MEDIUMINFO(ctypes.Structure):
    """QMX560_MEDIUMINFO: the medium information, 59 bytes."""

    _fields_ = [
        ("abAnswer", ctypes.c_ubyte * 32),
        ("abZero", ctypes.c_ubyte * 27),
    ]


class WINDOW_EVENT(ctypes.Structure):
    """QMX560_WINDOW_EVENT: one event of the library's windows."""

    _fields_ = [
        ("dwSize", ctypes.c_uint),
        ("nKind", ctypes.c_int),
        ("dwWindowId", ctypes.c_uint),
        ("nTemplateId", ctypes.c_int),
        ("nControlId", ctypes.c_int),
        ("nLine", ctypes.c_int),
        ("lpszText", ctypes.c_char_p),
        ("lpszTitle", ctypes.c_char_p),
        ("lpszIndex", ctypes.c_char_p),
        ("lpszStatus", ctypes.c_char_p),
        ("lpszCaption", ctypes.c_char_p),
        ("dwLow", ctypes.c_uint),
        ("dwHigh", ctypes.c_uint),
        ("dwPosition", ctypes.c_uint),
        ("dwFlags", ctypes.c_uint),
    ]


# The records whose layout must match the header, by their C names.
RECORDS: Dict[str, type] = {
    "QMX560_ENTRY": ENTRY,
    "QMX560_DRIVEINFO": DRIVEINFO,
    "QMX560_FONTINFO": FONTINFO,
    "QMX560_MEDIUMINFO": MEDIUMINFO,
    "QMX560_WINDOW_EVENT": WINDOW_EVENT,
}

WINDOW_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(WINDOW_EVENT))

# ---- constants of the headers ----------------------------------------------------

TARGETS = {"M": 0, "S": 1, "U": 2}
UPLOAD_PLAIN = 0
EVENT_CREATED, EVENT_TEXT, EVENT_RANGE, EVENT_POSITION, EVENT_DESTROYED, EVENT_MESSAGE_BOX, EVENT_PUMP = range(1, 8)
PRESS_CANCEL = 2
PROGRESS_TEMPLATE = 1009
SIM_VENDOR, SIM_PRODUCT, SIM_UNIQUE_ID, SIM_DRIVER_VERSION = 0x11BB, 0x9003, 1, 602
# The id pairs the library looks for, in its order (after a host's own pair).
KNOWN_PAIRS = ((0x11BB, 0x9003), (0x04E8, 0x1003))

# ---- prototypes -----------------------------------------------------------------

_I, _U, _P, _S = ctypes.c_int, ctypes.c_uint, ctypes.c_void_p, ctypes.c_char_p
_PU = ctypes.POINTER(ctypes.c_uint)
_PI = ctypes.POINTER(ctypes.c_int)
_PE = ctypes.POINTER(ENTRY)


class Prototype(NamedTuple):
    name: str
    restype: Any
    argtypes: Tuple[Any, ...]
    # How the Windows DLL exports it: its own name, a decorated __stdcall name,
    # or None where the DLL does not have it (the extensions, the simulation).
    windows_name: Optional[str]


def _p(name: str, restype: Any, *argtypes: Any, windows: Optional[str] = "") -> Prototype:
    return Prototype(name, restype, tuple(argtypes), name if windows == "" else windows)


PROTOTYPES: List[Prototype] = [
    _p("QMX560_StartDLL", None),
    _p("QMX560_GetModuleHandle", _P),
    _p("QMX560_SetTimeout", None, _U, _U),
    _p("QMX560_Open", _I, ctypes.POINTER(_P)),
    _p("QMX560_OpenEx", _I, ctypes.POINTER(_P), _U, _U, _U),
    _p("QMX560_Close", None, _P),
    _p("QMX560_Free", None, _P),
    _p("QMX560_IsValidHandle", _I, _P),
    _p("QMX560_GetOpenUSBInfo", _I, _P, _PU, _PU, _PU),
    _p("QMX560_GetUniqueID", _U, _U, _U, _PU, _U),
    _p("QMX560_TestConnectionEx", _I, _P, _PU, _PU, _PU),
    _p("QMX560_SendUSB", _I, _P, _P, _U),
    _p("QMX560_RecvUSB", _I, _P, _P, _U),
    _p("QMX560_SendCommandNone", _I, _P, _I, _P, _I),
    _p("QMX560_SendCommand", _I, _P, _I, _I, _P, _I),
    _p("QMX560_SendCommandEx", _I, _P, _I, _I, _P, _I),
    _p("QMX560_SendCommandEx2", _I, _P, _I, _I, _P, _I, windows="_QMX560_SendCommandEx2@20"),
    _p("QMX560_SendCommandIrregular", _I, _P, _I, _I, _I, _P, _I, _P, _I),
    _p("QMX560_SendCommandExIrregular", _I, _P, _I, _I, _I, _P, _I, _P, _I,
       windows="_QMX560_SendCommandExIrregular@32"),
    _p("QMX560_GetError", _I),
    _p("QMX560_SetError", None, _I),
    _p("QMX560_GetWindowsError", _U),
    _p("QMX560_SetWindowsError", None, _U),
    _p("QMX560_GetInternalError", _I),
    _p("QMX560_SetInternalError", None, _I),
    _p("QMX560_GetErrorText", _I, _P, _I, windows=None),
    _p("QMX560_Refresh", _I, _P, _I, ctypes.POINTER(DRIVEINFO), _PE, _PI),
    _p("QMX560_RefreshEx", _I, _P, _I, ctypes.POINTER(DRIVEINFO), _PE, _PI, _PE, _PI),
    _p("QMX560_Download", _I, _P, _P, _I, _S),
    _p("QMX560_Upload", _I, _P, _P, _I, _I, _S, _S, _U, _I),
    _p("QMX560_Delete", _I, _P, _P, _I, _I, _S),
    _p("QMX560_Rename", _I, _P, _I, _I, _S, _PE),
    _p("QMX560_GetMediumInfo", _I, _P, _I, ctypes.POINTER(MEDIUMINFO)),
    _p("QMX560_ChangeDirectory", _I, _P, _I, _I),
    _p("QMX560_MakeDirectory", _I, _P, _I, _S),
    _p("QMX560_RemoveDirectory", _I, _P, _I, _I),
    _p("QMX560_RenameDirectory", _I, _P, _I, _S, _PE),
    _p("QMX560_GetCurrentDirectory", _I, _P, _I, _P, _I),
    _p("QMX560_Format", _I, _P, _P, _I),
    _p("QMX560_FormatLow", _I, _P, _P, _I),
    _p("QMX560_RetrieveFirmwareVersion", _I, _P),
    _p("QMX560_GetFirmwareVersion", _U),
    _p("QMX560_GetFirmwareVersionString", _S),
    _p("QMX560_GetExpectedFirmwareVersion", _U),
    _p("QMX560_DownloadFont", _I, _P, _P, _S),
    _p("QMX560_GetFontInfo", _I, _P, ctypes.POINTER(FONTINFO)),
    _p("QMX560_EraseFont", _I, _P),
    _p("QMX560_UploadFont", _I, _P, _P, _S, _S, _U),
    _p("QMX560_UploadRawData", _I, _P, _P, _I, _U, _U, _S, _S, _U, _I),
    _p("QMX560_SetWindowCallback", None, WINDOW_CALLBACK, _P, windows=None),
    _p("QMX560SIM_Install", _I, _U, _I, windows=None),
    _p("QMX560SIM_Uninstall", None, windows=None),
    _p("QMX560SIM_AttachPlayer", _I, _U, _U, _U, _S, _S, windows=None),
    _p("QMX560SIM_GetAttachStatus", _I, windows=None),
    _p("QMX560SIM_Detach", _I, _U, windows=None),
    _p("QMX560SIM_InjectFault", _I, _U, _U, _I, windows=None),
    _p("QMX560SIM_GetTransferCount", _U, _U, windows=None),
    _p("QMX560SIM_SetBusPace", _I, _U, _U, windows=None),
]

STDCALL = {"QMX560_SendCommandEx2", "QMX560_SendCommandExIrregular"}


def windows_export_names() -> List[str]:
    """The export names this package looks up in the Windows DLL."""
    return [p.windows_name for p in PROTOTYPES if p.windows_name is not None]


# ---- loading ---------------------------------------------------------------------


class Library:
    """The loaded library: each call of PROTOTYPES as an attribute (None where
    this build does not have it), and the lock that keeps its process-wide
    state to one caller at a time."""

    def __init__(self, path: str) -> None:
        self.path = path
        if IS_WINDOWS:
            cdecl = ctypes.CDLL(path, use_last_error=True)
            stdcall: Any = ctypes.WinDLL(path, handle=cdecl._handle, use_last_error=True)  # type: ignore[attr-defined]
        else:
            cdecl = ctypes.CDLL(path, use_errno=True)
            stdcall = cdecl
        self.dll = cdecl
        for proto in PROTOTYPES:
            export = proto.windows_name if IS_WINDOWS else proto.name
            function = None
            if export is not None:
                try:
                    function = getattr(stdcall if proto.name in STDCALL else cdecl, export)
                except AttributeError:
                    function = None
            if function is not None:
                function.restype = proto.restype
                function.argtypes = proto.argtypes
            setattr(self, proto.name, function)
        # Held by every library call; a call made from inside a progress callback
        # (the library's own call still running) is refused, not run.
        self.lock = threading.RLock()
        self.busy = False

    def has(self, name: str) -> bool:
        return getattr(self, name, None) is not None

    def __getattr__(self, name: str) -> Any:  # for type checkers: calls are set in __init__
        raise AttributeError(name)


_loaded: Optional[Library] = None
_load_lock = threading.Lock()


def library_path() -> str:
    """Where the library is taken from: QMX560_LIBRARY, else the installed one."""
    explicit = os.environ.get("QMX560_LIBRARY")
    if explicit:
        return explicit
    if IS_WINDOWS:
        return "QMX560USB.DLL"
    found = ctypes.util.find_library("qmx560usb")
    return found or "libqmx560usb.so.0"


def load() -> Library:
    """The library, loaded at the first use."""
    global _loaded
    with _load_lock:
        if _loaded is None:
            from .errors import LibraryNotFoundError

            path = library_path()
            if IS_WINDOWS and ctypes.sizeof(ctypes.c_void_p) != 4:
                raise LibraryNotFoundError(
                    f"{path} is a 32-bit DLL: it needs a 32-bit Python (this one is 64-bit)")
            try:
                _loaded = Library(path)
            except OSError as exc:
                raise LibraryNotFoundError(
                    f"the QMX560USB library cannot be loaded from {path!r} ({exc}); "
                    "set QMX560_LIBRARY to the path of libqmx560usb.so (or QMX560USB.DLL)") from None
        return _loaded


# ---- the host's code set ----------------------------------------------------------


def code_set() -> str:
    """The code set the library takes host names and long names in: on Windows
    the OEM code page; elsewhere the one the locale's environment names
    (LC_ALL, LC_CTYPE, LANG, the first one set), UTF-8 when none is named."""
    if IS_WINDOWS:
        return "oem"
    for variable in ("LC_ALL", "LC_CTYPE", "LANG"):
        value = os.environ.get(variable)
        if not value:
            continue
        dot = value.find(".")
        if dot < 0:
            return "utf-8"
        name = value[dot + 1:].split("@", 1)[0]
        return name or "utf-8"
    return "utf-8"


def codec() -> str:
    """code_set() as a Python codec name (UTF-8 where Python does not know it)."""
    import codecs

    name = code_set()
    try:
        return codecs.lookup(name).name
    except LookupError:
        return "utf-8"


def decode_name(raw: bytes) -> str:
    """A name from the library (a listing, a path) as str. Bytes that are no
    character of the code set are kept as surrogate escapes, so that the name
    goes back to the library byte for byte."""
    return raw.decode(codec(), "surrogateescape")


def host_path(path: "os.PathLike[str] | str | bytes") -> bytes:
    """A host path as the library opens it."""
    if IS_WINDOWS:
        return os.fsdecode(path).encode("mbcs", "strict")
    return os.fsencode(path)


# ---- the error state ----------------------------------------------------------------


class ErrorState(NamedTuple):
    code: int
    system_code: int
    device_code: int
    text: str


def clear_errors(lib: Library) -> None:
    """Sets the three error values to 0, so that what a call leaves is its own."""
    if IS_WINDOWS:
        ctypes.set_last_error(0)  # type: ignore[attr-defined]  # Windows only
    else:
        ctypes.set_errno(0)
    lib.QMX560_SetWindowsError(0)  # the thread's last error, just set to 0
    lib.QMX560_SetInternalError(0)
    lib.QMX560_SetError(0)


def read_errors(lib: Library) -> ErrorState:
    code = int(lib.QMX560_GetError())
    system_code = int(lib.QMX560_GetWindowsError())
    device_code = int(lib.QMX560_GetInternalError())
    return ErrorState(code, system_code, device_code, error_text(lib, code, system_code, device_code))


def error_text(lib: Library, code: int, system_code: int, device_code: int) -> str:
    """The text the library shows for the recorded error."""
    if lib.has("QMX560_GetErrorText"):
        buffer = ctypes.create_string_buffer(512)
        length = lib.QMX560_GetErrorText(buffer, len(buffer))
        return decode_name(buffer.raw[:max(0, min(length, len(buffer) - 1))])
    return _windows_error_text(lib, code, system_code, device_code)


def _windows_error_text(lib: Library, code: int, system_code: int, device_code: int) -> str:
    """The Windows DLL has no QMX560_GetErrorText: the same text from its string
    table (the library's code names under their own numbers, the player's under
    1000 + code) and the system's message for a host-file failure."""
    def load_string(string_id: int) -> str:
        buffer = ctypes.create_string_buffer(512)
        user32 = ctypes.WinDLL("user32")  # type: ignore[attr-defined]
        length = user32.LoadStringA(ctypes.c_void_p(lib.QMX560_GetModuleHandle()), string_id, buffer, len(buffer))
        return buffer.raw[:length].decode("mbcs", "replace") if length > 0 else ""

    if code == 0:
        return "QMX560 No Error"
    if code == 5:
        name = load_string(1000 + device_code) if 0 <= device_code <= 40 else ""
        return f"{load_string(5)} - {name}" if name else f"{load_string(5)}({device_code})"
    if code == 6:
        return ctypes.FormatError(system_code).strip() or "System Internal Errors(null)"  # type: ignore[attr-defined]
    return load_string(code) or f"QMX560 Unknown Error({code})"
