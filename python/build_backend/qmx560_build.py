"""qmx560_build.py - builds the qmx560 package's wheel and source archive with the
standard library alone (the hooks a build front end such as pip calls), so that
installing it needs no download. It owns the package's metadata.
"""
import base64
import hashlib
import io
import os
import tarfile
import zipfile

NAME = "qmx560"
VERSION = "0.1.0"
SUMMARY = "The QMX560 portable audio player from Python, over the QMX560USB library"
REQUIRES_PYTHON = ">=3.7"
CLASSIFIERS = ["Typing :: Typed", "Programming Language :: Python :: 3"]

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST_INFO = f"{NAME}-{VERSION}.dist-info"
WHEEL_NAME = f"{NAME}-{VERSION}-py3-none-any.whl"


def _package_files():
    """The package's files as (path in the archive, path here), in a stable order."""
    top = os.path.join(HERE, NAME)
    found = []
    for name in sorted(os.listdir(top)):
        if name.endswith(".py") or name == "py.typed":
            found.append((f"{NAME}/{name}", os.path.join(top, name)))
    return found


def _metadata():
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as f:
        description = f.read()
    lines = ["Metadata-Version: 2.1", f"Name: {NAME}", f"Version: {VERSION}", f"Summary: {SUMMARY}",
             f"Requires-Python: {REQUIRES_PYTHON}"]
    lines += [f"Classifier: {c}" for c in CLASSIFIERS]
    lines += ["Description-Content-Type: text/markdown", "", description]
    return "\n".join(lines).encode("utf-8")


def _wheel_info():
    return b"Wheel-Version: 1.0\nGenerator: qmx560_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{path},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory, entries):
    """Writes the wheel of (path, bytes) entries with its metadata and record."""
    entries = list(entries) + [(f"{DIST_INFO}/METADATA", _metadata()), (f"{DIST_INFO}/WHEEL", _wheel_info())]
    record = [_record_line(path, data) for path, data in entries] + [f"{DIST_INFO}/RECORD,,"]
    entries.append((f"{DIST_INFO}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    with zipfile.ZipFile(os.path.join(wheel_directory, WHEEL_NAME), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in entries:
            info = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return WHEEL_NAME


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = os.path.join(metadata_directory, DIST_INFO)
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "METADATA"), "wb") as f:
        f.write(_metadata())
    with open(os.path.join(target, "WHEEL"), "wb") as f:
        f.write(_wheel_info())
    return DIST_INFO


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [(path, _read(source)) for path, source in _package_files()])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """An editable install: a path file that puts this folder on the import path."""
    return _write_wheel(wheel_directory, [(f"{NAME}.pth", (HERE + "\n").encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    name = f"{base}.tar.gz"
    sources = ["pyproject.toml", "README.md", "build_backend/qmx560_build.py"]
    sources += [path for path, _ in _package_files()]
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for relative in sources:
            sdist.add(os.path.join(HERE, relative), arcname=f"{base}/{relative}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata()
        info.size = len(data)
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(data))
    return name
