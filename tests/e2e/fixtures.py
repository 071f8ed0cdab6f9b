"""Fixtures the end-to-end modules share: a test case with a fresh game folder and the checks of
what the launcher showed, and another program (tests/helpers/file_holder.cpp) holding a file open
under Wine."""
import os
import pathlib
import subprocess
import tempfile
import time
import unittest

from shared import harness, wine
from shared.launcher_texts import APP_CLASS, FORM_CAPTION, FORM_CLASS, TITLE
# Wine's error code as the stand-in game logs it for a dump it could not write for a file held open.
DUMP_SHARING_VIOLATION = "error:32"


class LauncherTestCase(unittest.TestCase):
    """One fresh game folder per test."""

    MARKER = b"\0old copy marker"

    def setUp(self):
        self.game = self.new_game()

    def new_game(self):
        game = harness.GameFolder()
        self.addCleanup(game.cleanup)
        return game

    def run_launcher(self, **options):
        options.setdefault("close_window", True)
        report = harness.run_launcher(self.game, **options)
        self.assertFalse(report.timed_out, report)
        self.assertEqual(report.exit_code, 0, report)
        return report

    def prepare_mod_copy(self, same_stamp):
        """A mod copy of the game marked at its end, with the game's time or an hour older."""
        game_exe = self.game.path("stvoy.exe")
        mod_exe = self.game.path("Halvern", "stvoy.exe")
        # The copy still runs as the game: bytes after the image do not matter to the loader.
        mod_exe.write_bytes(game_exe.read_bytes() + self.MARKER)
        mtime = game_exe.stat().st_mtime - (0 if same_stamp else 3600)
        os.utime(mod_exe, (mtime, mtime))
        return game_exe, mod_exe

    def game_arguments(self, runs=None):
        return [run.arguments for run in self.game.wait_for_game_exit(runs=runs)]

    def assert_single_box(self, report, caption, text, icon):
        """Exactly one MessageBoxA call, owned by the application window, OK button and that icon."""
        self.assertEqual([(c.caption, c.text, c.type) for c in report.calls], [(caption, text, icon)])
        call = report.calls[0]
        self.assertEqual((call.owner_class, call.owner_text), (APP_CLASS, TITLE))
        self.assertEqual([(d.caption, d.text, d.buttons) for d in report.dialogs], [(caption, text, ["OK"])])

    def assert_no_window_shown(self, report):
        for window in report.windows:
            if window["class"] in (FORM_CLASS, APP_CLASS):
                self.assertFalse(window["ever_visible"], window)
        self.assertIsNone(report.form)

    def assert_error_window(self, report, memo):
        """The error path: the window was shown with the memo's text, then closed by the driver."""
        self.assertIsNotNone(report.form, report)
        self.assertEqual(report.form["text"], FORM_CAPTION)
        self.assertEqual(report.memo_text, memo)


class FileHolder:
    """file_holder.exe under Wine: another program that keeps one path open until stop()."""

    START_TIMEOUT = 30
    STOP_TIMEOUT = 30

    PROGRAM = "file_holder.exe"

    def __init__(self, path, share, access, aux, hold_ms=180_000, lock=False):
        self.path = pathlib.Path(path)
        self.handshake_in(aux)
        self.start("--share", share, "--access", access, "--ready", wine.windows_path(self.ready),
                   "--stop", wine.windows_path(self.stop_file), "--hold-ms", hold_ms,
                   *(["--lock"] if lock else []))

    def handshake_in(self, aux):
        """The ready and stop files, in a folder of their own below aux."""
        handshake = pathlib.Path(tempfile.mkdtemp(prefix="holder-", dir=aux))
        self.ready = handshake / "ready"
        self.stop_file = handshake / "stop"

    def start(self, *args):
        """Runs the program for self.path with the arguments that follow the path."""
        self.exit_code = None
        self.process = subprocess.Popen(
            wine.command(harness.windows_exe(self.PROGRAM), wine.windows_path(self.path), *args),
            env=wine.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)

    def wait_ready(self):
        """"held", or "error:<code>" when the open failed; raises when neither comes in time."""
        deadline = time.monotonic() + self.START_TIMEOUT
        while not self.ready.exists():
            if self.process.poll() is not None and not self.ready.exists():
                raise RuntimeError(f"{self.PROGRAM} ended with {self.process.returncode} before it was ready")
            if time.monotonic() > deadline:
                raise TimeoutError(f"{self.PROGRAM} not ready after {self.START_TIMEOUT} s")
            time.sleep(0.02)
        return self.ready.read_text(encoding="ascii")

    def stop(self):
        """Ends the holder; its exit code (0: it still held the path when told to stop)."""
        if self.exit_code is None:
            self.stop_file.write_bytes(b"")
            try:
                self.exit_code = self.process.wait(timeout=self.STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.exit_code = self.process.wait(timeout=10)
        return self.exit_code
