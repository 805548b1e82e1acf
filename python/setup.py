# setup.py - the qmx560 Python package: pure Python over the QMX560USB library
# through ctypes, so it installs with no compiler. Kept to setup.py alone (no
# pyproject.toml build table) so that pip installs it offline with the setuptools
# the environment has, without fetching a build environment.
from setuptools import setup

setup(
    name="qmx560",
    version="0.1.0",
    description="The QMX560 portable audio player from Python, over the QMX560USB library",
    long_description=open("README.md", encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    packages=["qmx560"],
    package_data={"qmx560": ["py.typed"]},
    python_requires=">=3.7",
    zip_safe=False,
    classifiers=["Typing :: Typed", "Programming Language :: Python :: 3"],
)
