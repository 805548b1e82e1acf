# test_install.py - the package as a new user installs it: pip puts it into a fresh
# venv from the source folder with no package index at all (the build backend
# needs nothing from one), and the example runs on the installed copy.
import os
import shutil
import subprocess
import sys

import pytest

SOURCE = os.environ["QMX560_TEST_SOURCE_DIR"]
# The Python running the tests, and the one a user's shell finds first, when it is
# another (its pip may be newer and build in isolation).
PYTHONS = sorted({sys.executable, shutil.which("python3") or sys.executable})


@pytest.mark.parametrize("python", PYTHONS)
def test_pip_installs_offline_and_the_example_runs(tmp_path, python):
    venv = tmp_path / "v"
    subprocess.run([python, "-m", "venv", str(venv)], check=True)
    package = tmp_path / "python"
    shutil.copytree(os.path.join(SOURCE, "python"), package,
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-index", "--no-cache-dir", str(package)],
                         capture_output=True, text=True)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    where = subprocess.run([str(venv / "bin" / "python"), "-c", "import qmx560, sys; print(qmx560.__file__)"],
                           capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert where.returncode == 0 and where.stdout.startswith(str(venv)), where.stdout + where.stderr
    album = tmp_path / "Album"
    album.mkdir()
    (album / "01 Intro.mp3").write_bytes(b"a" * 3000)
    run = subprocess.run([str(venv / "bin" / "python"), os.path.join(SOURCE, "examples", "python", "sync_folder.py"),
                          "--sim", str(tmp_path / "player"), str(album), "/Music"],
                         capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert run.returncode == 0 and "1 copied" in run.stdout, run.stdout + run.stderr
