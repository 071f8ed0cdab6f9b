"""The launcher as players use it: a game copied read-only from a CD, a second double-click while
the first start still waits for the hidden probe run, a game folder whose path is too long.

Each case runs the real launcher under Wine against the stand-in game in a fresh game folder.
"""
import os
import pathlib
import stat
import threading
import time
import unittest

import harness
from expected_texts import ERROR_CAPTION, LAUNCHER_PATH_TOO_LONG
from harness import FINAL_ARGUMENTS, MB_ICONERROR, PROBE_ARGUMENTS, dump_text
from test_launch_sequence import LauncherTestCase

# Where Wine keeps the DOS attributes that have no Unix counterpart (hidden among them), as a hex
# number; read-only is the absence of every write permission.
DOS_ATTRIBUTES = "user.DOSATTRIB"
FILE_ATTRIBUTE_HIDDEN = 0x2
# GetModuleFileNameA is given MAX_PATH characters: a path of that length or more is cut.
MAX_PATH = 260


def setUpModule():
    harness.prepare()


def make_read_only(path):
    path.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def make_hidden(path):
    os.setxattr(path, DOS_ATTRIBUTES, b"0x%x" % FILE_ATTRIBUTE_HIDDEN)


def is_read_only(path):
    return not path.stat().st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH)


def is_hidden(path):
    try:
        return bool(int(os.getxattr(path, DOS_ATTRIBUTES).rstrip(b"\0"), 16) & FILE_ATTRIBUTE_HIDDEN)
    except OSError:
        return False


def snapshot(game):
    """Every entry below the game folder with its bytes and last-write time."""
    return {name: (p.read_bytes() if p.is_file() else None, p.stat().st_mtime_ns)
            for name in game.files() for p in [game.path(name)]}


class ReadOnlyCopyTest(LauncherTestCase):
    """Windows refuses to copy over a read-only or hidden file, and a copy takes the attributes of
    its source: the launcher's own copy must never block the next one."""

    def test_copy_is_made_and_renewed_writable_and_visible(self):
        # (case, game read-only, mod copy: None for none, else its attributes as (read-only, hidden))
        cases = [
            ("read-only game, no copy", True, None),
            ("read-only outdated copy", False, (True, False)),
            ("hidden outdated copy", False, (False, True)),
            ("read-only hidden outdated copy of a read-only game", True, (True, True)),
        ]
        for case, game_read_only, copy_attributes in cases:
            with self.subTest(case=case):
                self.game = self.new_game()
                game_exe, mod_exe = self.game.path("stvoy.exe"), self.game.path("Halvern", "stvoy.exe")
                if copy_attributes:
                    self.prepare_mod_copy(same_stamp=False)
                    read_only, hidden = copy_attributes
                    if hidden:
                        make_hidden(mod_exe)
                    if read_only:
                        make_read_only(mod_exe)
                if game_read_only:
                    make_read_only(game_exe)
                self.game.write_dump(dump_text())
                self.run_launcher()
                self.assertEqual(self.game_arguments(runs=2), [PROBE_ARGUMENTS, FINAL_ARGUMENTS])
                self.assertEqual(mod_exe.read_bytes(), game_exe.read_bytes())
                self.assertEqual(int(mod_exe.stat().st_mtime), int(game_exe.stat().st_mtime))
                self.assertFalse(is_read_only(mod_exe), "the copy is left read-only")
                self.assertFalse(is_hidden(mod_exe), "the copy is left hidden")
                # The game's own file keeps what the player gave it.
                self.assertEqual(is_read_only(game_exe), game_read_only)


