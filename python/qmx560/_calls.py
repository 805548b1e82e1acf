"""One library call at a time: the lock around each call, the error state
cleared before it and read after it, and the library's window events turned
into the caller's progress callback (with Cancel pressed when the callback
returns False or raises, and its exception kept for the caller) and into the
index the player gave a file sent (its transfer window shows it).
"""
from __future__ import annotations

import ctypes
import signal
import threading
from contextlib import contextmanager
from typing import Any, Callable, Iterator, List, Optional, Type

from . import _library as L
from .errors import BusyError, CancelledError, Error, UnsupportedError, from_state

#: A progress callback: called with (bytes done, bytes in all) as a transfer
#: moves on; returning False (or raising) cancels it.
Progress = Callable[[int, int], Optional[bool]]


class _Transfer:
    """The progress of the one running call that moves data."""

    def __init__(self, callback: Optional[Progress], total: int) -> None:
        self.callback = callback
        self.total = total
        self.low = 0
        self.high = 0
        self.cancel = False
        self.by_callback = False
        self.exception: Optional[BaseException] = None
        self.last: Optional[int] = None
        self.boxes: List[str] = []
        self.index: Optional[int] = None  # the index the player gave a new file, as its window shows it

    def report(self, done: int) -> None:
        if self.callback is None or self.cancel or done == self.last:
            return
        self.last = done
        try:
            if self.callback(done, self.total or 100) is False:
                self.cancel = True
                self.by_callback = True
        except BaseException as exc:  # noqa: BLE001 - kept and raised after the call
            self.exception = exc
            self.cancel = True

    def position(self, position: int) -> None:
        if self.high <= self.low:
            return
        fraction = 0.0 if position <= self.low else min(1.0, (position - self.low) / (self.high - self.low))
        if self.total > 0:
            self.report(int(self.total * fraction))
        else:
            self.report(int(round(fraction * 100)))


_current: Optional[_Transfer] = None


def _on_event(context: Any, event_pointer: Any) -> int:
    """The library's window callback: never lets an exception into ctypes."""
    try:
        event = event_pointer.contents
        transfer = _current
        if event.nKind == L.EVENT_MESSAGE_BOX:
            if transfer is not None and event.lpszText:
                transfer.boxes.append(L.decode_name(event.lpszText))
            return 1
        if transfer is None:
            return 0
        if event.nKind == L.EVENT_CREATED and event.nTemplateId == L.PROGRESS_TEMPLATE and event.lpszIndex:
            index = event.lpszIndex.strip()
            transfer.index = int(index) if index.isdigit() else None
        if transfer.exception is not None:
            return L.PRESS_CANCEL if event.nKind == L.EVENT_PUMP else 0
        if event.nKind == L.EVENT_CREATED and event.nTemplateId == L.PROGRESS_TEMPLATE:
            transfer.low, transfer.high = min(event.dwLow, event.dwHigh), max(event.dwLow, event.dwHigh)
            transfer.report(0)
        elif event.nKind == L.EVENT_RANGE:
            transfer.low, transfer.high = min(event.dwLow, event.dwHigh), max(event.dwLow, event.dwHigh)
        elif event.nKind == L.EVENT_POSITION:
            transfer.position(event.dwPosition)
        elif event.nKind == L.EVENT_PUMP:
            return L.PRESS_CANCEL if transfer.cancel else 0
        return 0
    except BaseException as exc:  # noqa: BLE001 - a callback must return; Ctrl-C is kept for the caller
        if _current is not None and _current.exception is None:
            _current.exception = exc
            _current.cancel = True
        return 0


_callback_keeper = L.WINDOW_CALLBACK(_on_event)
_installed_for: Optional[L.Library] = None


def _install(lib: L.Library) -> None:
    global _installed_for
    if _installed_for is not lib and lib.has("QMX560_SetWindowCallback"):
        lib.QMX560_SetWindowCallback(_callback_keeper, None)
        _installed_for = lib


class Call:
    """One library call in progress: ``fail()`` raises its error."""

    def __init__(self, lib: L.Library, what: str, transfer: Optional[_Transfer]) -> None:
        self.lib = lib
        self.what = what
        self.transfer = transfer

    def error(self, default: Optional[Type[Error]] = None) -> Error:
        state = L.read_errors(self.lib)
        if self.transfer is not None and self.transfer.by_callback and state.code == 14:
            return CancelledError("the progress callback cancelled the transfer", code=14, what=self.what)
        return from_state(self.what, state.code, state.system_code, state.device_code, state.text, default)

    def fail(self, default: Optional[Type[Error]] = None) -> "Error":
        raise self.error(default)


def _hold_ctrl_c(transfer: _Transfer) -> Any:
    """While a library call runs, Ctrl-C (Python's own SIGINT handling) presses
    Cancel at the library's next look and is raised as KeyboardInterrupt once the
    call has returned, so that the player is never left mid-exchange. The
    previous handler, to put back; None where it is not Python's default (or off
    the main thread)."""
    if threading.current_thread() is not threading.main_thread():
        return None
    if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        return None

    def interrupted(signum: int, frame: Any) -> None:
        if transfer.exception is None:
            transfer.exception = KeyboardInterrupt()
            transfer.cancel = True

    return signal.signal(signal.SIGINT, interrupted)


@contextmanager
def call(what: str, progress: Optional[Progress] = None, total: int = 0,
         lib: Optional[L.Library] = None) -> Iterator[Call]:
    """Runs the body as the one library call of the moment. An exception the
    progress callback raised is raised here, after the library call returned,
    in place of the call's own failure (which becomes its context)."""
    global _current
    lib = lib or L.load()
    if progress is not None and not lib.has("QMX560_SetWindowCallback"):
        raise UnsupportedError("progress callbacks need the library's window callback, which the Windows DLL "
                               "does not have (it shows its own progress window)", what=what)
    with lib.lock:  # another thread's call is waited for
        if lib.busy:
            raise BusyError("the library is in a call already (a progress callback may not call the library)",
                            what=what)
        lib.busy = True
        try:
            _install(lib)
            # Also without a callback: Ctrl-C met in the library's window events
            # presses Cancel, and its KeyboardInterrupt comes here.
            transfer = _Transfer(progress, total)
            _current = transfer
            L.clear_errors(lib)
            previous = _hold_ctrl_c(transfer)
            try:
                yield Call(lib, what, transfer)
            except Error:
                if transfer.exception is not None:
                    raise transfer.exception  # the library's failure is its context
                raise
            finally:
                if previous is not None:
                    signal.signal(signal.SIGINT, previous)
            if transfer.exception is not None:
                raise transfer.exception
            if progress is not None and not transfer.cancel and total > 0:
                transfer.report(total)
        finally:
            _current = None
            lib.busy = False


def buffer_of(data: bytes) -> Any:
    return ctypes.create_string_buffer(bytes(data), len(data)) if data else None
