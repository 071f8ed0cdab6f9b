"""Every text the launcher can show in a box, read from its source, as the player sees it.

A text is a list of pieces: fixed text (Windows-1252 decoded, typos included) and VARIABLE where
the launcher fills in something that changes (a path, a number, Windows' reason). Named constants
are resolved, so a threshold shows as the number the player reads. The boxes come from
`ShowMessageBox` in the launch sequence and from the error box, which shows the message of an error
the platform raises, with a closing full stop.
"""
import dataclasses
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
LAUNCH_SEQUENCE = ROOT / "launcher" / "main.cpp"
START_UP = ROOT / "HalvernLauncher.cpp"
PLATFORM = ROOT / "platform"
WINDOW_LAYOUT = ROOT / "resources" / "Form1.layout"
PROGRAM_SOURCES = [START_UP, *(ROOT / d for d in ("launcher", "platform", "shell", "core"))]

VARIABLE = None

_STRING = r'"(?:\\.|[^"\\])*"'
_CHAR = r"'(?:\\.|[^'\\])*'"


@dataclasses.dataclass(frozen=True)
class BoxText:
    caption: str
    pieces: tuple  # str or VARIABLE
    source: str

    def pattern(self) -> str:
        """A regular expression for the text as a quote shows it, "..." or an example in each
        variable part."""
        return "".join(r'[^"]{1,60}?' if p is VARIABLE else re.escape(p) for p in self.pieces)


def c_string(literal: str) -> str:
    """The text of one C string literal, its bytes read as Windows-1252."""
    raw = literal[1:-1].encode("ascii").decode("unicode_escape").encode("latin-1")
    return raw.decode("cp1252")


def source_files(*places):
    """The C++ sources and headers in the given folders, and the given files."""
    for place in places:
        yield from (sorted(p for p in place.rglob("*") if p.suffix in (".cpp", ".h"))
                    if place.is_dir() else [place])


def constants() -> dict:
    """Named text and number constants of the program's sources, by their unqualified name."""
    found = {}
    for path in source_files(*PROGRAM_SOURCES):
        text = path.read_text(encoding="ascii")
        for name, literal in re.findall(r"constexpr\s+(?:char|std::string_view)\s+(\w+)(?:\[\])?\s*=\s*(" +
                                        _STRING + r")\s*;", text):
            found[name] = c_string(literal)
        for name, number in re.findall(r"constexpr\s+int\s+(\w+)\s*=\s*(-?\d+)\s*;", text):
            found[name] = number
    return found


def call_arguments(text: str, open_paren: int) -> list:
    """The top-level arguments of the call whose "(" is at open_paren, as source text."""
    arguments, depth, start, position = [], 0, open_paren + 1, open_paren
    token = re.compile(_STRING + "|" + _CHAR + r"|[(),]")
    for match in token.finditer(text, open_paren):
        piece = match.group()
        if piece == "(":
            depth += 1
        elif piece == ")":
            depth -= 1
            if depth == 0:
                arguments.append(text[start:match.start()].strip())
                return arguments
        elif piece == "," and depth == 1:
            arguments.append(text[start:match.start()].strip())
            start = match.end()
        position = match.end()
    raise ValueError(f"unclosed call at {open_paren}: {text[open_paren:position][:80]}")


def split_terms(expression: str) -> list:
    """The operands of a chain of "+", outside literals and parentheses."""
    terms, depth, start = [], 0, 0
    for match in re.finditer(_STRING + "|" + _CHAR + r"|[()+]", expression):
        piece = match.group()
        depth += {"(": 1, ")": -1}.get(piece, 0)
        if piece == "+" and depth == 0:
            terms.append(expression[start:match.start()].strip())
            start = match.end()
    terms.append(expression[start:].strip())
    return terms


def pieces_of(expression: str, named: dict) -> tuple:
    pieces = []
    for term in split_terms(expression):
        # std::string("...") is its literal.
        term = re.sub(r"^std::string\(\s*((?:" + _STRING + r"\s*)+)\)$", r"\1", term)
        literals = re.fullmatch(r"(?:\s*" + _STRING + r")+\s*", term)
        bare = term.split("::")[-1]
        number = re.fullmatch(r"std::to_string\(\s*(?:\w+::)*(\w+)\s*\)", term)
        if literals:
            text = "".join(c_string(s) for s in re.findall(_STRING, term))
        elif re.fullmatch(r"(?:\w+::)*\w+", term) and bare in named:
            text = named[bare]
        elif number and number.group(1) in named:
            text = named[number.group(1)]
        else:
            text = VARIABLE
        if text is not VARIABLE and pieces and pieces[-1] is not VARIABLE:
            pieces[-1] += text
        elif text is not VARIABLE or not pieces or pieces[-1] is not VARIABLE:
            pieces.append(text)
    return tuple(pieces)


def with_closing_full_stop(pieces: tuple) -> tuple:
    """The error box ends a message with a full stop unless its last character is one or lower."""
    last = pieces[-1]
    if last is not VARIABLE and last and ord(last[-1]) <= ord("."):
        return pieces
    if last is VARIABLE:
        return pieces + (".",)
    return pieces[:-1] + (last + ".",)


def title() -> str:
    match = re.search(r"SetTitle\((" + _STRING + r")\)", START_UP.read_text(encoding="ascii"))
    return c_string(match.group(1))


def window_caption() -> str:
    return re.search(r"^\s*Caption = '([^']*)'", WINDOW_LAYOUT.read_text(encoding="ascii"), re.M).group(1)


def message_boxes(named: dict) -> list:
    """The launch sequence's own boxes: text and caption suffix of each ShowMessageBox call."""
    text = LAUNCH_SEQUENCE.read_text(encoding="ascii")
    boxes = []
    for call in re.finditer(r"\bShowMessageBox\(", text):
        message, suffix, _flags = call_arguments(text, call.end() - 1)
        caption = title() + "".join(pieces_of(suffix, named))
        boxes.append(BoxText(caption, pieces_of(message, named), LAUNCH_SEQUENCE.name))
    return boxes


def error_classes() -> set:
    header = (PLATFORM / "Errors.h").read_text(encoding="ascii")
    return set(re.findall(r"class\s+(\w+)\s*:\s*public\s+Exception\b", header)) | {"std::runtime_error"}


def error_messages(named: dict) -> list:
    """Messages of the errors the platform raises, as the error box shows them. Faults of the
    window layout built into the program (texts starting with "layout") are left out: the layout is
    read from the build's own resource, and the unit tests read the shipped one."""
    classes = "|".join(re.escape(c) for c in sorted(error_classes()))
    boxes = []
    for path in source_files(PLATFORM):
        text = path.read_text(encoding="ascii")
        for construction in re.finditer(r"(?<![\w:])(?:" + classes + r")\(", text):
            arguments = call_arguments(text, construction.end() - 1)
            if len(arguments) != 1 or not re.search(_STRING, arguments[0]):
                continue
            pieces = pieces_of(arguments[0], named)
            if pieces[0] is not VARIABLE and pieces[0].startswith("layout"):
                continue
            boxes.append(BoxText(title(), with_closing_full_stop(pieces), path.name))
    return boxes


def all_box_texts() -> list:
    named = constants()
    return message_boxes(named) + error_messages(named)


def files_calling_message_box() -> set:
    return {path.relative_to(ROOT).as_posix() for path in source_files(*PROGRAM_SOURCES)
            if re.search(r"\bMessageBox[AW]?\(", path.read_text(encoding="ascii"))}
