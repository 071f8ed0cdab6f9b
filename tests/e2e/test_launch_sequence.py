"""The launch sequence end to end: the real launcher under Wine, a stand-in game, a fresh game folder.

Every exit of the sequence, the files it touches, the command lines the game receives and the
message boxes with their exact bytes, caption and icon.
"""
import os
import shutil
import time
import unittest

from shared import harness, wine
from shared.launcher_texts import (ACCESS_DENIED, APP_CLASS, ERROR_BOX_CAPTION, ERROR_CAPTION, FILE_NOT_FOUND,
                                   FORM_CLASS, INSTALLATION_NOT_FOUND, WARNING_CAPTION,
                                   conversion_error, create_error, open_error, version_message, warning_message)
from shared.harness import FINAL_ARGUMENTS, PROBE_ARGUMENTS, MB_ICONERROR, MB_ICONWARNING, dump_text
from shared.harness import dump_first_line as first_line
from shared.launcher_texts import HUNKMEGS_LINE
from tests.e2e.fixtures import LauncherTestCase


def setUpModule():
    wine.prepare()


class NormalRunTest(LauncherTestCase):
    def test_value_64_starts_game_without_any_window(self):
        self.game.write_dump(dump_text(value="64"))
        # The launcher waits for the game it started, however long it plays.
        report = self.run_launcher(env={"HV_STANDIN_HOLD_MS": "1500"})
        self.assertEqual(report.calls, [])
        self.assertEqual(report.dialogs, [])
        self.assert_no_window_shown(report)
        runs = self.game.wait_for_game_exit(runs=2)
        self.assertEqual([run.arguments for run in runs], [PROBE_ARGUMENTS, FINAL_ARGUMENTS])
        launcher_folder = wine.windows_path(self.game.root)
        copy = launcher_folder + "\\halvern\\stvoy.exe"
        for run in runs:
            # The launcher asks the shell for the mod's copy by the path relative to its folder.
            # How the shell writes the program into the command line is the shell's: Wine 8 keeps
            # the relative path, Wine 10 puts the full one, as Windows' "%1" does. Either must name
            # the copy that runs.
            self.assertEqual(run.module.lower(), copy.lower())
            self.assertTrue(run.program == b"halvern\\stvoy.exe" or run.program.lower() == copy.lower().encode(),
                            run.cmdline)
            self.assertEqual(run.cwd.rstrip("\\"), launcher_folder)
            self.assertEqual((run.show, run.use_show), (0, True))
        probe, final = runs
        self.assertGreaterEqual(final.start, probe.end)
        self.assertGreaterEqual(report.exit_tick, final.end, "the launcher ended before the game")
        self.assertGreaterEqual(final.end - final.start, 1500)
        self.assertEqual(probe.dump.lower(), (launcher_folder + "\\halvern\\test.txt").lower())
        # The dump is gone and the configuration untouched (there was none).
        self.assertEqual(self.game.files(), ["BaseEF", "Halvern", "Halvern/stvoy.exe",
                                             "HalvernLauncher.exe", "stvoy.exe"])

    def test_the_game_runs_undebugged(self):
        # The driver debugs the launcher alone: both runs of the game (of the launcher's word size,
        # which GameFolder and run_launcher see to) run as on a player's machine.
        self.game.write_dump(dump_text(value="64"))
        self.run_launcher()
        runs = self.game.wait_for_game_exit(runs=2)
        self.assertEqual([run.debugged for run in runs], [False, False])

    def test_value_below_64_warns_writes_configuration_and_starts_game(self):
        cases = [("63", b"63"), ("0", b"0"), ("-5", b"-5"), ("$20", b"32"), (" 48", b"48"),
                 ("-2147483648", b"-2147483648")]
        for value_text, shown in cases:
            with self.subTest(value=value_text):
                game = self.new_game()
                game.write_dump(dump_text(value=value_text))
                report = harness.run_launcher(game, close_window=True)
                self.assertEqual(report.exit_code, 0)
                self.assert_single_box(report, WARNING_CAPTION, warning_message(shown), MB_ICONWARNING)
                self.assert_no_window_shown(report)
                self.assertEqual(game.path("Halvern", "efconfig.cfg").read_bytes(), HUNKMEGS_LINE + b"\r\n")
                self.assertEqual([run.arguments for run in game.wait_for_game_exit(runs=2)],
                                 [PROBE_ARGUMENTS, FINAL_ARGUMENTS])

    def test_values_64_and_above_leave_configuration_alone(self):
        for value_text in ("64", "0x40", "512", "+2147483647"):
            with self.subTest(value=value_text):
                game = self.new_game()
                game.path("Halvern", "efconfig.cfg").write_bytes(b'seta com_hunkmegs "128"\n')
                game.write_dump(dump_text(value=value_text))
                report = harness.run_launcher(game, close_window=True)
                self.assertEqual((report.exit_code, report.calls), (0, []))
                self.assertEqual(game.path("Halvern", "efconfig.cfg").read_bytes(), b'seta com_hunkmegs "128"\n')
                self.assertEqual(len(game.wait_for_game_exit(runs=2)), 2)

    def test_the_first_line_holding_the_setting_after_the_version_line_counts(self):
        version_with_name = first_line("1.20") + ' "com_hunkmegs" is:"10"'
        cases = [
            ("name on the first line too", [version_with_name, "other", '"com_hunkmegs" is:"32"'], b"32"),
            ("two settings on one line", [first_line("1.20"),
                                          '"com_hunkmegs" is:"20" "com_hunkmegs" is:"30"'], b"20"),
            ("two setting lines", [first_line("1.20"), '"com_hunkmegs" is:"40"',
                                   '"com_hunkmegs" is:"50"'], b"40"),
        ]
        for name, lines, shown in cases:
            with self.subTest(name):
                game = self.new_game()
                game.write_dump("\r\n".join(lines) + "\r\n")
                report = harness.run_launcher(game)
                self.assertEqual([c.text for c in report.calls], [warning_message(shown)])

    def test_only_the_application_window_exists_during_the_probe(self):
        # The probe run is owned by the application window; the form and its memo are made only
        # when the dump needs breaking into lines, after the probe.
        self.game.write_dump(dump_text(value="64"))
        report = self.run_launcher(env={"HV_STANDIN_WINDOWS": "1"})
        self.assertEqual(report.calls, [])
        probe, _ = self.game.wait_for_game_exit(runs=2)
        self.assertIn(APP_CLASS, probe.parent_windows)
        self.assertNotIn(FORM_CLASS, probe.parent_windows)

    def test_probe_is_waited_for(self):
        self.game.write_dump(dump_text(value="64"))
        report = self.run_launcher(env={"HV_STANDIN_DELAY_MS": "1500"})
        self.assertEqual(report.calls, [])
        probe, final = self.game.wait_for_game_exit(runs=2)
        self.assertGreaterEqual(probe.delay, 1500)
        self.assertGreaterEqual(final.start, probe.end)


