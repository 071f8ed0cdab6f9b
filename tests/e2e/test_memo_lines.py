"""The display lines that decide, against the memo's control holding the whole text.

The launcher gives its memo's control only the text lines that can decide the version and the
setting line (core/DisplayLines.h) and puts the whole text into it only when the window is shown.
These tables prove, under Wine with the real EDIT control, that it reads exactly what reading the
whole text's display lines one by one would give: memo_probe.exe runs the launcher's own memo code
and, beside it, a memo showing the whole text, and reports both; then the launcher itself runs on
each dump and must decide as the whole text's display lines say.
"""
import pathlib
import tempfile
import typing
import unittest

import harness
from harness import FINAL_ARGUMENTS, PROBE_ARGUMENTS

PROBE = "memo_probe.exe"
NAME = b'"com_hunkmegs"'
FIRST = b"ST:V HM  1.20 win-x86 Dec  1 2026"
LONG = b"W" * 200  # a word far wider than the memo, so the wrap breaks it inside


def setting(value):
    """The setting as one word (no blank), so that the wrap never parts the name from its value."""
    return NAME + b'_is:"' + value + b'"'


class Case(typing.NamedTuple):
    name: str
    dump: bytes
    version: bytes         # characters 10 to 13 of display line 0
    value: typing.Optional[bytes]  # the value on the first later display line holding the name


CASES = [
    Case("first line wraps", FIRST + b" " + LONG + b"\r\n" + setting(b"16") + b"\r\n", b"1.20", b"16"),
    Case("wrap cuts the version short", b"ST:V " + LONG + b"\r\n" + setting(b"17") + b"\r\n", b"", b"17"),
    Case("name on the second display line of the first text line",
         FIRST + b" " + b"x" * 25 + b" " + setting(b"24") + b"\r\n" + setting(b"25") + b"\r\n", b"1.20", b"24"),
    Case("name split by the wrap, then a whole one",
         FIRST + b"\r\n" + b"W" * 51 + NAME + b'_is:"11" ' + setting(b"22") + b"\r\n", b"1.20", b"22"),
    Case("several occurrences", FIRST + b"\r\nother\r\n" + setting(b"31") + b" " + setting(b"32") + b"\r\n" +
         setting(b"33") + b"\r\n", b"1.20", b"31"),
    Case("CR-only breaks", FIRST + b"\rother\r" + setting(b"40") + b"\r", b"1.20", b"40"),
    Case("LF-only breaks, first line wrapping", FIRST + b" " + LONG + b"\nother\n" + setting(b"41") + b"\n",
         b"1.20", b"41"),
    Case("NUL cut, setting before it", FIRST + b"\r\n" + setting(b"44") + b"\r\n\0" + setting(b"45") + b"\r\n",
         b"1.20", b"44"),
    Case("NUL cut, setting only after it", FIRST + b"\r\nother\0\r\n" + setting(b"46") + b"\r\n", b"1.20", None),
    Case("dump of one line", FIRST + b" " + b"x" * 25 + b" " + setting(b"50"), b"1.20", b"50"),
    Case("one line, name on display line 0 only", b"ST:V HM  1.20 " + setting(b"51"), b"1.20", None),
]


def first_later_holding(lines):
    return next((line for line in lines[1:] if NAME in line), None)


def whole_names(lines):
    return sum(line.count(NAME) for line in lines)


def first_text_line_wraps(lines, text):
    """More display lines than text lines, and only the first text line is long."""
    return len(lines) > text.count(b"\r\n") + 1 and not lines[1].startswith(b"other")


def text_of(dump):
    """The memo's text from a dump: breaks made CR LF, cut at the NUL (as the unit tables pin)."""
    cut = dump.split(b"\0", 1)[0]
    return cut.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n")


