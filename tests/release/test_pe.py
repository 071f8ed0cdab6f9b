"""The Windows range of both builds, read from their PE files: the header's oldest Windows, every
import against the committed table windows-imports.txt, and the protections Windows offers a
program that asks for them (ASLR with relocations, DEP, high-entropy ASLR on x86_64, no section
both writable and executable).

The i686 build, the release, is stated to run from Windows XP SP3 on; the x86_64 build from the
first x64 Windows (XP x64, version 5.2) on. Up to Windows 11 both: nothing they import was taken
out of Windows since. The checks are tried on altered copies and on a helper that imports a newer
function, so that a fault of each kind is seen to fail them.
"""
import dataclasses
import os
import pathlib
import struct
import tempfile
import unittest

import pefile

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILDS = {
    "win32": pathlib.Path(os.environ.get("HV_WIN32_DIR", ROOT / "build" / "win32")),
    "win64": pathlib.Path(os.environ.get("HV_WIN64_DIR", ROOT / "build" / "win64")),
}
TABLE = pathlib.Path(__file__).resolve().parent / "windows-imports.txt"

# Windows versions as (major, minor, service pack).
WINDOWS = {"2000": (5, 0, 0), "XP": (5, 1, 0), "XP SP1": (5, 1, 1), "XP SP2": (5, 1, 2),
           "XP SP3": (5, 1, 3), "XP x64": (5, 2, 0), "Vista": (6, 0, 0), "7": (6, 1, 0),
           "8": (6, 2, 0), "8.1": (6, 3, 0), "10": (10, 0, 0)}
# The oldest Windows each build is stated to run on, with its PE machine type.
OLDEST = {"win32": ("XP SP3", 0x14C), "win64": ("XP x64", 0x8664)}

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT = 0x0040, 0x0020, 0x0100
SCN_MEM_EXECUTE, SCN_MEM_WRITE = 0x20000000, 0x80000000
BASERELOC = 5  # the data directory of the base relocations


@dataclasses.dataclass
class Section:
    name: str
    characteristics: int
    header_offset: int


class PE:
    """The parts of a PE file that decide where it runs and how Windows protects it, as Debian's
    pefile reads them."""

    def __init__(self, data: bytes):
        try:
            image = pefile.PE(data=data, fast_load=True)
        except pefile.PEFormatError as error:
            raise ValueError(str(error)) from None
        image.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                                  pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
        header, optional = image.FILE_HEADER, image.OPTIONAL_HEADER
        self.image = image
        self.pe = image.DOS_HEADER.e_lfanew
        self.optional = optional.get_file_offset()
        self.machine, self.characteristics = header.Machine, header.Characteristics
        self.pe32_plus = optional.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS
        self.os_version = (optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion)
        self.subsystem_version = (optional.MajorSubsystemVersion, optional.MinorSubsystemVersion)
        self.dll_characteristics = optional.DllCharacteristics
        self.dll_characteristics_offset = optional.get_field_absolute_offset("DllCharacteristics")
        self.directories = [(entry.VirtualAddress, entry.Size) for entry in optional.DATA_DIRECTORY]
        self.sections = [Section(section.Name.rstrip(b"\0").decode("latin-1"), section.Characteristics,
                                 section.get_file_offset()) for section in image.sections]

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imports(self):
        """(dll in lower case, function) for every import, delay-loaded ones too."""
        found = []
        for entry in (getattr(self.image, "DIRECTORY_ENTRY_IMPORT", []) +
                      getattr(self.image, "DIRECTORY_ENTRY_DELAY_IMPORT", [])):
            dll = entry.dll.decode("latin-1").lower()
            found += [(dll, function.name.decode("latin-1") if function.name else f"#{function.ordinal}")
                      for function in entry.imports]
        return found


