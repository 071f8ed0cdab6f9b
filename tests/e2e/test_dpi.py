"""The launcher window on a screen with 120 pixels per inch: layout and font scaled in proportion.

Runs in a prefix of its own, so that the other tests keep 96 pixels per inch.
"""
import unittest

from shared import harness, wine
from shared.launcher_texts import FORM_CAPTION

# A value that is not a number, so that the window is shown.
DUMP = harness.dump_text(value="lots")


def setUpModule():
    wine.prepare_scaled()


def tearDownModule():
    wine.stop()


class ScaledWindowTest(unittest.TestCase):
    def test_client_area_and_memo_scale_with_the_screen(self):
        game = harness.GameFolder()
        self.addCleanup(game.cleanup)
        game.write_dump(DUMP)
        report = harness.run_launcher(game, close_window=True)
        self.assertEqual(report.exit_code, 0)
        self.assertEqual(report.form["text"], FORM_CAPTION)
        # 341 by 209 at 96 pixels per inch.
        self.assertEqual(report.form["client_size"], [426, 261])
        self.assertEqual(report.form["memo"]["rect"], [0, 0, 426, 261])
        self.assertEqual(report.memo_text, DUMP.encode())


if __name__ == "__main__":
    unittest.main()
