"""The platform's windows when they fail, in the build under test.

window_fault_probe.exe (tests/helpers/window_fault_probe.cpp) is built like the launcher in both
builds and has one window of the launcher's own kind whose handler throws. An error of the
program's own must end in the application's error box with the message handled; anything else
must stop the program at once, never unwind through the system's frames. And when the system
refuses the application window, the start-up must say so in the error box and end the program.
"""
import unittest

from shared import harness, wine
from shared.launcher_texts import APP_CLASS, APPLICATION_WINDOW_REFUSED
TITLE = b"Window Fault Probe"
PROBE = "window_fault_probe.exe"
# The application's title before anything sets it: the file name without its extension.
PROBE_TITLE = b"window_fault_probe"


def setUpModule():
    wine.prepare()


class WindowProcedureTest(unittest.TestCase):
    def run_probe(self, mode):
        game = harness.GameFolder(launcher=False)
        self.addCleanup(game.cleanup)
        report = harness.run_launcher(game, launcher=harness.windows_exe(PROBE, harness.LAUNCHER_DIR),
                                      env={"HV_TARGET_MODE": mode})
        self.assertFalse(report.timed_out, report)
        return report

    def test_error_of_the_program_is_reported_and_the_message_handled(self):
        report = self.run_probe("error")
        self.assertEqual(report.exit_code, 5, "the probe did not go on after the box, or the message was not handled")
        self.assertEqual([(c.owner_class, c.owner_text, c.caption, c.text, c.type) for c in report.calls],
                         [(APP_CLASS, TITLE, TITLE, b"Handler failed at message 32768.", 0x10)])
        self.assertEqual([(d.caption, d.buttons) for d in report.dialogs], [(TITLE, ["OK"])])

    def test_anything_else_stops_the_program_without_a_word(self):
        report = self.run_probe("foreign")
        self.assertEqual(report.exit_code, 3, "std::terminate ends in abort, exit code 3")
        self.assertEqual((report.calls, report.dialogs), ([], []))

    def test_a_refused_application_window_is_reported_and_ends_the_program(self):
        report = self.run_probe("no-application-window")
        self.assertEqual(report.exit_code, 1, "the probe did not end at the refused window")
        self.assertEqual(report.windows_of_class(APP_CLASS), [])
        # No window to own the box, and the title is still the one taken from the file name.
        self.assertEqual([(c.owner, c.caption, c.text, c.type) for c in report.calls],
                         [(0, PROBE_TITLE, APPLICATION_WINDOW_REFUSED, 0x10)])
        self.assertEqual([(d.caption, d.buttons) for d in report.dialogs], [(PROBE_TITLE, ["OK"])])


if __name__ == "__main__":
    unittest.main()
