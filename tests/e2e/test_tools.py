"""Self-test of the end-to-end tools: the stand-in game, the UI driver and the harness.

The launcher tests trust these tools to report exactly what happened, so each report path is
proven here against a known program: the stand-in game run directly, and the driver's test
target (tests/helpers/driver_target.cpp), which imitates the launcher's windows, boxes and
shell launches with texts and values known in advance.
"""
import pathlib
import shutil
import subprocess
import time
import unittest

from shared import harness, wine
from shared.launcher_texts import APP_CLASS, FORM_CAPTION, FORM_CLASS

WS_VISIBLE = 0x10000000
ES_MULTILINE = 0x0004
FIXTURE = bytes(range(256)) + b"\r\nline\nlast line without break"


def setUpModule():
    wine.prepare()


def run_standin(folder, args, env, timeout=60):
    """Start the stand-in game directly under Wine in `folder`; returns Wine's exit code."""
    return wine.run_windows(folder / harness.GAME_NAME, args, timeout=timeout,
                               extra_env=env, cwd=folder)


class GameRunParsingTest(unittest.TestCase):
    """The log format the stand-in writes, read back by the harness."""

    LINE = ("start=100\tend=250\tpid=36\tppid=32\tdebugged=0\tmodule=Z:\\g\\stvoy.exe"
            "\tcmdline=%s\tcwd=Z:\\g%%20x\\%%C3%%B6\tshow=0\tuse_show=1\tdelay=5\thold=7\tdump=-\tbits=32")

    def test_fields(self):
        run = harness.GameRun.parse(self.LINE % '"Z:\\g\\stvoy.exe" +set fs_game halvern')
        self.assertEqual((run.start, run.end, run.pid, run.ppid), (100, 250, 36, 32))
        self.assertFalse(run.debugged)
        self.assertEqual(run.module, "Z:\\g\\stvoy.exe")
        self.assertEqual(run.cwd, "Z:\\g x\\\u00f6")
        self.assertEqual((run.show, run.use_show, run.delay, run.hold, run.dump, run.bits), (0, True, 5, 7, "-", 32))
        self.assertIsNone(run.parent_windows)

    def test_parent_windows(self):
        cases = [("-", None), ("", ()), ("HalvernApplication", ("HalvernApplication",)),
                 ("IME,TForm1,a%2Cb%25", ("IME", "TForm1", "a,b%")), ("error:5", ("error:5",))]
        line = self.LINE % "stvoy.exe"
        for listed, expected in cases:
            with self.subTest(listed=listed):
                self.assertEqual(harness.GameRun.parse(line + "\tparent_windows=" + listed).parent_windows, expected)

    def test_command_line_split(self):
        cases = [
            ('"Z:\\a b\\stvoy.exe" +set fs_game halvern', b"Z:\\a b\\stvoy.exe", b"+set fs_game halvern"),
            ("Z:\\g\\stvoy.exe  +quit", b"Z:\\g\\stvoy.exe", b"+quit"),
            ('"Z:\\g\\stvoy.exe"', b"Z:\\g\\stvoy.exe", b""),
            ("stvoy.exe", b"stvoy.exe", b""),
            ('"stvoy.exe"+quit', b"stvoy.exe", b"+quit"),
            ("stvoy.exe %09+x%25%F6", b"stvoy.exe", b"+x%\xf6"),
        ]
        for cmdline, program, arguments in cases:
            with self.subTest(cmdline=cmdline):
                run = harness.GameRun.parse(self.LINE % cmdline)
                self.assertEqual((run.program, run.arguments), (program, arguments))


