"""The display lines that decide, against the memo's control holding the whole text.

The launcher gives its memo's control only the text lines that can decide the version and the
setting line (core/DisplayLines.h), a text line longer than the piece size a piece at a time, and
puts the whole text into it only when the window is shown. These tables prove, under Wine with the
real EDIT control, that it reads exactly what reading the whole text's display lines one by one
would give: memo_probe.exe runs the launcher's own memo code and, beside it, a memo showing the
whole text, and reports both; then the launcher itself runs on each dump and must decide as the
whole text's display lines say.

Long text lines (LongLinesTest): read a piece at a time, a line gives the display lines of the
control holding it whole wherever the control's wrap depends only on the text from a display
line's start on, as a word wrap that breaks after the last blank that fits does. Wine's control
does not always: for each display line it guesses the break from the width of the whole rest of
the paragraph and only ever moves it left, so where the glyphs near a break are narrower than the
paragraph's average (tabs, whose width depends on where they stand, or words of uneven length), its
line ends a word early, depending on text far beyond it; and where it breaks inside a word it
measures with a width left over from an earlier try, so that such a line may even be wider than
the box. A word wrap as the memo is meant to have (break after the last blank that fits) depends
only on the text from a display line's start, and so does the piecewise reading; the shapes where
Wine's control departs from that are held to the launcher reading, a piece at a time, the whole
text line back, exactly as its memo code does, and reaching the decision that each case pins.
Both builds' pieces are held to the whole line's display lines as the x86_64 probe reads them
(whole_lines).
"""
import fcntl
import hashlib
import pathlib
import tempfile
import typing
import unittest

from shared import harness, wine
from shared.launcher_texts import conversion_error, version_message, warning_message
from shared.harness import FINAL_ARGUMENTS, PROBE_ARGUMENTS

PROBE = "memo_probe.exe"
NAME = b'"com_hunkmegs"'
FIRST = harness.dump_first_line("1.20").encode()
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


def assert_launcher_reads(test, report, lines):
    """What the launcher's own memo code read is display line 0 and the first later one holding the
    name, as reading `lines` one by one finds them."""
    test.assertEqual(report["first"], [lines[0]])
    later = first_later_holding(lines)
    test.assertEqual(report.get("later", []), [later] if later is not None else [])


def assert_launcher_decides(test, dump, boxes, runs, timeout=30):
    """The launcher, run on `dump`, shows these boxes (as shown) and starts the game these ways."""
    with harness.GameFolder() as game:
        game.write_dump(dump)
        report = harness.run_launcher(game, close_window=True, timeout=timeout)
        test.assertEqual((report.exit_code, report.timed_out), (0, False), report)
        test.assertEqual([dialog.text for dialog in report.dialogs], boxes)
        test.assertEqual([run.arguments for run in game.wait_for_game_exit(runs=len(runs))], runs)
        return report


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
    wine.prepare()


class MemoLinesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.reports = probe([case.dump for case in CASES])

    def test_the_launcher_reads_what_the_whole_text_shows(self):
        for case, report in zip(CASES, self.reports):
            with self.subTest(case.name):
                self.assertEqual(report["piece"], report["line"])
                assert_launcher_reads(self, report, report["line"])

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
                    boxes = [version_message(case.version)]
                elif case.value is None:
                    boxes = []
                else:
                    boxes = [warning_message(case.value)]
                runs = [PROBE_ARGUMENTS, FINAL_ARGUMENTS] if case.value is not None and case.version >= b"1.10" \
                    else [PROBE_ARGUMENTS]
                report = assert_launcher_decides(self, case.dump, boxes, runs)
                self.assertIsNone(report.form)