class ConfigurationTest(LauncherTestCase):
    """A setting below 64 is raised in the player's configuration; nothing else of it is lost."""

    def test_existing_configuration_is_kept_and_only_the_setting_replaced(self):
        existing = (b'// generated by the game\r\n'
                    b'bind w "+forward"\r\n'
                    b'seta com_hunkmegs "32"\r\n'
                    b'seta name "Player \xf6"\n'
                    b'SET COM_HUNKMEGS 16\r\n'
                    b'bind x "set com_hunkmegs 8"\r\n'
                    b'seta r_mode "6"')
        expected = (b'// generated by the game\r\n'
                    b'bind w "+forward"\r\n'
                    b'seta com_hunkmegs "64"\r\n'
                    b'seta name "Player \xf6"\n'
                    b'bind x "set com_hunkmegs 8"\r\n'
                    b'seta r_mode "6"')
        config = self.game.path("Halvern", "efconfig.cfg")
        config.write_bytes(existing)
        self.game.write_dump(dump_text(value="32"))
        report = self.run_launcher()
        self.assert_single_box(report, WARNING_CAPTION, warning_message(b"32"), MB_ICONWARNING)
        self.assertEqual(config.read_bytes(), expected)
        self.assertEqual(self.game.files(), ["BaseEF", "Halvern", "Halvern/efconfig.cfg", "Halvern/stvoy.exe",
                                             "HalvernLauncher.exe", "stvoy.exe"])
        self.assertEqual(self.game_arguments(runs=2), [PROBE_ARGUMENTS, FINAL_ARGUMENTS])

    def test_configuration_without_the_setting_gets_it_appended(self):
        config = self.game.path("Halvern", "efconfig.cfg")
        config.write_bytes(b'bind w "+forward"\nseta r_mode "6"')
        self.game.write_dump(dump_text(value="24"))
        self.run_launcher()
        self.assertEqual(config.read_bytes(), b'bind w "+forward"\nseta r_mode "6"\r\n' + HUNKMEGS_LINE + b"\r\n")

    def test_read_only_configuration_stays_whole_and_the_error_is_reported(self):
        config = self.game.path("Halvern", "efconfig.cfg")
        existing = b'seta com_hunkmegs "32"\r\nbind w "+forward"\r\n'
        config.write_bytes(existing)
        os.chmod(config, 0o444)
        dump = dump_text(value="32")
        self.game.write_dump(dump)
        report = self.run_launcher()
        path = (wine.windows_path(self.game.root) + "\\halvern\\efconfig.cfg").encode()
        self.assertEqual([(c.caption, c.text, c.type) for c in report.calls],
                         [(WARNING_CAPTION, warning_message(b"32"), MB_ICONWARNING),
                          (ERROR_BOX_CAPTION, create_error(path, ACCESS_DENIED), MB_ICONERROR)])
        # The memo shows the dump with the added line, as the buffer holds it; the configuration is
        # merged from the player's file, never written from the memo.
        self.assert_error_window(report, dump.encode() + HUNKMEGS_LINE + b"\r\n")
        self.assertEqual(config.read_bytes(), existing)
        self.assertEqual(sorted(os.listdir(self.game.path("Halvern"))), ["efconfig.cfg", "stvoy.exe"])
        self.assertEqual(self.game_arguments(runs=1), [PROBE_ARGUMENTS])