# What each case is there for, as the whole text's display lines show it.
SHAPES = {
    "first line wraps": lambda lines, text: first_text_line_wraps(lines, text),
    "wrap cuts the version short": lambda lines, text: lines[0] == b"ST:V ",
    "name on the second display line of the first text line":
        lambda lines, text: lines[0].startswith(FIRST) and NAME not in lines[0] and NAME in lines[1],
    "name split by the wrap, then a whole one": lambda lines, text: whole_names(lines) < text.count(NAME),
    "several occurrences": lambda lines, text: text.count(NAME) == 3,
    "LF-only breaks, first line wrapping": lambda lines, text: first_text_line_wraps(lines, text),
    "dump of one line": lambda lines, text: b"\r\n" not in text and NAME not in lines[0] and NAME in lines[1],
    "one line, name on display line 0 only": lambda lines, text: NAME in lines[0] and len(lines) == 1,
}


def setUpModule():
    harness.prepare()


class MemoLinesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.reports = probe([case.dump for case in CASES])

    def test_the_launcher_reads_what_the_whole_text_shows(self):
        for case, report in zip(CASES, self.reports):
            with self.subTest(case.name):
                lines = report["line"]
                self.assertEqual(report["first"], [lines[0]])
                later = first_later_holding(lines)
                self.assertEqual(report.get("later", []), [later] if later is not None else [])

    def test_the_whole_text_gives_what_the_table_says(self):
        for case, report in zip(CASES, self.reports):
            with self.subTest(case.name):
                lines = report["line"]
                self.assertEqual(lines[0][9:13], case.version, lines[:3])
                later = first_later_holding(lines)
                if case.value is None:
                    self.assertIsNone(later, lines)
                else:
                    self.assertIn(setting(case.value), later, lines)
                shape = SHAPES.get(case.name)
                if shape:
                    self.assertTrue(shape(lines, text_of(case.dump)), lines[:6])

    def test_the_launcher_decides_as_the_whole_text_shows(self):
        for case in CASES:
            with self.subTest(case.name):
                # The boxes as shown (the exact-bytes record of the calls is the sequence tests' business).
                if case.version < b"1.10":
                    boxes = [b"EF Version " + case.version + b" too old! Please update your copy to 1.10 at least!"]
                elif case.value is None:
                    boxes = []
                else:
                    boxes = [b'The Value for "com_hunkmegs" (' + case.value + b') is to small!  Will be set to the '
                             b'minimum value of "64" now!']
                runs = [PROBE_ARGUMENTS, FINAL_ARGUMENTS] if case.value is not None and case.version >= b"1.10" \
                    else [PROBE_ARGUMENTS]
                with harness.GameFolder() as game:
                    game.write_dump(case.dump)
                    report = harness.run_launcher(game, close_window=True)
                    self.assertEqual((report.exit_code, report.timed_out), (0, False), report)
                    self.assertEqual([dialog.text for dialog in report.dialogs], boxes)
                    self.assertEqual([run.arguments for run in game.wait_for_game_exit(runs=len(runs))], runs)
                    self.assertIsNone(report.form)


def probe(dumps):
    """memo_probe.exe's report for each dump: {"first": [...], "later": [...], "line": [...]}."""
    with tempfile.TemporaryDirectory(prefix="hv-memo-", dir="/tmp") as tmp:
        tmp = pathlib.Path(tmp)
        paths = []
        for number, dump in enumerate(dumps):
            path = tmp / f"dump{number}.txt"
            path.write_bytes(dump)
            paths.append(harness.windows_path(path))
        report_path = tmp / "report.txt"
        code = harness.run_windows(harness.windows_exe(PROBE), [harness.windows_path(report_path), *paths])
        if code != 0:
            raise AssertionError(f"{PROBE} exit code {code}")
        reports = [{} for _ in dumps]
        for line in report_path.read_text(encoding="ascii").splitlines():
            number, key, *value = line.split(" ")
            reports[int(number)].setdefault(key, []).append(bytes.fromhex(value[0] if value else ""))
        return reports


if __name__ == "__main__":
    unittest.main()
