"""A new prefix and a launcher run in it write nothing into the user's home.

Wine's menu builder, which wineboot starts, writes menu entries and file types into
~/.local/share and ~/.config; every prefix of the tests, the demo and the pictures runs without
it (harness.wine_env). Both are listed before and after, with a home folder of the test's own, so
that other programs writing into the real one cannot disturb the check, and in a prefix of its own,
since a prefix is made once and kept.

The prefix's first launcher run comes right after harness.prepare(), as a fresh clone's first test
does: its message box shows that the new prefix takes windows at once.
"""
import os
import pathlib
import shutil
import tempfile
import unittest
from unittest import mock

import expected_texts as texts
import harness

DUMP = 'ST:V HM  1.20 win-x86\r\n"com_hunkmegs" is:"32" default:"56"\r\n'
WATCHED = (".local/share", ".config")


def listing(home):
    """Every entry below the watched folders of `home`, as sorted relative paths."""
    return sorted(str(path.relative_to(home)) for folder in WATCHED for path in (home / folder).rglob("*"))


class HomeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="hv-home-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.home = self.tmp / "home"
        for folder in WATCHED:
            (self.home / folder).mkdir(parents=True)
        environment = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        environment["HOME"] = str(self.home)
        self.enterContext(mock.patch.dict(os.environ, environment, clear=True))
        self.enterContext(mock.patch.object(harness, "PREFIX", self.tmp / "prefix"))
        self.addCleanup(harness.stop)

    def test_a_new_prefix_and_a_launcher_run_add_nothing(self):
        before = listing(self.home)
        harness.prepare()
        with harness.GameFolder() as game:
            game.write_dump(DUMP)
            report = harness.run_launcher(game)
            self.assertEqual((report.exit_code, report.timed_out), (0, False), report)
            self.assertEqual([dialog.text for dialog in report.dialogs], [texts.warning_message(b"32")], report)
        harness.stop()
        self.assertEqual(listing(self.home), before)


if __name__ == "__main__":
    unittest.main()