class InstallationCheckTest(LauncherTestCase):
    def test_incomplete_installation_is_reported_and_nothing_started(self):
        def remove(name):
            path = self.game.path(name)
            shutil.rmtree(path) if path.is_dir() else path.unlink()

        def replace_by_folder(name):
            remove(name)
            self.game.path(name).mkdir()

        def replace_by_file(name):
            remove(name)
            self.game.path(name).write_bytes(b"not a folder")

        cases = [("no BaseEF", lambda: remove("BaseEF")),
                 ("no Halvern", lambda: remove("Halvern")),
                 ("no stvoy.exe", lambda: remove("stvoy.exe")),
                 ("stvoy.exe is a folder", lambda: replace_by_folder("stvoy.exe")),
                 ("BaseEF is a file", lambda: replace_by_file("BaseEF"))]
        for name, breakage in cases:
            with self.subTest(name):
                self.game = self.new_game()
                self.game.write_dump(dump_text())
                breakage()
                report = self.run_launcher()
                self.assert_single_box(report, ERROR_CAPTION, INSTALLATION_NOT_FOUND, MB_ICONERROR)
                self.assert_no_window_shown(report)
                self.assertEqual(self.game_arguments(), [])
                self.assertFalse(self.game.path("Halvern", "stvoy.exe").exists())

    def test_stale_dump_is_deleted_even_when_the_installation_check_fails(self):
        shutil.rmtree(self.game.path("BaseEF"))
        self.game.path("Halvern", "test.txt").write_bytes(b"stale dump")
        report = self.run_launcher()
        self.assert_single_box(report, ERROR_CAPTION, INSTALLATION_NOT_FOUND, MB_ICONERROR)
        self.assertFalse(self.game.path("Halvern", "test.txt").exists())

    def test_stale_dump_is_never_read_as_this_runs_dump(self):
        self.game.path("Halvern", "test.txt").write_bytes(dump_text(value="64").encode())
        report = self.run_launcher(env={"HV_STANDIN_NODUMP": "1"})
        # The game wrote nothing: the dump cannot be opened, though a stale one had been there.
        path = (wine.windows_path(self.game.root) + "\\halvern\\test.txt").encode()
        self.assertEqual([c.text for c in report.calls], [open_error(path, FILE_NOT_FOUND)])