def read_table(path=TABLE):
    """{(dll, function): oldest Windows} from the committed table."""
    table = {}
    for number, line in enumerate(path.read_text(encoding="ascii").splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        dll, function, version = line.split(None, 2)
        if version not in WINDOWS:
            raise AssertionError(f"{path.name}:{number}: unknown Windows version {version!r}")
        key = (dll.lower(), function)
        if key in table:
            raise AssertionError(f"{path.name}:{number}: {dll} {function} is listed twice")
        table[key] = version
    return table


def range_problems(pe: PE, oldest: str, table: dict):
    """Everything that keeps the file from the stated range or from Windows' protections."""
    problems = []
    floor = WINDOWS[oldest][:2]
    for field, version in (("operating system", pe.os_version), ("subsystem", pe.subsystem_version)):
        if version > floor:
            problems.append(f"the header's {field} version {version[0]}.{version[1]} is newer than "
                            f"Windows {oldest}")
    for dll, function in sorted(set(pe.imports())):
        listed = table.get((dll, function))
        if listed is None:
            problems.append(f"{dll} {function} is not in {TABLE.name}")
        elif WINDOWS[listed] > WINDOWS[oldest]:
            problems.append(f"{dll} {function} needs Windows {listed}, newer than Windows {oldest}: "
                            f"look it up with GetProcAddress where it is needed")
    wanted = {"ASLR (dynamic base)": DYNAMIC_BASE, "DEP (NX compatible)": NX_COMPAT}
    if pe.pe32_plus:
        wanted["high-entropy ASLR"] = HIGH_ENTROPY_VA
    for what, flag in wanted.items():
        if not pe.dll_characteristics & flag:
            problems.append(f"{what} is not asked for")
    if pe.characteristics & IMAGE_FILE_RELOCS_STRIPPED or not pe.directory(BASERELOC)[1]:
        problems.append("no relocations: Windows cannot move the program, so ASLR does not apply")
    for section in pe.sections:
        if section.characteristics & SCN_MEM_WRITE and section.characteristics & SCN_MEM_EXECUTE:
            problems.append(f"section {section.name} is both writable and executable")
    return problems


def altered(data: bytes, change):
    """A copy of a PE file with one change made to it."""
    copy = bytearray(data)
    change(PE(data), copy)
    return bytes(copy)


def clear_flag(flag):
    def change(pe, copy):
        at = pe.dll_characteristics_offset
        struct.pack_into("<H", copy, at, pe.dll_characteristics & ~flag)
    return change


def strip_relocations(pe, copy):
    struct.pack_into("<H", copy, pe.pe + 22, pe.characteristics | IMAGE_FILE_RELOCS_STRIPPED)


def make_text_writable(pe, copy):
    text = next(s for s in pe.sections if s.characteristics & SCN_MEM_EXECUTE)
    struct.pack_into("<I", copy, text.header_offset + 36, text.characteristics | SCN_MEM_WRITE)


def subsystem_vista(pe, copy):
    struct.pack_into("<HH", copy, pe.optional + 48, 6, 0)


# What each alteration must make the check say, as (name, change, part of the problem's text).
ALTERATIONS = [
    ("ASLR taken off", clear_flag(DYNAMIC_BASE), "ASLR (dynamic base) is not asked for"),
    ("DEP taken off", clear_flag(NX_COMPAT), "DEP (NX compatible) is not asked for"),
    ("relocations marked stripped", strip_relocations, "no relocations"),
    ("code section made writable", make_text_writable, "both writable and executable"),
    ("subsystem 6.0", subsystem_vista, "subsystem version 6.0 is newer than"),
]
ALTERATIONS_X64 = [
    ("high-entropy ASLR taken off", clear_flag(HIGH_ENTROPY_VA), "high-entropy ASLR is not asked for"),
]


class WindowsRange:
    """Checks one build; subclasses name it."""
    build = None

    @classmethod
    def setUpClass(cls):
        cls.exe = BUILDS[cls.build] / "HalvernLauncher.exe"
        if not cls.exe.is_file():
            raise AssertionError(f"{cls.exe} is missing: build it with scripts/build.sh {cls.build}")
        cls.data = cls.exe.read_bytes()
        cls.pe = PE(cls.data)
        cls.oldest, cls.machine = OLDEST[cls.build]
        cls.table = read_table()

    def test_it_is_the_build_of_its_architecture(self):
        self.assertEqual(self.pe.machine, self.machine)

    def test_the_build_keeps_to_its_range_and_asks_for_the_protections(self):
        self.assertEqual(range_problems(self.pe, self.oldest, self.table), [])

    def test_the_imports_are_read(self):
        # The functions the launch sequence cannot do without: an import reader that lost any
        # would pass every file.
        imports = set(self.pe.imports())
        for needed in (("kernel32.dll", "CopyFileA"), ("shell32.dll", "ShellExecuteExA"),
                       ("user32.dll", "MessageBoxA")):
            with self.subTest(function=needed):
                self.assertIn(needed, imports)

    def test_each_alteration_is_caught(self):
        for name, change, expected in ALTERATIONS + (ALTERATIONS_X64 if self.pe.pe32_plus else []):
            with self.subTest(alteration=name):
                problems = range_problems(PE(altered(self.data, change)), self.oldest, self.table)
                self.assertTrue(any(expected in problem for problem in problems), problems)

    def test_an_import_missing_from_the_table_is_caught(self):
        function = sorted(set(self.pe.imports()))[0]
        table = {key: value for key, value in self.table.items() if key != function}
        problems = range_problems(self.pe, self.oldest, table)
        self.assertEqual(problems, [f"{function[0]} {function[1]} is not in {TABLE.name}"])

    def test_an_import_newer_than_the_range_is_caught(self):
        # The stand-in game of the same build imports GetTickCount64 (Windows Vista); it is held
        # to no range, which makes it a real file with such an import.
        helper = PE((BUILDS[self.build] / "standin_game.exe").read_bytes())
        self.assertIn(("kernel32.dll", "GetTickCount64"), helper.imports())
        table = {**self.table, **{key: "XP" for key in helper.imports() if key not in self.table},
                 ("kernel32.dll", "GetTickCount64"): "Vista"}
        problems = range_problems(helper, self.oldest, table)
        self.assertIn(f"kernel32.dll GetTickCount64 needs Windows Vista, newer than Windows "
                      f"{self.oldest}: look it up with GetProcAddress where it is needed", problems)


class Win32Build(WindowsRange, unittest.TestCase):
    build = "win32"


class Win64Build(WindowsRange, unittest.TestCase):
    build = "win64"


class ImportTable(unittest.TestCase):
    def test_a_wrong_version_or_a_second_entry_is_refused(self):
        for name, text in (("unknown version", "kernel32.dll  Sleep  XP SP9\n"),
                           ("listed twice", "kernel32.dll  Sleep  XP\nKERNEL32.dll  Sleep  2000\n")):
            with self.subTest(case=name), tempfile.TemporaryDirectory(prefix="hv-pe-") as tmp:
                path = pathlib.Path(tmp) / "table.txt"
                path.write_text(text, encoding="ascii")
                with self.assertRaises(AssertionError):
                    read_table(path)


if __name__ == "__main__":
    unittest.main()
