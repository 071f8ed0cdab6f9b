"""The checkout's prefix and the launcher runs in it write nothing into a home folder.

Every Wine run of the tests, the demo and the pictures gets a home folder of its prefix's own
(wine.home_of), made empty together with the prefix, so nothing of theirs reaches the user's
home. Wine's menu builder, which wineboot starts, writes menu entries and file types into
~/.local/share and ~/.config; every prefix runs without it (harness.wine_env). The prefix's home
is listed after the prefix was made and after a launcher run in it: with the menu builder on, the
prefix's creation alone left entries there.
"""
import pathlib
import unittest

from shared import launcher_texts as texts
from shared import harness, wine

DUMP = harness.dump_text(value="32")


def listing(home):
    """Every entry below the watched folders of `home`, as sorted relative paths."""
    return sorted(str(path.relative_to(home)) for folder in wine.HOME_WATCHED
                  for path in (home / folder).rglob("*"))


class HomeTest(unittest.TestCase):
    def test_the_prefix_and_a_launcher_run_add_nothing(self):
        wine.prepare()
        home = wine.home_of(wine.PREFIX)
        # The prefix was made with this home: its user folders lead there, not to the user's own.
        # Wine 8 makes Desktop, Documents and the like links to the home; Wine 10 links only those
        # the home has and makes the rest folders of the prefix. Either way, none leads elsewhere.
        users = wine.PREFIX / "drive_c" / "users"
        self.assertTrue([path for path in users.glob("*/Desktop") if path.is_dir()])
        links = [path for path in users.glob("*/*") if path.is_symlink()]
        self.assertEqual({pathlib.Path(link).resolve() for link in links} - {home.resolve()}, set(), links)
        self.assertEqual(listing(home), [])
        with harness.GameFolder() as game:
            game.write_dump(DUMP)
            report = harness.run_launcher(game)
            self.assertEqual((report.exit_code, report.timed_out), (0, False), report)
            self.assertEqual([dialog.text for dialog in report.dialogs], [texts.warning_message(b"32")], report)
        self.assertEqual(listing(home), [])


if __name__ == "__main__":
    unittest.main()
