"""The launcher window and the error box: what the player sees when an error escapes the sequence."""
import unittest

from shared import harness, wine
from shared.launcher_texts import APP_CLASS, ERROR_BOX_CAPTION, FORM_CAPTION, TITLE, conversion_error
from shared.harness import MB_ICONERROR, SW_SHOWMAXIMIZED, SW_SHOWMINNOACTIVE, SW_SHOWNORMAL

WS_THICKFRAME, WS_CAPTION, WS_SYSMENU = 0x00040000, 0x00C00000, 0x00080000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_HSCROLL, WS_VSCROLL = 0x00020000, 0x00010000, 0x00100000, 0x00200000
ES_MULTILINE, ES_AUTOHSCROLL, ES_READONLY, ES_WANTRETURN = 0x0004, 0x0080, 0x0800, 0x1000
WS_EX_CLIENTEDGE = 0x00000200
# The value is not a whole number: the conversion error escapes the sequence after the dump was read.
DUMP = harness.dump_text(value="lots")
ERROR_TEXT = conversion_error(b"lots")


def setUpModule():
    wine.prepare()


class ErrorWindowTest(unittest.TestCase):
    def run_with_error(self, show, **options):
        game = harness.GameFolder()
        self.addCleanup(game.cleanup)
        game.write_dump(DUMP)
        report = harness.run_launcher(game, show=show, **options)
        self.assertFalse(report.timed_out, report)
        # Closing the window ends the program normally.
        self.assertEqual(report.exit_code, 0)
        # The game is not started after an error.
        self.assertEqual([run.arguments for run in game.wait_for_game_exit(runs=1)], [harness.PROBE_ARGUMENTS])
        return report

    def assert_error_box_first(self, report):
        """One error box, caption the title alone, full stop added after the letter, owned by the
        application window, and answered before the window appeared."""
        self.assertEqual([(c.caption, c.text, c.type, c.owner_class) for c in report.calls],
                         [(ERROR_BOX_CAPTION, ERROR_TEXT, MB_ICONERROR, APP_CLASS)])
        self.assertEqual(len(report.dialogs), 1)
        self.assertLessEqual(report.dialogs[0].answered_ms, report.form["ms"])
        self.assertEqual(report.calls[0].owner, report.window(APP_CLASS)["hwnd"])

    def test_window_shown_normally_with_the_dump(self):
        report = self.run_with_error(SW_SHOWNORMAL, close_window=True)
        self.assert_error_box_first(report)
        form = report.form
        self.assertEqual(form["text"], FORM_CAPTION)
        self.assertEqual(form["client_size"], [341, 209])
        self.assertFalse(form["zoomed"] or form["iconic"])
        self.assertEqual(form["owner"], report.window(APP_CLASS)["hwnd"])
        style = form["style"]
        self.assertEqual(style & WS_THICKFRAME, 0, "the border must not be resizable by dragging")
        for flag in (WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX):
            self.assertEqual(style & flag, flag, hex(flag))

        memo = form["memo"]
        self.assertEqual(report.memo_text, DUMP.encode())
        self.assertEqual(memo["class"].lower(), "edit")
        self.assertEqual(memo["rect"], [0, 0, 341, 209], "the memo fills the client area")
        self.assertTrue(memo["exstyle"] & WS_EX_CLIENTEDGE)
        self.assertEqual(memo["style"] & (ES_MULTILINE | ES_WANTRETURN), ES_MULTILINE | ES_WANTRETURN)
        # Word wrap, no scroll bars, editable.
        self.assertEqual(memo["style"] & (ES_AUTOHSCROLL | WS_HSCROLL | WS_VSCROLL | ES_READONLY), 0)

        # The application window carries the taskbar button only while the window is shown.
        app = report.window(APP_CLASS)
        self.assertEqual(harness.ansi(app["text"]), TITLE)
        self.assertTrue(app["ever_visible"])
        first_app_visible = min(h["ms"] for h in app["history"] if h["visible"])
        self.assertGreaterEqual(first_app_visible, report.dialogs[0].answered_ms)

    def test_started_maximised_shows_the_window_maximised(self):
        report = self.run_with_error(SW_SHOWMAXIMIZED, close_window=True)
        self.assert_error_box_first(report)
        self.assertTrue(report.form["zoomed"])
        self.assertEqual(report.memo_text, DUMP.encode())

    def test_started_minimised_minimises_only_the_application(self):
        report = self.run_with_error(SW_SHOWMINNOACTIVE, restore_app=True)
        self.assert_error_box_first(report)
        restore = report.restore
        self.assertIsNotNone(restore, "the application was never seen minimised")
        self.assertTrue(restore["application_state"]["iconic"])
        self.assertFalse(restore["form_visible"], "the window must wait for the user to restore")
        # Restored by the user, the window appears normally with the dump.
        self.assertGreaterEqual(report.form["ms"], restore["ms"])
        self.assertFalse(report.form["iconic"])
        self.assertEqual(report.memo_text, DUMP.encode())


if __name__ == "__main__":
    unittest.main()