class SecondStartTest(LauncherTestCase):
    """A second start while the first waits for its probe run ends at once, starts nothing, changes
    nothing and shows nothing; the first goes on undisturbed. Another game folder is not held up."""

    def hold_first_launcher(self):
        """Starts the launcher of self.game and returns once its probe run waits to be released:
        returns a function that releases it and gives the first launcher's report."""
        release = self.game.aux / "release-probe"
        self.game.write_dump(dump_text())
        reports = []
        first = threading.Thread(target=lambda: reports.append(harness.run_launcher(
            self.game, env={"HV_STANDIN_RELEASE": harness.windows_path(release)}, timeout=120)))
        first.start()

        def finish():
            release.touch()
            first.join(timeout=240)
            self.assertFalse(first.is_alive(), "the first launcher did not end")
            self.assertEqual(len(reports), 1, "the first launcher's run failed")
            return reports[0]

        self.addCleanup(lambda: first.is_alive() and finish())
        deadline = time.monotonic() + 90
        while not release.with_name(release.name + ".waiting").exists():
            self.assertLess(time.monotonic(), deadline, "the first launcher's probe run did not start")
            time.sleep(0.05)
        return finish

    def assert_undisturbed_first(self, report, second_reports):
        self.assertFalse(report.timed_out, report)
        self.assertEqual(report.exit_code, 0, report)
        self.assertEqual(report.calls, [])
        runs = self.game.wait_for_game_exit(runs=2)
        self.assertEqual([run.arguments for run in runs], [PROBE_ARGUMENTS, FINAL_ARGUMENTS])
        probe = runs[0]
        self.assertEqual(probe.dump.lower(),
                         (harness.windows_path(self.game.root) + "\\halvern\\test.txt").lower())
        for second in second_reports:
            self.assertLess(second.exit_tick, probe.end, "the second start ended only after the probe")

    def test_second_start_for_the_same_folder_ends_at_once_and_silently(self):
        finish = self.hold_first_launcher()
        launcher = harness.windows_path(self.game.launcher_path)
        elsewhere = self.game.tmp / "elsewhere"
        elsewhere.mkdir()
        # (case, launcher path, current folder): the folder is the launcher's, whatever the case
        # of the letters it is started through, and wherever it is started from.
        cases = [
            ("the same path", launcher, self.game.root),
            ("the path in capitals", launcher.upper(), self.game.root),
            ("from another current folder", launcher, elsewhere),
        ]
        seconds = []
        for case, path, cwd in cases:
            with self.subTest(case=case):
                before = snapshot(self.game)
                second = harness.run_launcher(self.game, started_as=path, cwd=cwd)
                seconds.append(second)
                self.assertFalse(second.timed_out, second)
                self.assertEqual(second.exit_code, 0, second)
                self.assertEqual((second.calls, second.dialogs), ([], []))
                self.assertEqual([w for w in second.windows if w["ever_visible"]], [])
                self.assertEqual(self.game.game_runs(), [], "a game was started or the probe ended")
                self.assertEqual(snapshot(self.game), before)
        self.assert_undisturbed_first(finish(), seconds)

    def test_another_game_folder_is_not_held_up(self):
        finish = self.hold_first_launcher()
        other = self.new_game()
        other.write_dump(dump_text())
        report = harness.run_launcher(other, close_window=True)
        self.assertEqual(report.exit_code, 0, report)
        self.assertEqual([run.arguments for run in other.wait_for_game_exit(runs=2)],
                         [PROBE_ARGUMENTS, FINAL_ARGUMENTS])
        self.assert_undisturbed_first(finish(), [report])

    def test_a_later_start_runs_once_the_first_has_ended(self):
        finish = self.hold_first_launcher()
        self.assert_undisturbed_first(finish(), [])
        report = self.run_launcher()
        self.assertEqual(report.calls, [])
        self.assertEqual(len(self.game.wait_for_game_exit(runs=4)), 4)


class LongLauncherPathTest(LauncherTestCase):
    """A launcher path the system cuts at MAX_PATH is reported; the launcher never goes on with
    paths relative to its current folder, which here holds another complete installation."""

    def test_a_path_that_does_not_fit_is_reported_and_nothing_is_done(self):
        # (path length, cut by the system)
        for length, cut in ((MAX_PATH - 1, False), (MAX_PATH, True), (MAX_PATH + 40, True)):
            with self.subTest(length=length):
                game = harness.GameFolder(name=self.folder_name_for(length))
                self.addCleanup(game.cleanup)
                self.assertEqual(len(harness.windows_path(game.launcher_path)), length)
                game.write_dump(dump_text())
                elsewhere = self.new_game()
                elsewhere.write_dump(dump_text())
                before = snapshot(game), snapshot(elsewhere)
                # Wine starts a program whose full path is longer than MAX_PATH only by a path
                # relative to the starting program's folder.
                folder = game.launcher_path.parent
                report = harness.run_launcher(game, cwd=elsewhere.root if cut else game.root,
                                              started_as=f"{folder.name}\\{game.launcher_path.name}",
                                              started_from=folder.parent)
                self.assertFalse(report.timed_out, report)
                self.assertEqual(report.exit_code, 0, report)
                if cut:
                    self.assert_single_box(report, ERROR_CAPTION, LAUNCHER_PATH_TOO_LONG, MB_ICONERROR)
                    self.assertEqual((game.game_runs(), elsewhere.game_runs()), ([], []))
                    self.assertEqual((snapshot(game), snapshot(elsewhere)), before)
                else:
                    self.assertEqual(report.calls, [])
                    self.assertEqual([run.arguments for run in game.wait_for_game_exit(runs=2)],
                                     [PROBE_ARGUMENTS, FINAL_ARGUMENTS])

    @staticmethod
    def folder_name_for(length):
        """The game folder's name below its temporary folder that makes the launcher's Windows path
        `length` characters long: nested folders, as one name may hold at most 255 bytes."""
        # Z:\tmp\hv-e2e-XXXXXXXX\<name>\HalvernLauncher.exe
        fixed = len(harness.windows_path(pathlib.Path("/tmp/hv-e2e-12345678"))) + 2 + len(harness.LAUNCHER_NAME)
        wanted, name = length - fixed, ""
        while len(name) < wanted:
            name += ("/" if name else "") + "g" * min(200, wanted - len(name) - bool(name))
        if name.endswith("/") or len(name) != wanted:
            raise ValueError(f"no nesting gives a path of exactly {length} characters")
        return name


if __name__ == "__main__":
    unittest.main()
