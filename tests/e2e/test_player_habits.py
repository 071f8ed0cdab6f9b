"""The launcher as players use it: a game copied read-only from a CD, a second double-click while
the first start still waits for the hidden probe run, while its game starts up or runs (also a game
that hands off to a process of its own), or while a launcher with more rights holds the folder,
also when the second start reaches the folder through another drive letter or a link, a log-off
while the game runs, a game folder whose path is too long.

Each case runs the real launcher under Wine against the stand-in game in a fresh game folder.
"""
import os
import pathlib
import re
import shutil
import stat
import tempfile
import threading
import time
import unittest

from shared import harness, wine
from shared.launcher_texts import (ERROR_CAPTION, HUNKMEGS_LINE, LAUNCHER_PATH_TOO_LONG, WARNING_CAPTION,
                                   warning_message)
from shared.harness import FINAL_ARGUMENTS, MB_ICONERROR, MB_ICONWARNING, PROBE_ARGUMENTS, dump_text
from tests.e2e.fixtures import FileHolder, LauncherTestCase

# Where Wine keeps the DOS attributes that have no Unix counterpart (hidden among them), as a hex
# number; read-only is the absence of every write permission.
DOS_ATTRIBUTES = "user.DOSATTRIB"
FILE_ATTRIBUTE_HIDDEN = 0x2
# GetModuleFileNameA is given MAX_PATH characters: a path of that length or more is cut. The
# longest path an ANSI file call takes has MAX_PATH - 1 characters, and GetTempFileNameA takes a
# folder of at most MAX_PATH - 14.
MAX_PATH = 260
# The configuration's folder below the launcher folder, where its temporary file is made.
CONFIGURATION_FOLDER = "halvern\\"


def setUpModule():
    wine.prepare()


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


class GuardHolder(FileHolder):
    """guard_holder.exe under Wine: a launcher with more rights (run as administrator, or by another
    account) holding the game folder, whose guard object this launcher may not open."""

    PROGRAM = "guard_holder.exe"

    def __init__(self, folder, aux):
        self.path = pathlib.Path(folder)
        self.handshake_in(aux)
        self.start(wine.windows_path(self.ready), wine.windows_path(self.stop_file))


def mapped_drive(test, target):
    """A Wine drive of the test prefix for the folder `target`, as subst or a mapped network drive
    gives one on Windows, removed again at the test's end; returns its letter with its colon."""
    devices = wine.PREFIX / "dosdevices"
    for letter in "nopqrstuvwxy":
        drive = devices / f"{letter}:"
        try:
            drive.symlink_to(target)
        except FileExistsError:
            continue  # the other build's run, or a drive of the prefix
        test.addCleanup(drive.unlink)
        return f"{letter.upper()}:"
    raise AssertionError(f"no free drive letter in {devices}")


class GuardNameTest(unittest.TestCase):
    """The guard's name is the folder's, however it is spelled: guard_name.exe of the launcher's
    build calls the launcher's own name functions. Where the folder gives no identity (a network
    share that reports no file index), the path's name folds what a path can fold."""

    def test_every_spelling_of_one_folder_gives_one_name(self):
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="hv-e2e-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        # A long name in mixed case, so that its 8.3 form and its upper case differ from it.
        folder = tmp / "Halvern Game Folder"
        folder.mkdir()
        (tmp / "linked").symlink_to(folder)
        typed = wine.windows_path(folder) + "\\"
        drive = mapped_drive(self, tmp)
        # (case, spelling, whether the path alone names it as the typed path does)
        cases = [
            ("as typed", typed, True),
            ("upper case", typed.upper(), True),
            ("8.3 short form", "short:" + typed, True),
            ("\\\\?\\ form", "\\\\?\\" + typed, True),
            ("another drive letter", f"{drive}\\{folder.name}\\", False),
            ("a symbolic link", wine.windows_path(tmp) + "\\linked\\", False),
        ]
        report = tmp / "names.txt"
        code = wine.run_windows(harness.windows_exe("guard_name.exe", harness.LAUNCHER_DIR),
                                   [wine.windows_path(report)] + [f"{case}={spelling}" for case, spelling, _ in cases])
        self.assertEqual(code, 0, "guard_name.exe failed")
        rows = [line.split("\t") for line in report.read_text(encoding="cp1252").splitlines()]
        self.assertEqual([row[0] for row in rows], [case for case, _, _ in cases])
        [_, _, name, path_name] = rows[0]
        self.assertTrue(name.startswith("Global\\HalvernLauncher-"), name)
        self.assertNotEqual(name, path_name, "the typed folder gave no identity")
        for (case, _, path_folds), (_, spelled, row_name, row_path_name) in zip(cases, rows):
            with self.subTest(case=case, spelled=spelled):
                self.assertEqual(row_name, name)
                if path_folds:
                    self.assertEqual(row_path_name, path_name)
        # The spellings really differ: Wine made a short form, and the link and drive are others.
        self.assertEqual(len({row[1] for row in rows}), len(rows), rows)