class CurrentFolderTest(LauncherTestCase):
    def test_current_folder_other_than_the_launcher_folder(self):
        """Installation, copy and launched file are looked up in the current folder; the dump, the
        configuration and the game's working folder lie below the launcher's own folder."""
        elsewhere = self.game.tmp / "launcher"
        (elsewhere / "Halvern").mkdir(parents=True)
        launcher = elsewhere / harness.LAUNCHER_NAME
        shutil.move(self.game.launcher_path, launcher)
        self.game.write_dump(dump_text(value="40"))
        report = self.run_launcher(launcher=launcher, cwd=self.game.root)
        self.assert_single_box(report, WARNING_CAPTION, warning_message(b"40"), MB_ICONWARNING)
        # The copy is made in the current folder ...
        self.assertTrue(self.game.path("Halvern", "stvoy.exe").exists())
        self.assertFalse((elsewhere / "Halvern" / "stvoy.exe").exists())
        # ... the configuration is written below the launcher folder ...
        self.assertEqual((elsewhere / "Halvern" / "efconfig.cfg").read_bytes(), HUNKMEGS_LINE + b"\r\n")
        self.assertFalse(self.game.path("Halvern", "efconfig.cfg").exists())
        runs = self.game.wait_for_game_exit(runs=2)
        self.assertEqual([run.arguments for run in runs], [PROBE_ARGUMENTS, FINAL_ARGUMENTS])
        for run in runs:
            # ... the file handed over stays relative; the shell finds it in the current folder,
            # since the working folder has no copy of the game (Wine then puts the full path
            # it found into the command line) ...
            self.assertEqual(run.module.lower(), (wine.windows_path(self.game.root) + "\\halvern\\stvoy.exe").lower())
            # ... and the game runs in the launcher folder, where it wrote the dump that was read.
            self.assertEqual(run.cwd.rstrip("\\"), wine.windows_path(elsewhere))
        self.assertEqual(os.listdir(elsewhere / "Halvern"), ["efconfig.cfg"])

    def test_working_folder_copy_wins_when_both_folders_hold_one(self):
        """Wine's shell looks for a relative file in the working folder before the current folder."""
        elsewhere = self.game.tmp / "launcher"
        (elsewhere / "Halvern").mkdir(parents=True)
        launcher = elsewhere / harness.LAUNCHER_NAME
        shutil.move(self.game.launcher_path, launcher)
        shutil.copy2(self.game.path("stvoy.exe"), elsewhere / "Halvern" / "stvoy.exe")
        self.game.write_dump(dump_text(value="64"))
        self.run_launcher(launcher=launcher, cwd=self.game.root)
        for run in self.game.wait_for_game_exit(runs=2):
            self.assertEqual(run.module.lower(), (wine.windows_path(elsewhere) + "\\halvern\\stvoy.exe").lower())


class CopyDecisionTest(LauncherTestCase):
    def test_missing_copy_is_made_with_the_games_time(self):
        game_exe = self.game.path("stvoy.exe")
        os.utime(game_exe, (1_600_000_000, 1_600_000_000))
        self.game.write_dump(dump_text())
        self.run_launcher()
        mod_exe = self.game.path("Halvern", "stvoy.exe")
        self.assertEqual(mod_exe.read_bytes(), game_exe.read_bytes())
        self.assertEqual(int(mod_exe.stat().st_mtime), 1_600_000_000)

    def test_copy_with_other_stamp_is_overwritten(self):
        game_exe, mod_exe = self.prepare_mod_copy(same_stamp=False)
        self.game.write_dump(dump_text())
        self.run_launcher()
        self.assertEqual(mod_exe.read_bytes(), game_exe.read_bytes())
        self.assertEqual(int(mod_exe.stat().st_mtime), int(game_exe.stat().st_mtime))

    def test_copy_with_same_stamp_is_left_alone(self):
        game_exe, mod_exe = self.prepare_mod_copy(same_stamp=True)
        before = mod_exe.stat().st_mtime
        self.game.write_dump(dump_text())
        self.run_launcher()
        self.assertTrue(mod_exe.read_bytes().endswith(self.MARKER))
        self.assertEqual(mod_exe.stat().st_mtime, before)
        self.assertEqual(self.game_arguments(runs=2), [PROBE_ARGUMENTS, FINAL_ARGUMENTS])