class StandInGameTest(unittest.TestCase):
    def setUp(self):
        self.game = harness.GameFolder(launcher=False)
        self.addCleanup(self.game.cleanup)
        self.fixture = self.game.write_dump(FIXTURE)
        self.env = {"HV_STANDIN_LOG": wine.windows_path(self.game.log_path),
                    "HV_STANDIN_DUMP": wine.windows_path(self.fixture)}

    def test_dump_lands_in_the_game_folder_it_names(self):
        cases = [
            (["+set", "fs_game", "halvern", "+com_hunkmegs", "+condump", "test.txt", "+quit"],
             "Halvern/test.txt"),
            (["+set", "fs_game", "Halvern", "+condump", "dump1.txt"], "Halvern/dump1.txt"),
            (["+condump", "base.txt", "+quit"], "BaseEF/base.txt"),
            (["+SET", "FS_GAME", "halvern", "+CONDUMP", "upper.txt"], "Halvern/upper.txt"),
        ]
        for args, written in cases:
            with self.subTest(args=args):
                before = set(self.game.files())
                self.assertEqual(run_standin(self.game.root, args, self.env), 0)
                self.assertEqual(set(self.game.files()) - before, {written})
                self.assertEqual(self.game.path(written).read_bytes(), FIXTURE)
                expected = wine.windows_path(self.game.path(written))
                self.assertEqual(self.game.game_runs()[-1].dump.lower(), expected.lower())

    def test_writes_no_dump_unless_asked_and_allowed(self):
        cases = [
            ("no +condump", ["+set", "fs_game", "halvern", "+quit"], {}),
            ("no fixture", ["+set", "fs_game", "halvern", "+condump", "t.txt"], {"HV_STANDIN_DUMP": None}),
            ("told not to", ["+set", "fs_game", "halvern", "+condump", "t.txt"], {"HV_STANDIN_NODUMP": "1"}),
        ]
        before = self.game.files()
        for name, args, change in cases:
            with self.subTest(name):
                env = {k: v for k, v in {**self.env, **change}.items() if v is not None}
                self.assertEqual(run_standin(self.game.root, args, env), 0)
                self.assertEqual(self.game.files(), before)
                self.assertEqual(self.game.game_runs()[-1].dump, "-")
        self.assertEqual(len(self.game.game_runs()), len(cases))

    def test_log_line_describes_the_start(self):
        args = ["+set", "fs_game", "halvern", "+condump", "test.txt", "+quit"]
        self.assertEqual(run_standin(self.game.root, args, self.env), 0)
        [run] = self.game.game_runs()
        self.assertEqual(run.module.lower(), wine.windows_path(self.game.root / "stvoy.exe").lower())
        self.assertEqual(run.arguments, b"+set fs_game halvern +condump test.txt +quit")
        self.assertEqual(run.cwd.rstrip("\\").lower(), wine.windows_path(self.game.root).lower())
        self.assertFalse(run.debugged)
        self.assertLessEqual(run.start, run.end)
        self.assertNotEqual(run.pid, run.ppid)

    def test_delay_comes_before_the_dump_and_hold_only_without_dump(self):
        delayed = ["+set", "fs_game", "halvern", "+condump", "test.txt"]
        env = dict(self.env, HV_STANDIN_DELAY_MS="700", HV_STANDIN_HOLD_MS="600000")
        # With a dump requested the hold must not apply, or this run would not end in time.
        self.assertEqual(run_standin(self.game.root, delayed, env, timeout=120), 0)
        run = self.game.game_runs()[-1]
        self.assertEqual((run.delay, run.hold), (700, 0))
        self.assertEqual(self.game.path("Halvern", "test.txt").read_bytes(), FIXTURE)

        env = dict(self.env, HV_STANDIN_DELAY_MS="600000", HV_STANDIN_HOLD_MS="700")
        self.assertEqual(run_standin(self.game.root, ["+set", "fs_game", "halvern"], env, timeout=120), 0)
        run = self.game.game_runs()[-1]
        self.assertEqual((run.delay, run.hold), (0, 700))

    def test_two_instances_append_whole_lines(self):
        env = wine.environment(dict(self.env, HV_STANDIN_HOLD_MS="800"))
        starts = [subprocess.Popen(wine.command(self.game.root / "stvoy.exe", "+set", "fs_game", name),
                                   env=env, cwd=self.game.root, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                  for name in ("first", "second")]
        for process in starts:
            self.assertEqual(process.wait(timeout=60), 0)
        runs = self.game.game_runs()
        self.assertEqual(sorted(r.arguments for r in runs), [b"+set fs_game first", b"+set fs_game second"])
        self.assertEqual(len({r.pid for r in runs}), 2)
        self.assertTrue(self.game.log_path.read_bytes().endswith(b"\r\n"))


class StandInWordSizeTest(unittest.TestCase):
    """Each build has its stand-in game, and the log tells which one ran."""

    def test_each_build_has_a_stand_in_of_its_word_size(self):
        for build, (folder, bits) in harness.LAUNCHER_BUILDS.items():
            with self.subTest(build=build):
                if bits == 32 and not wine.route_runs_32_bit():
                    self.skipTest(f"{wine.ROUTE} is 64-bit Wine alone (the second Wine lane)")
                game = harness.GameFolder(launcher=False, game_exe=False)
                self.addCleanup(game.cleanup)
                shutil.copyfile(harness.windows_exe("standin_game.exe", folder), game.path(harness.GAME_NAME))
                self.assertEqual(harness.pe_bits(game.path(harness.GAME_NAME)), bits)
                env = {"HV_STANDIN_LOG": wine.windows_path(game.log_path)}
                self.assertEqual(run_standin(game.root, ["+set", "fs_game", "halvern"], env), 0)
                [run] = game.game_runs()
                self.assertEqual((run.bits, run.debugged), (bits, False))


class UiDriverTest(unittest.TestCase):
    """The driver against its test target, which shows known boxes and windows."""

    def target_game(self):
        game = harness.GameFolder(launcher_exe=harness.windows_exe("driver_target.exe"))
        self.addCleanup(game.cleanup)
        return game

    def test_message_boxes_game_runs_and_exit_code(self):
        game = self.target_game()
        game.write_dump(FIXTURE)
        report = harness.run_launcher(game, env={"HV_TARGET_MODE": "boxes", "HV_STANDIN_HOLD_MS": "3000",
                                                 "HV_STANDIN_WINDOWS": "1"}, timeout=30)
        self.assertEqual((report.exit_code, report.timed_out), (7, False), report)

        app = report.window(APP_CLASS)
        self.assertFalse(app["ever_visible"])
        self.assertEqual(report.calls, [
            harness.MessageBoxCall(owner=app["hwnd"], owner_is_window=True, owner_class=APP_CLASS,
                                   owner_text=b"Driver Target", caption=b"Driver Target - Warning",
                                   text=b"Gr\xf6\xdfe: 48 < 64\r\nZweite Zeile", type=0x30,
                                   ms=report.calls[0].ms),
            harness.MessageBoxCall(owner=0, owner_is_window=False, owner_class="", owner_text=b"",
                                   caption=None, text=b"Ohne Besitzer", type=0x10, ms=report.calls[1].ms),
        ])
        self.assertEqual([(d.caption, d.text, d.owner, d.buttons) for d in report.dialogs], [
            (b"Driver Target - Warning", b"Gr\xf6\xdfe: 48 < 64\r\nZweite Zeile", app["hwnd"], ["OK"]),
            (b"Error", b"Ohne Besitzer", 0, ["OK"]),
        ])
        for dialog in report.windows_of_class("#32770"):
            self.assertTrue(dialog["ever_visible"])
            self.assertIsNotNone(dialog["gone_ms"], "an answered box must close")

        plain = report.window("DriverTargetWindow")
        self.assertEqual(harness.ansi(plain["text"]), b"Fenster \xe4")
        self.assertTrue(plain["ever_visible"])
        self.assertEqual(plain["rect"], [10, 20, 310, 220])
        self.assertIsNotNone(plain["gone_ms"])
        self.assertIsNone(report.form)

        # The final game start outlives the target: it is not a debuggee of the driver.
        probe, final = game.wait_for_game_exit(runs=2)
        self.assertEqual((probe.arguments, final.arguments),
                         (harness.PROBE_ARGUMENTS, harness.FINAL_ARGUMENTS))
        for run in (probe, final):
            self.assertEqual((run.show, run.use_show, run.debugged), (0, True, False))
            self.assertEqual(run.ppid, report.raw["pid"])
            self.assertEqual(run.cwd.rstrip("\\").lower(), wine.windows_path(game.root).lower())
        # The target's windows as the probe run saw them: the hidden application window, not the
        # plain window destroyed before. (The final start races with the target's end.)
        self.assertIn(APP_CLASS, probe.parent_windows)
        self.assertNotIn("DriverTargetWindow", probe.parent_windows)
        self.assertLess(probe.end, report.exit_tick)
        self.assertGreater(final.end, report.exit_tick)
        self.assertEqual(game.path("Halvern", "test.txt").read_bytes(), FIXTURE)

    def test_box_stays_until_keep_time_has_passed(self):
        game = self.target_game()
        report = harness.run_launcher(game, env={"HV_TARGET_MODE": "boxes"}, keep_box_ms=600)
        self.assertEqual(report.exit_code, 7)
        self.assertEqual(len(report.dialogs), 2)
        for dialog in report.dialogs:
            self.assertGreaterEqual(dialog.answered_ms - dialog.ms, 600)

    def test_form_memo_is_recorded_and_closed(self):
        cases = [("normal", harness.SW_SHOWNORMAL), ("maximised", harness.SW_SHOWMAXIMIZED)]
        for name, show in cases:
            with self.subTest(name):
                game = self.target_game()
                report = harness.run_launcher(game, env={"HV_TARGET_MODE": "form"}, show=show,
                                              close_window=True, timeout=20)
                self.assertEqual((report.exit_code, report.timed_out), (5, False), report)
                self.assertEqual([(c.caption, c.text, c.type, c.owner_class) for c in report.calls],
                                 [(b"Driver Target", b"Ung\xfcltiger Wert", 0x10, APP_CLASS)])
                form = report.form
                self.assertIsNotNone(form)
                self.assertTrue(form["closed_by_driver"])
                self.assertEqual((form["class"], form["text"], form["visible"]), (FORM_CLASS, FORM_CAPTION, True))
                self.assertEqual(form["owner"], report.window(APP_CLASS)["hwnd"])
                self.assertEqual(report.memo_text, b"Zeile 1\r\nZeile \xfc")
                self.assertEqual(form["memo"]["class"].lower(), "edit")
                self.assertTrue(form["memo"]["style"] & ES_MULTILINE)
                self.assertEqual(form["memo"]["rect"], [0, 0, *form["client_size"]])
                self.assertEqual(form["zoomed"], show == harness.SW_SHOWMAXIMIZED)
                self.assertTrue(report.window(APP_CLASS)["ever_visible"])
                self.assertIsNone(report.restore)

    def test_minimised_start_is_restored_then_closed(self):
        game = self.target_game()
        report = harness.run_launcher(game, env={"HV_TARGET_MODE": "form"}, show=harness.SW_SHOWMINNOACTIVE,
                                      restore_app=True, timeout=20)
        self.assertEqual((report.exit_code, report.timed_out), (5, False), report)
        app = report.window(APP_CLASS)
        self.assertIsNotNone(report.restore)
        self.assertEqual(report.restore["application"], app["hwnd"])
        self.assertTrue(report.restore["application_state"]["iconic"])
        self.assertFalse(report.restore["form_visible"])
        self.assertTrue(report.form["closed_by_driver"])
        self.assertGreater(report.form["ms"], report.restore["ms"])
        self.assertFalse(app["iconic"])
        self.assertTrue(app["ever_iconic"])
        # The form was hidden until the restore.
        form_window = report.window("TForm1")
        first_visible = min(h["ms"] for h in form_window["history"] if h["visible"])
        self.assertGreaterEqual(first_visible, report.restore["ms"])

    def test_program_that_does_not_end_is_killed_at_the_timeout(self):
        cases = [("hangs", "hang", False, 2), ("form left open", "form", True, 5)]
        for name, mode, has_form, timeout in cases:
            with self.subTest(name):
                game = self.target_game()
                report = harness.run_launcher(game, env={"HV_TARGET_MODE": mode}, timeout=timeout)
                self.assertTrue(report.timed_out)
                self.assertTrue(report.raw["exited"])
                self.assertEqual(report.exit_code, 1)  # the code the driver terminates with
                self.assertEqual(report.form is not None, has_form)
                if has_form:
                    self.assertFalse(report.form["closed_by_driver"])

    def test_missing_program_is_an_error(self):
        game = self.target_game()
        with self.assertRaises(harness.DriverError) as raised:
            harness.run_launcher(game, launcher=game.path("missing.exe"), timeout=5)
        self.assertIn("CreateProcess failed", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
