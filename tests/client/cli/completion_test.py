#!/usr/bin/env python3
"""completion_test.py - the bash completion of packaging/completion/qmx560.bash,
its function driven with COMP_WORDS as bash drives it: commands, options and
values from the client itself, names on the simulated player (directories going
on, names written for the shell, ":" paths of sync), and nothing, silently, where
no player is; and the zsh completion of packaging/completion/_qmx560, its
function run with zsh's words, CURRENT and PREFIX and its compadd, _files and
_directories standing in as recorders.

    completion_test.py BIN_DIR [unittest arguments]
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test  # noqa: E402
from cli_test import Player  # noqa: E402

COMPLETION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "packaging", "completion")
SCRIPT = os.path.join(COMPLETION, "qmx560.bash")
ZSH_SCRIPT = os.path.join(COMPLETION, "_qmx560")


class TestCompletion(Player):
    def complete(self, *words):
        """COMPREPLY for the line `qmx560 WORDS...`, the cursor at the end of the last word."""
        words = [cli_test.qmx560_path()] + list(words)
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qmx560; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        proc = subprocess.run(["bash", "-c", script, "bash", SCRIPT] + words, capture_output=True, text=True,
                              env=self.env, cwd=self.work, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")
        return [line for line in proc.stdout.split("\n") if line]

    def test_commands_options_and_values(self):
        commands = self.complete("")
        for command in ("put", "get", "ls", "sync", "firmware"):
            self.assertIn(command, commands)
        self.assertNotIn("__complete", commands)
        self.assertEqual(self.complete("g"), ["get"])
        self.assertEqual(self.complete("firmware", ""), ["upgrade"])
        options = self.complete("put", "-")
        for option in ("--force", "--recursive", "--skip-existing", "--sim"):
            self.assertIn(option, options)
        self.assertEqual(self.complete("--target", ""), ["M", "S", "U"])
        self.assertEqual(self.complete("--target", "s"), ["S"])

    def test_player_paths(self):
        self.ok("mkdir", "/Music")
        self.ok("mkdir", "/Music/Live at the Harbour")
        self.ok("put", self.local("01 Lights.mp3", b"x"), "/Music/Live at the Harbour/")
        self.ok("put", self.local("notes.txt", b"x"), "/")
        sim = ["--sim", self.sim]
        self.assertEqual(self.complete(*sim, "ls", "/mu"), ["/Music/"])  # in any case, as names match
        self.assertEqual(self.complete(*sim, "get", "/Music/L"), ["/Music/Live\\ at\\ the\\ Harbour/"])
        self.assertEqual(self.complete(*sim, "rm", "/Music/Live at the Harbour/0"),
                         ["/Music/Live\\ at\\ the\\ Harbour/01\\ Lights.mp3"])
        self.assertEqual(sorted(self.complete(*sim, "rm", "")), ["Music/", "notes.txt"])
        # sync's ":" comes as a word of its own (COMP_WORDBREAKS) or with the path
        self.assertEqual(self.complete(*sim, "sync", self.work, ":", "/Mu"), ["/Music/"])
        self.assertEqual(self.complete(*sim, "sync", self.work, ":/Mu"), [":/Music/"])
        # put: host files first, a player destination too from the second operand on
        self.assertIn("/Music/", self.complete(*sim, "put", "notes.txt", "/M"))
        self.assertIn("notes.txt", self.complete(*sim, "put", "no"))

    def test_no_player_completes_nothing_and_makes_none(self):
        missing = os.path.join(self.work, "no-player")
        self.assertEqual(self.complete("--sim", missing, "ls", "/"), [])
        self.assertFalse(os.path.exists(missing))
        self.assertEqual(self.complete("ls", "/"), [])  # no --sim: no USB player here
        # a listing that came short completes nothing (it is no listing)
        self.ok("put", self.local("notes.txt", b"x"), "/")
        self.env["QMX560_SIM_CUT_LISTINGS"] = "all"
        self.assertEqual(self.complete("--sim", self.sim, "ls", "n"), [])


@unittest.skipUnless(shutil.which("zsh"), "zsh is not installed (scripts/deps.sh)")
class TestZshCompletion(Player):
    def complete(self, *words):
        """What _qmx560 offers for `qmx560 WORDS...`, the cursor at the end of the last
        word: each candidate compadd was given (with "/" kept where it adds no space),
        and <files> or <directories> where it hands over to zsh's own."""
        words = [cli_test.qmx560_path()] + list(words)
        script = ('compadd() { local suffix=" "; while [[ $1 == -* && $1 != -- ]]; do '
                  '[[ $1 == -S ]] && { suffix=$2; shift; }; shift; done; [[ $1 == -- ]] && shift; '
                  'local w; for w in "$@"; do print -r -- "$w${suffix# }"; done; }; '
                  '_files() { print "<files>"; }; _directories() { print "<directories>"; }; '
                  'script=$1; shift; words=("$@"); CURRENT=$#; PREFIX=${words[CURRENT]}; source "$script"')
        proc = subprocess.run(["zsh", "-f", "-c", script, "zsh", ZSH_SCRIPT] + words, capture_output=True,
                              text=True, env=self.env, cwd=self.work, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")
        return [line for line in proc.stdout.split("\n") if line]

    def test_commands_options_values_and_player_paths(self):
        commands = self.complete("")
        for command in ("put", "get", "ls", "sync", "firmware"):
            self.assertIn(command, commands)
        self.assertNotIn("__complete", commands)
        self.assertIn("upgrade", self.complete("firmware", ""))
        self.assertIn("--skip-existing", self.complete("put", "--"))
        self.assertEqual(self.complete("--target", ""), ["M", "S", "U"])
        self.assertEqual(self.complete("--sim", ""), ["<directories>"])
        self.ok("mkdir", "/Music")
        self.ok("put", self.local("01 Lights.mp3", b"x"), "/Music/")
        sim = ["--sim", self.sim]
        self.assertEqual(self.complete(*sim, "ls", "/mu"), ["/Music/"])  # in any case, as names match
        self.assertEqual(self.complete(*sim, "rm", "/Music/0"), ["/Music/01 Lights.mp3"])
        self.assertEqual(self.complete(*sim, "sync", self.work, ":/Mu"), [":/Music/"])
        # get takes several player paths before its destination: both go on
        self.assertEqual(self.complete(*sim, "get", "/Music/01 Lights.mp3", ""), ["Music/", "<files>"])
        self.assertEqual(self.complete(*sim, "put", "notes.txt", "/M"), ["<files>", "/Music/"])
        self.assertEqual(self.complete("--sim", os.path.join(self.work, "no-player"), "ls", "/"), [])


if __name__ == "__main__":
    cli_test.BIN = sys.argv.pop(1)
    unittest.main()
