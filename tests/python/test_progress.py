# test_progress.py - progress callbacks: what they are told, cancelling by
# returning False or by raising (the exception reaches the caller, nothing of the
# file is left), and a callback that calls the library.
import pytest

import qmx560
from conftest import names


class Boom(Exception):
    pass


def test_progress_counts_bytes_to_the_end(qmx560_player, song, tmp_path):
    path, data = song
    for call in (lambda p: qmx560_player.put(path, "/", progress=p),
                 lambda p: qmx560_player.get("/song.mp3", tmp_path / "back.mp3", progress=p)):
        seen = []
        call(lambda done, total: seen.append((done, total)))
        assert seen[0] == (0, len(data)) and seen[-1] == (len(data), len(data))
        assert [d for d, _ in seen] == sorted(d for d, _ in seen) and len(seen) > 3


@pytest.mark.parametrize("how", ["false", "raise"])
def test_cancel_leaves_nothing(qmx560_player, qmx560_sim, song, tmp_path, how):
    path, _ = song
    player = qmx560_player
    raised = Boom("stop")

    def stop(done, total):
        if done > total // 3:
            if how == "raise":
                raise raised
            return False
        return None

    expected = qmx560.CancelledError if how == "false" else Boom
    with pytest.raises(expected) as caught:
        player.put(path, "/", progress=stop)
    if how == "raise":
        assert caught.value is raised
    else:
        assert caught.value.code == 14
    told = str(caught.value) + " ".join(getattr(caught.value, "__notes__", []))
    assert "removed" in told or "nothing of it" in told
    assert names(player) == []
    player.put(path, "/")
    with pytest.raises(expected):
        player.get("/song.mp3", tmp_path / "back.mp3", progress=stop)
    assert list(tmp_path.iterdir()) == [path]
    assert player.get("/song.mp3", tmp_path / "back.mp3")  # the player answers in step


def test_a_callback_may_not_call_the_player(qmx560_player, song):
    path, _ = song
    with pytest.raises(qmx560.BusyError):
        qmx560_player.put(path, "/", progress=lambda done, total: qmx560_player.ls("/"))
    assert names(qmx560_player) == []


@pytest.mark.qmx560(bus="full")
def test_ctrl_c_cancels_a_transfer_without_a_callback(qmx560_player, tmp_path):
    import os
    import signal
    import threading

    big = tmp_path / "big.wav"
    big.write_bytes(os.urandom(2_000_000))  # two seconds at full speed
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            qmx560_player.put(big, "/")
    finally:
        timer.cancel()
    assert names(qmx560_player) == []


def test_an_exception_after_the_last_block_still_takes_the_file_away(qmx560_player, song):
    path, data = song

    def fail_at_the_end(done, total):
        if done == total:
            raise Boom("too late")

    with pytest.raises(Boom) as caught:
        qmx560_player.put(path, "/", progress=fail_at_the_end)
    assert "removed from the player" in " ".join(caught.value.__notes__)
    assert names(qmx560_player) == []
    # False at the end changes nothing: the file went whole and stays.
    entry = qmx560_player.put(path, "/", progress=lambda done, total: done < total)
    assert entry.size == len(data) and names(qmx560_player) == ["song.mp3"]