class ProbeNotStartedTest(LauncherTestCase):
    def test_probe_that_cannot_start_ends_without_message_or_game(self):
        # Not an executable: the shell cannot start it. The shell may show its own box (Wine
        # does, the request does not ask it to stay silent); the launcher shows none of its own.
        self.game.path("stvoy.exe").write_bytes(b"not a program")
        self.game.write_dump(dump_text())
        report = self.run_launcher()
        self.assertEqual(report.calls, [])
        self.assertTrue(all(d.caption != ERROR_BOX_CAPTION for d in report.dialogs), report.dialogs)
        self.assert_no_window_shown(report)
        self.assertEqual(self.game_arguments(), [])


class VersionGateTest(LauncherTestCase):
    def test_versions(self):
        passing = ["1.10", "1.11", "1.2", "1.2x", "2.00", "10.0"]
        failing = [("1.09", b"1.09"), ("1.0 ", b"1.0 "), ("0.99", b"0.99"), ("1,10", b"1,10"),
                   ("1.1 ", b"1.1 ")]
        for version in passing:
            with self.subTest(version=version):
                game = self.new_game()
                game.write_dump(dump_text(version=version))
                report = harness.run_launcher(game)
                self.assertEqual((report.exit_code, report.calls), (0, []))
                self.assertEqual(len(game.wait_for_game_exit(runs=2)), 2)
        for version, shown in failing:
            with self.subTest(version=version):
                self.check_refused(dump_text(version=version), shown)

    def test_short_first_lines(self):
        cases = [("ST:V HM  1.1", b"1.1"),      # 12 characters: the version is cut short
                 ("ST:V HM", b""),               # shorter than 10: empty version, two blanks in the text
                 ("", b"")]                      # an empty dump
        for line, shown in cases:
            with self.subTest(line=line):
                self.check_refused(line + "\r\n" if line else "", shown)

    def check_refused(self, dump, shown):
        game = self.new_game()
        game.write_dump(dump)
        report = harness.run_launcher(game)
        self.assertEqual(report.exit_code, 0)
        self.assertEqual([(c.caption, c.text, c.type) for c in report.calls],
                         [(ERROR_CAPTION, version_message(shown), MB_ICONERROR)])
        self.assertIsNone(report.form)
        self.assertEqual([run.arguments for run in game.wait_for_game_exit(runs=1)], [PROBE_ARGUMENTS])
        self.assertFalse(game.path("Halvern", "test.txt").exists())


class SettingNotFoundTest(LauncherTestCase):
    def test_missing_setting_ends_silently_without_the_game(self):
        cases = {
            "no setting line": "\r\n".join([first_line("1.20"), "nothing here", ""]),
            "only on the first line": first_line("1.20") + ' "com_hunkmegs" is:"32"\r\nother\r\n',
            "name in other case": first_line("1.20") + '\r\n"COM_HUNKMEGS" is:"32"\r\n',
            "name unquoted": first_line("1.20") + '\r\ncom_hunkmegs is:"32"\r\n',
        }
        for name, dump in cases.items():
            with self.subTest(name):
                game = self.new_game()
                game.write_dump(dump)
                report = harness.run_launcher(game)
                self.assertEqual((report.exit_code, report.calls, report.dialogs), (0, [], []))
                self.assertIsNone(report.form)
                self.assertEqual([run.arguments for run in game.wait_for_game_exit(runs=1)], [PROBE_ARGUMENTS])