def fill(unit, size=16 * 1024):
    return (unit * (size // len(unit) + 1))[:size]


def cuts_of(report):
    """Where pieces given to the control ended inside a text line (offsets into the text)."""
    return [int(cut.decode("ascii")) for cut in report.get("cut", [])]


def cut_inside(report, text, run):
    """Some piece ended inside an occurrence of `run`."""
    starts = [i for i in range(len(text)) if text.startswith(run, i)]
    return any(start < cut < start + len(run) for cut in cuts_of(report) for start in starts)


class LongCase(typing.NamedTuple):
    name: str
    line: bytes
    whole: bool    # the control holding the whole line breaks it as the pieces do (see the docstring)
    shape: typing.Callable  # (report, text) -> what the case is there for holds
    value: bytes   # the value text the launcher must read, as a regular expression


LONG_CASES = [
    LongCase("narrow glyphs, no blank", fill(b"i") + b" " + setting(b"21"), True,
             lambda r, text: cut_inside(r, text, b"iiii"), b"21"),
    # Wine's control, holding the line whole too, ends the last display line of W's inside the
    # setting's word, after '"com_hunkmegs"_i', though a blank stands before it: the value is cut
    # off. A wrap after the last blank that fits would put the word whole on the next line (22).
    LongCase("wide glyphs, no blank: a word longer than a display line across piece ends",
             fill(b"W") + b" " + setting(b"22"), True, lambda r, text: cut_inside(r, text, b"WWWW"), b""),
    LongCase("words of narrow and wide glyphs", fill(b"ill WWM ") + setting(b"23"), True,
             lambda r, text: len(cuts_of(r)) >= 4, b"23"),
    LongCase("blanks only", fill(b" ") + setting(b"24"), True, lambda r, text: cut_inside(r, text, b"    "), b"24"),
    LongCase("characters above 0x7F", fill(b"\xe4\xf6\xfc\xdf\xe9 ") + setting(b"26"), True,
             lambda r, text: cut_inside(r, text, b"\xe4\xf6\xfc\xdf\xe9"), b"26"),
    LongCase("the name across a piece end", fill(setting(b"27") + b" "), True,
             lambda r, text: cut_inside(r, text, NAME), b"27"),
    LongCase("64 KB of words", fill(b"abcd ", 64 * 1024) + setting(b"29"), True,
             lambda r, text: len(cuts_of(r)) >= 16, b"29"),
    # The setting is one word narrower than a display line, after the only blank near it: whatever
    # the wrap does with the tabs before it, it stands whole on one display line.
    LongCase("tabs", fill(b"\tab ") + setting(b"25"), False, lambda r, text: cut_inside(r, text, b"\tab"), b"25"),
    # The filler comes first, and some of its display lines hold a whole name: after the first such
    # name and five characters come only x's, up to the next name's quote or to the display line's
    # end, where no quote leaves no value. So the value text is x's or nothing, never 28.
    LongCase("the name split by the wrap", fill(b"x" * 37 + NAME) + b" " + setting(b"28"), False,
             lambda r, text: sum(line.count(NAME) for line in r["piece"]) < text.count(NAME), b"x*"),
]


def long_dump(case):
    return FIRST + b"\r\n" + case.line + b"\r\n"


def value_of(line):
    """The value text after the setting's name on its display line."""
    rest = line[line.index(NAME) + len(NAME) + 5:]
    return rest[:rest.index(b'"')] if b'"' in rest else b""


class LongLinesTest(unittest.TestCase):
    def assertSameLines(self, got, expected):
        """Display lines compared without unittest's diff, which takes minutes on thousands of lines."""
        differ = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        if got != expected:
            self.fail(f"display line {differ} differs ({len(got)} lines against {len(expected)}): "
                      f"{got[differ:differ + 2]!r} against {expected[differ:differ + 2]!r}")

    @classmethod
    def setUpClass(cls):
        cls.reports = probe([long_dump(case) for case in LONG_CASES], ["--no-whole"])
        whole = [index for index, case in enumerate(LONG_CASES) if case.whole]
        for index, lines in zip(whole, whole_lines([long_dump(LONG_CASES[index]) for index in whole])):
            cls.reports[index]["line"] = lines

    def test_read_a_piece_at_a_time_as_the_whole_line_shows(self):
        for case, report in zip(LONG_CASES, self.reports):
            if case.whole:
                with self.subTest(case.name):
                    self.assertSameLines(report["piece"], report["line"])
                    assert_launcher_reads(self, report, report["line"])

    def test_read_a_piece_at_a_time_the_line_comes_back_whole(self):
        for case, report in zip(LONG_CASES, self.reports):
            with self.subTest(case.name):
                text = text_of(long_dump(case))
                self.assertTrue(case.shape(report, text), cuts_of(report))
                self.assertEqual(b"".join(report["piece"]), text.replace(b"\r\n", b""))
                assert_launcher_reads(self, report, report["piece"])

    def test_the_launcher_decides_as_the_display_lines_say(self):
        for case, report in zip(LONG_CASES, self.reports):
            with self.subTest(case.name):
                value = value_of(first_later_holding(report["piece"]))
                self.assertRegex(value, b"^(?:" + case.value + b")$")
                if value.isdigit():
                    boxes = [warning_message(value)]
                    runs = [PROBE_ARGUMENTS, FINAL_ARGUMENTS]
                else:
                    boxes = [conversion_error(value)]
                    runs = [PROBE_ARGUMENTS]
                assert_launcher_decides(self, long_dump(case), boxes, runs, timeout=300)

def probe(dumps, options=(), build_dir=None):
    """memo_probe.exe's report for each dump: {"first": [...], "later": [...], "piece": [...], ...}.

    The probe is the launcher's build's, or that of build_dir."""
    with tempfile.TemporaryDirectory(prefix="hv-memo-", dir="/tmp") as tmp:
        tmp = pathlib.Path(tmp)
        paths = []
        for number, dump in enumerate(dumps):
            path = tmp / f"dump{number}.txt"
            path.write_bytes(dump)
            paths.append(wine.windows_path(path))
        report_path = tmp / "report.txt"
        code = wine.run_windows(harness.windows_exe(PROBE, build_dir or harness.LAUNCHER_DIR),
                                   [wine.windows_path(report_path), *options, *paths], timeout=900)
        if code != 0:
            failure = report_path.read_text(encoding="ascii").split() if report_path.exists() else []
            message = bytes.fromhex("".join(failure[2:])).decode("cp1252") if failure[1:2] == ["error"] else "no message"
            raise AssertionError(f"{PROBE} exit code {code}: {message}")
        reports = [{} for _ in dumps]
        for line in report_path.read_text(encoding="ascii").splitlines():
            number, key, *value = line.split(" ")
            reports[int(number)].setdefault(key, []).append(bytes.fromhex(value[0] if value else ""))
        return reports


def whole_lines(dumps):
    """Every display line of the memo's control holding each dump whole, as the x86_64 probe reads it.

    Wine's EDIT control is the same code in both of its halves, so both builds are held to these
    lines; under the emulator the 32-bit control would take minutes to format a 16 to 64 KB line
    whole. Each dump's lines are kept in the build tree under a hash of everything they come from
    (the route, the prefix, the probe with its layout, the dump), so they are made once, by
    whichever build's run needs them first, while the other one waits.
    """
    probe_exe = harness.windows_exe(PROBE, harness.WIN64_DIR)
    kept = wine.PREFIX.parent / "memo-lines-whole"
    kept.mkdir(parents=True, exist_ok=True)

    def path_of(dump):
        inputs = hashlib.sha256()
        for part in (str(wine.route_folder()).encode(), str(wine.PREFIX).encode(), probe_exe.read_bytes(), dump):
            inputs.update(hashlib.sha256(part).digest())
        return kept / (inputs.hexdigest() + ".txt")

    with open(kept / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        missing = [dump for dump in dumps if not path_of(dump).exists()]
        if missing:
            for dump, report in zip(missing, probe(missing, build_dir=harness.WIN64_DIR)):
                made = path_of(dump).with_suffix(".new")
                made.write_text("".join(line.hex() + "\n" for line in report["line"]), encoding="ascii")
                made.replace(path_of(dump))
        return [[bytes.fromhex(line) for line in path_of(dump).read_text(encoding="ascii").splitlines()]
                for dump in dumps]


if __name__ == "__main__":
    unittest.main()
