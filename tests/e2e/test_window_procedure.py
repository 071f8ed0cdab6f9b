"""The platform's window procedure when a message handler fails, in the build under test.

window_fault_probe.exe (tests/helpers/window_fault_probe.cpp) is built like the launcher in both
builds and has one window of the launcher's own kind whose handler throws. An error of the
program's own must end in the application's error box with the message handled; anything else
must stop the program at once, never unwind through the system's frames.
"""
import unittest

import harness

APP_CLASS = "HalvernApplication"
TITLE = b"Window Fault Probe"
PROBE = "window_fault_probe.exe"


def setUpModule():
    harness.prepare()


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


if __name__ == "__main__":
    unittest.main()