class ErrorPathTest(LauncherTestCase):
    """Errors the platform raises: one error box, then the window with the memo, no game start."""

    def assert_error(self, report, text, memo):
        self.assertEqual(len(report.calls), 1, report)
        call = report.calls[0]
        self.assertEqual((call.caption, call.type, call.owner_class), (ERROR_BOX_CAPTION, MB_ICONERROR, APP_CLASS))
        self.assertEqual(call.text, text)
        self.assert_error_window(report, memo)
        self.assertEqual(self.game_arguments(runs=1), [PROBE_ARGUMENTS])

    def test_value_that_is_not_a_whole_number(self):
        cases = [("", b""), ("48 ", b"48 "), ("4 8", b"4 8"), ("\t48", b"\t48"), ("56^7", b"56^7"),
                 ("2147483648", b"2147483648"), ("0x", b"0x")]
        for value_text, shown in cases:
            with self.subTest(value=value_text):
                self.game = self.new_game()
                dump = dump_text(value=value_text)
                self.game.write_dump(dump)
                report = self.run_launcher()
                self.assert_error(report, conversion_error(shown), dump.encode())
                # The dump was read and deleted before the conversion.
                self.assertFalse(self.game.path("Halvern", "test.txt").exists())

    def test_empty_value_text(self):
        cases = {
            "no double quote after the value": '"com_hunkmegs" is:"32',
            # The word after the name is wider than the memo, so the memo breaks the display line
            # after the name: the line read holds no value, though the file's line holds 32.
            "wrap between the name and its value": '"com_hunkmegs" is:"32"' + "W" * 200,
        }
        for name, setting in cases.items():
            with self.subTest(name):
                self.game = self.new_game()
                dump = first_line("1.20") + "\r\n" + setting + "\r\n"
                self.game.write_dump(dump)
                report = self.run_launcher()
                self.assert_error(report, conversion_error(b""), dump.encode())

    def test_long_line_wrapped_after_the_value_still_reads_it(self):
        dump = first_line("1.20") + '\r\n"com_hunkmegs" is:"32" default:"56" ' + "lorem ipsum " * 60 + "\r\n"
        self.game.write_dump(dump)
        report = self.run_launcher()
        self.assert_single_box(report, WARNING_CAPTION, warning_message(b"32"), MB_ICONWARNING)

    def test_dump_not_written(self):
        self.game.write_dump(dump_text())
        report = self.run_launcher(env={"HV_STANDIN_NODUMP": "1"})
        path = (wine.windows_path(self.game.root) + "\\halvern\\test.txt").encode()
        self.assert_error(report, open_error(path, FILE_NOT_FOUND), b"")

    def test_dump_line_breaks_and_nul_reach_the_memo_normalised(self):
        # Lone LF, lone CR and LF CR become CR LF; everything from the NUL byte on is dropped.
        raw = (first_line("1.20").encode() + b"\nsecond\rthird\n\r" +
               b'"com_hunkmegs" is:"16" default:"56"\n\0 after the nul "com_hunkmegs" is:"99"\n')
        memo = (first_line("1.20").encode() + b"\r\nsecond\r\nthird\r\n\r\n" +
                b'"com_hunkmegs" is:"16" default:"56"\r\n')
        self.game.write_dump(raw)
        config = self.game.path("Halvern", "efconfig.cfg")
        config.write_bytes(b"old")
        os.chmod(config, 0o444)  # the write fails, so the window shows the memo after the Add
        report = self.run_launcher()
        self.assertEqual(report.calls[0].text, warning_message(b"16"))
        self.assert_error_window(report, memo + HUNKMEGS_LINE + b"\r\n")

    def test_added_line_after_a_dump_without_final_line_break(self):
        dump = first_line("1.20") + '\r\n"com_hunkmegs" is:"16" default:"56"'
        self.game.write_dump(dump)
        config = self.game.path("Halvern", "efconfig.cfg")
        config.write_bytes(b"old")
        os.chmod(config, 0o444)
        report = self.run_launcher()
        self.assert_error_window(report, dump.encode() + b"\r\n" + HUNKMEGS_LINE)


if __name__ == "__main__":
    unittest.main()