class SecondStartTest(LauncherTestCase):
    """A second start while the first waits for its probe run, while the game it started starts up
    or runs, or while a launcher with more rights holds the folder, ends at once, starts nothing,
    changes nothing and shows nothing; the first goes on undisturbed. Another game folder is not
    held up, and a start after the game has ended runs."""

    def start_first_launcher(self, env, started, release):
        """Starts the launcher of self.game with env and returns once the file `started` exists:
        returns a function that makes the file `release` and gives the first launcher's report."""
        reports = []
        first = threading.Thread(target=lambda: reports.append(harness.run_launcher(self.game, env=env, timeout=150)))
        first.start()

        def finish():
            release.touch()
            first.join(timeout=240)
            self.assertFalse(first.is_alive(), "the first launcher did not end")
            self.assertEqual(len(reports), 1, "the first launcher's run failed")
            return reports[0]

        self.addCleanup(lambda: first.is_alive() and finish())
        await_file(started, "the first launcher's game did not get that far")
        return finish

    def play_steps(self):
        """The stand-in's HV_STANDIN_PLAY path, and the name of one of its step files."""
        steps = self.game.aux / "play"
        return steps, lambda suffix: steps.with_name(steps.name + suffix)

    def hold_first_launcher(self):
        """The first launcher held in its probe run (see start_first_launcher)."""
        release = self.game.aux / "release-probe"
        self.gave_up = release.with_name(release.name + ".gave-up")
        self.game.write_dump(dump_text())
        return self.start_first_launcher({"HV_STANDIN_RELEASE": wine.windows_path(release)},
                                         release.with_name(release.name + ".waiting"), release)

    def assert_probe_still_held(self):
        """The held probe run gives up after its 60 s and the first launcher then goes on: what
        follows would read as a guard fault, when it is a test run too slow for its stand-in."""
        gave_up = getattr(self, "gave_up", None)
        if gave_up and gave_up.exists():
            self.fail("the stand-in's held probe run gave up after its 60 s before the test released it: "
                      "this run was too slow for the stand-in, which says nothing about the guard")

    def assert_turned_away(self, second, before, runs_before):
        """The second start ended at once: no box, no window, no game started, nothing changed."""
        self.assert_probe_still_held()
        self.assertFalse(second.timed_out, second)
        self.assertEqual(second.exit_code, 0, second)
        self.assertEqual((second.calls, second.dialogs), ([], []))
        self.assertEqual([w for w in second.windows if w["ever_visible"]], [])
        self.assertEqual(self.game.game_runs(), runs_before, "a game was started, or one ended")
        self.assertEqual(snapshot(self.game), before)

    def assert_undisturbed_first(self, report, second_reports):
        self.assert_probe_still_held()
        self.assertFalse(report.timed_out, report)
        self.assertEqual(report.exit_code, 0, report)
        self.assertEqual(report.calls, [])
        runs = self.game.wait_for_game_exit(runs=2)
        self.assertEqual([run.arguments for run in runs], [PROBE_ARGUMENTS, FINAL_ARGUMENTS])
        probe = runs[0]
        self.assertEqual(probe.dump.lower(),
                         (wine.windows_path(self.game.root) + "\\halvern\\test.txt").lower())
        for second in second_reports:
            self.assertLess(second.exit_tick, probe.end, "the second start ended only after the probe")

    def test_second_start_for_the_same_folder_ends_at_once_and_silently(self):
        # Made before the first launcher starts: Wine gives a folder the serial number of the
        # drive its Unix folder lies in, so a drive made for a folder above it afterwards changes
        # the identity of the folder (Windows keeps a volume's serial number whatever is mapped).
        drive = mapped_drive(self, self.game.tmp)
        (self.game.tmp / "linked").symlink_to(self.game.root)
        finish = self.hold_first_launcher()
        launcher = wine.windows_path(self.game.launcher_path)
        elsewhere = self.game.tmp / "elsewhere"
        elsewhere.mkdir()
        # (case, launcher path, current folder): the folder is the launcher's, whatever the case
        # of the letters it is started through, wherever it is started from, and however the folder
        # is reached: through another drive letter for it (subst, a mapped drive), or a link to it.
        cases = [
            ("the same path", launcher, self.game.root),
            ("the path in capitals", launcher.upper(), self.game.root),
            ("from another current folder", launcher, elsewhere),
            ("through another drive letter", f"{drive}\\{self.game.root.name}\\{harness.LAUNCHER_NAME}",
             self.game.root),
            ("through a symbolic link to the folder",
             f"{wine.windows_path(self.game.tmp)}\\linked\\{harness.LAUNCHER_NAME}", self.game.root),
        ]
        seconds = []
        for case, path, cwd in cases:
            with self.subTest(case=case):
                before = snapshot(self.game)
                second = harness.run_launcher(self.game, started_as=path, cwd=cwd)
                seconds.append(second)
                self.assert_turned_away(second, before, [])
        self.assert_undisturbed_first(finish(), seconds)

    def test_second_start_while_the_game_starts_up_or_runs_ends_at_once_and_one_after_it_runs(self):
        steps, mark = self.play_steps()
        self.game.write_dump(dump_text())
        finish = self.start_first_launcher({"HV_STANDIN_PLAY": wine.windows_path(steps)}, mark(".starting"),
                                           mark(".quit"))
        # (phase, the file that moves the game on to it, the file the game makes once there)
        phases = [("starting up, no window yet", None, None), ("running, its window shown", ".show", ".playing")]
        seconds = []
        for phase, move_on, arrived in phases:
            with self.subTest(phase=phase):
                if move_on:
                    mark(move_on).touch()
                    await_file(mark(arrived), "the game did not get that far")
                [probe] = self.game.game_runs()
                self.assertEqual(len(self.game.running_games()), 1, "not the first launcher's game alone")
                before = snapshot(self.game)
                second = harness.run_launcher(self.game)
                seconds.append(second)
                self.assert_turned_away(second, before, [probe])
                self.assertEqual(len(self.game.running_games()), 1, "the game ended, or a second one runs")
        # Meanwhile the first launcher's hidden windows answered the game, as a broadcaster asks them.
        answered, of = re.fullmatch(r"answered (\d+) of (\d+)", mark(".playing").read_text()).groups()
        self.assertGreater(int(of), 0, "the game found no window of the launcher")
        self.assertEqual(answered, of, "a window of the waiting launcher did not answer")
        first = finish()
        self.assert_undisturbed_first(first, [])
        probe, final = self.game.game_runs()
        self.assertGreaterEqual(first.exit_tick, final.end, "the launcher ended before its game")
        for second in seconds:
            self.assertLess(second.exit_tick, final.end)
        report = self.run_launcher()
        self.assertEqual(report.calls, [])
        self.assertEqual([run.arguments for run in self.game.wait_for_game_exit(runs=4)[2:]],
                         [PROBE_ARGUMENTS, FINAL_ARGUMENTS])

    def test_a_game_that_hands_off_to_another_process_holds_the_folder_until_that_one_ends(self):
        steps, mark = self.play_steps()
        self.game.write_dump(dump_text())
        # The game the launcher starts starts another one and ends; that one plays.
        finish = self.start_first_launcher({"HV_STANDIN_PLAY": wine.windows_path(steps), "HV_STANDIN_HANDOFF": "1"},
                                           mark(".starting"), mark(".quit"))
        probe, handing_off = self.wait_for_runs(2)
        # The game the launcher started has ended; only the one it handed off to runs.
        deadline = time.monotonic() + 30
        while len(self.game.running_games()) != 1:
            self.assertLess(time.monotonic(), deadline, "not the handed-off game alone")
            time.sleep(0.05)
        before = snapshot(self.game)
        second = harness.run_launcher(self.game)
        self.assert_turned_away(second, before, [probe, handing_off])
        self.assertEqual(len(self.game.running_games()), 1, "the handed-off game ended, or a second one runs")
        mark(".show").touch()
        await_file(mark(".playing"), "the handed-off game did not get that far")
        first = finish()
        self.assertFalse(first.timed_out, first)
        self.assertEqual((first.exit_code, first.calls), (0, []), first)
        runs = self.game.wait_for_game_exit(runs=3)
        self.assertEqual([run.arguments for run in runs], [PROBE_ARGUMENTS, FINAL_ARGUMENTS, FINAL_ARGUMENTS])
        _, handing_off, played = runs
        self.assertEqual(played.ppid, handing_off.pid, "the game that played was not the handed-off one")
        self.assertLess(handing_off.end, second.exit_tick, "the first game had not yet handed off")
        self.assertGreaterEqual(first.exit_tick, played.end, "the launcher ended before the handed-off game")

    def wait_for_runs(self, count, timeout=90):
        """The runs logged once there are `count` of them."""
        deadline = time.monotonic() + timeout
        while len(self.game.game_runs()) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"{len(self.game.game_runs())} of {count} game runs logged after {timeout} s")
            time.sleep(0.05)
        return self.game.game_runs()

    def test_a_log_off_while_the_game_runs_ends_the_launcher_at_once_and_cleanly(self):
        steps, mark = self.play_steps()
        self.game.write_dump(dump_text())
        reports = []
        first = threading.Thread(target=lambda: reports.append(harness.run_launcher(
            self.game, timeout=150,
            env={"HV_STANDIN_PLAY": wine.windows_path(steps), "HV_STANDIN_END_SESSION": "1"})))
        first.start()
        self.addCleanup(first.join, 240)
        self.addCleanup(lambda: mark(".quit").touch())
        await_file(mark(".starting"), "the game did not get that far")
        mark(".show").touch()
        await_file(mark(".session-ended"), "the game did not end the session")
        answered, of = re.fullmatch(r"answered (\d+) of (\d+)", mark(".session-ended").read_text()).groups()
        # The launcher may end before the rest of its windows are told, as Windows allows.
        self.assertGreater(int(of), 0, "the game found no window of the launcher")
        self.assertGreater(int(answered), 0, "no window of the launcher answered WM_ENDSESSION")
        first.join(timeout=90)
        self.assertFalse(first.is_alive(), "the launcher went on waiting after WM_ENDSESSION")
        [report] = reports
        self.assertFalse(report.timed_out, report)
        self.assertEqual((report.exit_code, report.calls), (0, []), report)
        self.assertEqual(len(self.game.running_games()), 1, "the game did not play on")
        mark(".quit").touch()
        probe, final = self.game.wait_for_game_exit(runs=2)
        self.assertLess(report.exit_tick, final.end)

    def test_a_guard_object_this_launcher_may_not_open_counts_as_taken(self):
        holder = GuardHolder(self.game.root, self.game.aux)
        self.addCleanup(holder.stop)
        self.assertEqual(holder.wait_ready(), "held")
        self.game.write_dump(dump_text())
        plant_stale_dump(self.game)
        before = snapshot(self.game)
        self.assert_turned_away(harness.run_launcher(self.game), before, [])
        self.assertEqual(holder.stop(), 0, "the holder did not hold the object to the end")
        report = self.run_launcher()
        self.assertEqual(report.calls, [])
        self.assertEqual(len(self.game.wait_for_game_exit(runs=2)), 2)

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
    """A launcher path the system cuts at MAX_PATH, or one whose dump, configuration or game path
    would not fit, is reported before anything is deleted, copied, written or run; the launcher
    never goes on with paths relative to its current folder, which then holds another complete
    installation."""

    # The launcher folder may hold MAX_PATH - 14 characters less the configuration's folder: its
    # temporary file's folder is the longest of the derived paths' folders.
    LONGEST = MAX_PATH - 14 - len(CONFIGURATION_FOLDER) + len(harness.LAUNCHER_NAME)

    def test_a_path_that_does_not_fit_is_reported_and_nothing_is_done(self):
        # (path length, cut by the system): one more than the longest gives a temporary file's
        # folder that GetTempFileNameA refuses; two more a configuration of MAX_PATH characters.
        for length, cut in ((self.LONGEST, False), (self.LONGEST + 1, False), (self.LONGEST + 2, False),
                            (MAX_PATH, True), (MAX_PATH + 40, True)):
            with self.subTest(length=length):
                game = self.game_at(length)
                # A value below 64: the longest path gets as far as writing the configuration.
                game.write_dump(dump_text(value="48"))
                elsewhere = self.new_game()
                elsewhere.write_dump(dump_text())
                fits = length <= self.LONGEST
                if not fits:
                    plant_stale_dump(game)
                before = snapshot(game), snapshot(elsewhere)
                # Wine starts a program whose full path is longer than MAX_PATH only by a path
                # relative to the starting program's folder.
                folder = game.launcher_path.parent
                report = harness.run_launcher(game, cwd=elsewhere.root if cut else game.root,
                                              started_as=f"{folder.name}\\{game.launcher_path.name}",
                                              started_from=folder.parent)
                self.assertFalse(report.timed_out, report)
                self.assertEqual(report.exit_code, 0, report)
                if fits:
                    self.assert_single_box(report, WARNING_CAPTION, warning_message(b"48"), MB_ICONWARNING)
                    self.assertEqual([run.arguments for run in game.wait_for_game_exit(runs=2)],
                                     [PROBE_ARGUMENTS, FINAL_ARGUMENTS])
                    self.assertEqual(game.path("Halvern", "efconfig.cfg").read_bytes(), HUNKMEGS_LINE + b"\r\n")
                else:
                    self.assert_single_box(report, ERROR_CAPTION, LAUNCHER_PATH_TOO_LONG, MB_ICONERROR)
                    self.assertEqual((game.game_runs(), elsewhere.game_runs()), ([], []))
                    self.assertEqual((snapshot(game), snapshot(elsewhere)), before)

    def test_a_current_folder_whose_game_path_does_not_fit_is_reported_and_nothing_is_done(self):
        # The game is started as halvern\stvoy.exe in the current folder: with a current folder of
        # 250 characters that is a path of 268, while the launcher's own paths are short.
        current = self.game_at(250 + 1 + len(harness.LAUNCHER_NAME))
        plant_stale_dump(current)
        plant_stale_dump(self.game)
        self.game.write_dump(dump_text())
        before = snapshot(self.game), snapshot(current)
        report = self.run_launcher(cwd=current.root)
        self.assert_single_box(report, ERROR_CAPTION, LAUNCHER_PATH_TOO_LONG, MB_ICONERROR)
        self.assertEqual((self.game.game_runs(), current.game_runs()), ([], []))
        self.assertEqual((snapshot(self.game), snapshot(current)), before)

    def game_at(self, length):
        """A game folder whose launcher's Windows path is `length` characters long."""
        game = harness.GameFolder(name=self.folder_name_for(length))
        self.addCleanup(game.cleanup)
        self.assertEqual(len(wine.windows_path(game.launcher_path)), length)
        return game

    @staticmethod
    def folder_name_for(length):
        """The game folder's name below its temporary folder that makes the launcher's Windows path
        `length` characters long: nested folders, as one name may hold at most 255 bytes."""
        # Z:\tmp\hv-e2e-XXXXXXXX\<name>\HalvernLauncher.exe
        fixed = len(wine.windows_path(pathlib.Path("/tmp/hv-e2e-12345678"))) + 2 + len(harness.LAUNCHER_NAME)
        wanted, name = length - fixed, ""
        while len(name) < wanted:
            name += ("/" if name else "") + "g" * min(200, wanted - len(name) - bool(name))
        if name.endswith("/") or len(name) != wanted:
            raise ValueError(f"no nesting gives a path of exactly {length} characters")
        return name


def await_file(path, failure, timeout=90):
    deadline = time.monotonic() + timeout
    while not path.exists():
        if time.monotonic() > deadline:
            raise AssertionError(f"{failure}: no {path.name} after {timeout} s")
        time.sleep(0.05)


def plant_stale_dump(game):
    """A dump of an earlier run, which the launcher deletes first thing when it goes on."""
    game.path("Halvern", "test.txt").write_bytes(dump_text().encode("cp1252"))


if __name__ == "__main__":
    unittest.main()
