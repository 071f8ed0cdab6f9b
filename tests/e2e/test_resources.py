"""The executable's resources, read back from the built launchers through the Windows API.

resource_probe.exe (x86_64, from HV_WIN64_DIR) loads each HalvernLauncher.exe as a data file
under Wine and reports, as JSON, every resource with its bytes and what VerQueryValueA gives for
the version record; the icon group with its images, the version record, the window layout and
the manifest are decoded and checked here. Both builds are checked: the i686 one is the release
artifact, the x86_64 one is what the other end-to-end tests run. The icon generator is checked
on its own: its output must be reproducible and a valid three-image icon.
"""
import json
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

from shared import harness, wine

MAKE_ICON = harness.ROOT / "resources" / "make_icon.py"
PROBE = harness.WIN64_DIR / "resource_probe.exe"

LAYOUT_FILE = harness.ROOT / "resources" / "Form1.layout"
RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24

# VS_FIXEDFILEINFO, thirteen 32-bit fields in this order.
FIXED_FIELDS = ("signature", "struc_version", "file_version_ms", "file_version_ls",
                "product_version_ms", "product_version_ls", "file_flags_mask", "file_flags",
                "file_os", "file_type", "file_subtype", "file_date_ms", "file_date_ls")
EXPECTED_FIXED = {
    "signature": 0xFEEF04BD,
    "file_version_ms": 0x00010003,      # 1.3
    "file_version_ls": 0x00000001,      # .0.1
    "product_version_ms": 0x00010003,
    "product_version_ls": 0x00000001,
    "file_flags_mask": 0x3F,
    "file_flags": 0,
    "file_os": 0x4,                     # VOS__WINDOWS32
    "file_type": 0x1,                   # VFT_APP
    "file_subtype": 0,
}
EXPECTED_TRANSLATIONS = [[0x0407, 0x04E4]]
EXPECTED_TABLE = "040704E4"
EXPECTED_STRINGS = [
    ("CompanyName", "Halvern Mod Team"),
    ("FileDescription", "Halvern Launcher"),
    ("FileVersion", "1.3.0.1"),
    ("InternalName", "HalvernLauncher"),
    ("LegalCopyright", "Copyright (C) 2026 Halvern Mod Team"),
    ("LegalTrademarks", ""),
    ("OriginalFilename", "HalvernLauncher.exe"),
    ("ProductName", "Halvern Launcher"),
    ("ProductVersion", "1.3.0.1"),
]
# (width, height, colour count as the icon directory gives it, bits per pixel), in order.
EXPECTED_ICONS = [(16, 16, 0, 8), (32, 32, 16, 4), (32, 32, 0, 8)]
STRING_QUERY = "\\StringFileInfo\\" + EXPECTED_TABLE + "\\"
# What the probe asks VerQueryValueA: the fixed part, the translations, the expected texts.
VERSION_QUERIES = ["\\", "\\VarFileInfo\\Translation",
                   *(STRING_QUERY + key for key, _ in EXPECTED_STRINGS)]

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SMI_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
# The elements through which a manifest names an execution level.
EXECUTION_LEVEL_ELEMENTS = {"trustInfo", "requestedPrivileges", "requestedExecutionLevel"}
INSTALLER_WORDS = ("install", "setup", "update", "patch")
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


# --------------------------------------------------------------------------------------------
# Reading .ico files and icon images

# An icon directory entry: width, height, colour count, reserved, planes, bits per pixel, bytes,
# and where the image is: its offset in an .ico file, or its RT_ICON id in an icon group.
ICO_ENTRY, GROUP_ENTRY = "<BBBBHHII", "<BBBBHHIH"
ENTRY_FIELDS = ("width", "height", "colours", "reserved", "planes", "bits", "size")


def parse_icon_directory(data, entry_format, place):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    stride = struct.calcsize(entry_format)
    entries = [dict(zip(ENTRY_FIELDS + (place,), struct.unpack_from(entry_format, data, 6 + stride * i)))
               for i in range(count)]
    return dict(reserved=reserved, type=kind, entries=entries)


def parse_ico(data):
    """The directory entries of an .ico file, each with its image bytes."""
    ico = parse_icon_directory(data, ICO_ENTRY, "offset")
    for entry in ico["entries"]:
        entry["image"] = data[entry["offset"]:entry["offset"] + entry["size"]]
    return ico


def bitmap_header(image):
    """The BITMAPINFOHEADER fields an icon image is judged by."""
    names = ("bi_size", "width", "height2", "planes", "bits", "compression", "size_image",
             "x_ppm", "y_ppm", "clr_used", "clr_important")
    return dict(zip(names, struct.unpack_from("<IiiHHIIiiII", image, 0)))


def decode_image(image):
    """Header, palette, and top-down rows of (palette index, mask bit) of a BMP icon image."""
    header = bitmap_header(image)
    bi_size, width, bits = header["bi_size"], header["width"], header["bits"]
    height = header["height2"] // 2
    colours = header["clr_used"] or (1 << bits)
    palette = [tuple(image[bi_size + 4 * i:bi_size + 4 * i + 3][::-1]) for i in range(colours)]
    colour_stride = (width * bits + 31) // 32 * 4
    mask_stride = (width + 31) // 32 * 4
    colour_at = bi_size + 4 * colours
    mask_at = colour_at + colour_stride * height
    rows = []
    for y in range(height):
        stored = height - 1 - y                 # bottom-up
        row = []
        for x in range(width):
            bit_pos = x * bits
            byte = image[colour_at + stored * colour_stride + bit_pos // 8]
            index = (byte >> (8 - bits - bit_pos % 8)) & ((1 << bits) - 1)
            mask_byte = image[mask_at + stored * mask_stride + x // 8]
            row.append((index, (mask_byte >> (7 - x % 8)) & 1))
        rows.append(row)
    header["expected_length"] = mask_at + mask_stride * height
    return header, palette, rows


def make_icon(path):
    subprocess.run([sys.executable, str(MAKE_ICON), str(path)], check=True, timeout=120,
                   stdin=subprocess.DEVNULL)
    return pathlib.Path(path).read_bytes()


class IconGenerator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="hv-icon-")
        cls.first = make_icon(pathlib.Path(cls.tmp.name) / "first" / "MAINICON.ico")
        cls.ico = parse_ico(cls.first)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_two_runs_give_identical_bytes(self):
        second = make_icon(pathlib.Path(self.tmp.name) / "second.ico")
        self.assertEqual(self.first, second)

    def test_directory_lists_the_three_images_in_order(self):
        self.assertEqual((self.ico["reserved"], self.ico["type"]), (0, 1))
        got = [(e["width"], e["height"], e["colours"], e["bits"]) for e in self.ico["entries"]]
        self.assertEqual(got, EXPECTED_ICONS)
        for entry in self.ico["entries"]:
            self.assertEqual((entry["reserved"], entry["planes"]), (0, 1))

    def test_images_fill_the_file_without_gaps_or_overlap(self):
        offset = 6 + 16 * len(self.ico["entries"])
        for entry in self.ico["entries"]:
            self.assertEqual(entry["offset"], offset)
            self.assertEqual(len(entry["image"]), entry["size"])
            offset += entry["size"]
        self.assertEqual(offset, len(self.first))

    def test_each_image_is_a_bmp_with_palette_colour_bits_and_mask(self):
        for entry in self.ico["entries"]:
            with self.subTest(size=entry["width"], bits=entry["bits"]):
                header, palette, _ = decode_image(entry["image"])
                self.assertEqual(header["bi_size"], 40)
                self.assertEqual((header["width"], header["height2"]),
                                 (entry["width"], 2 * entry["height"]))
                self.assertEqual((header["planes"], header["bits"], header["compression"]),
                                 (1, entry["bits"], 0))
                self.assertEqual(len(palette), 1 << entry["bits"])
                self.assertEqual(header["expected_length"], entry["size"])

    def test_corners_are_transparent_and_the_middle_is_drawn(self):
        for entry in self.ico["entries"]:
            with self.subTest(size=entry["width"], bits=entry["bits"]):
                _, _, rows = decode_image(entry["image"])
                last = entry["width"] - 1
                for x, y in ((0, 0), (last, 0), (0, last), (last, last)):
                    self.assertEqual(rows[y][x][1], 1, f"corner {x},{y} is opaque")
                middle = entry["width"] // 2
                self.assertEqual(rows[middle][middle][1], 0, "the middle is transparent")
                opaque = sum(1 for row in rows for _, bit in row if bit == 0)
                self.assertGreater(opaque, entry["width"] * entry["height"] // 2)

    def test_transparent_pixels_are_black_so_the_background_is_not_inverted(self):
        # Where the mask is 1 Windows XORs the colour into the screen: anything but black
        # would show as a coloured fringe around the shield.
        for entry in self.ico["entries"]:
            with self.subTest(size=entry["width"], bits=entry["bits"]):
                _, palette, rows = decode_image(entry["image"])
                for y, row in enumerate(rows):
                    for x, (index, bit) in enumerate(row):
                        if bit:
                            self.assertEqual(palette[index], (0, 0, 0), f"pixel {x},{y}")

    def test_the_picture_has_several_colours(self):
        for entry in self.ico["entries"]:
            with self.subTest(size=entry["width"], bits=entry["bits"]):
                _, palette, rows = decode_image(entry["image"])
                used = {palette[index] for row in rows for index, bit in row if not bit}
                self.assertGreaterEqual(len(used), 4)


# --------------------------------------------------------------------------------------------
# The built executables

def setUpModule():
    wine.prepare()


def run_probe(exe, report):
    """Run the probe on `exe` under Wine; return the parsed report."""
    if not PROBE.is_file():
        raise AssertionError(f"{PROBE} is missing: build the resource_probe target in "
                             f"{harness.WIN64_DIR}")
    code = wine.run_windows(PROBE, [wine.windows_path(exe), wine.windows_path(report),
                                       *VERSION_QUERIES], timeout=120)
    if code != 0:
        raise AssertionError(f"resource_probe exited with {code} for {exe}")
    return json.loads(pathlib.Path(report).read_text(encoding="ascii"))


def probe_bytes(text):
    """The probe writes bytes >= 0x80 as \\u00XX: latin-1 gives back the exact bytes."""
    return text.encode("latin-1")


def copies(report, kind, name=None):
    """The resources of a type (and name) the probe found, one for each language."""
    return [r for r in report["resources"] if r["type"] == kind and name in (None, r["name"])]


def parse_version_node(data, offset=0, depth=0):
    """A node of a raw VS_VERSIONINFO tree (every node has this layout), with its children."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data) or depth > 8:
        raise AssertionError(f"malformed version record: node at {offset}, length {length}")
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end + 2 > end:
            raise AssertionError(f"malformed version record: key at {offset} has no end")
    node = dict(key=data[offset + 6:key_end].decode("utf-16-le"), length=length,
                value_length=value_length, type=kind, children=[])
    # The value is counted in characters when it is text (type 1), else in bytes.
    cursor = align4(align4(key_end + 2) + value_length * (2 if kind == 1 else 1))
    while cursor < end:
        child = parse_version_node(data, cursor, depth + 1)
        node["children"].append(child)
        cursor = align4(cursor + child["length"])
    return node


def local_name(tag):
    """An XML tag without its "{namespace}"."""
    return tag.rpartition("}")[2]


def align4(offset):
    return (offset + 3) & ~3


class ResourcesOfTheExecutable:
    """Checks one built HalvernLauncher.exe; subclasses name the build folder."""
    build_dir = None

    @classmethod
    def setUpClass(cls):
        exe = cls.build_dir / "HalvernLauncher.exe"
        if not exe.is_file():
            raise AssertionError(f"{exe} is missing: build the HalvernLauncher target first")
        cls.tmp = tempfile.TemporaryDirectory(prefix="hv-resources-")
        cls.report = run_probe(exe, pathlib.Path(cls.tmp.name) / "report.json")
        cls.icon = parse_ico(make_icon(pathlib.Path(cls.tmp.name) / "MAINICON.ico"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def resource(self, kind, name):
        """The bytes of a resource that must be there in exactly one language: a second copy
        means two compiled-in resources compete, e.g. a toolchain's default manifest beside ours."""
        found = copies(self.report, kind, name)
        self.assertEqual(len(found), 1, f"resource {kind}/{name!r} in {len(found)} languages; "
                         f"all: {[(r['type'], r['name']) for r in self.report['resources']]}")
        self.assertIsNotNone(found[0]["bytes"], f"cannot load it: error {found[0].get('error')}")
        return probe_bytes(found[0]["bytes"])

    def query(self, path):
        """What VerQueryValueA gives for the path, as many bytes as the length it reports."""
        version = self.report["version"]
        self.assertTrue(version["found"], f"GetFileVersionInfoA: error {version['error']}")
        answer = version["queries"][path]
        self.assertTrue(answer["ok"], f"VerQueryValueA does not find {path}")
        return probe_bytes(answer["bytes"])

    def text_query(self, key):
        # The length may or may not count the terminating NUL: stop at either.
        return self.query(STRING_QUERY + key).split(b"\0")[0]

    def fixed(self):
        raw = self.query("\\")
        self.assertGreaterEqual(len(raw), 4 * len(FIXED_FIELDS))
        return dict(zip(FIXED_FIELDS, struct.unpack_from(f"<{len(FIXED_FIELDS)}I", raw)))

    def string_tables(self):
        root = parse_version_node(self.resource(RT_VERSION, 1))
        return [table for block in root["children"] if block["key"] == "StringFileInfo"
                for table in block["children"]]

    def icon_group(self):
        return parse_icon_directory(self.resource(RT_GROUP_ICON, "MAINICON"), GROUP_ENTRY, "id")

    def test_the_module_loads_as_a_data_file(self):
        self.assertTrue(self.report["module_loaded"], self.report["module_error"])

    # Version record ---------------------------------------------------------------------------

    def test_fixed_part_of_the_version_record(self):
        fixed = self.fixed()
        for field, expected in EXPECTED_FIXED.items():
            with self.subTest(field=field):
                self.assertEqual(fixed[field], expected, hex(fixed[field]))

    def test_translation_names_german_with_code_page_1252(self):
        raw = self.query("\\VarFileInfo\\Translation")
        self.assertEqual([list(pair) for pair in struct.iter_unpack("<HH", raw)],
                         EXPECTED_TRANSLATIONS)

    def test_version_record_has_one_copy_and_the_two_standard_blocks(self):
        root = parse_version_node(self.resource(RT_VERSION, 1))
        self.assertEqual(root["key"], "VS_VERSION_INFO")
        self.assertEqual([block["key"] for block in root["children"]],
                         ["StringFileInfo", "VarFileInfo"])

    def test_one_string_table_with_exactly_the_expected_entries(self):
        tables = self.string_tables()
        self.assertEqual([t["key"] for t in tables], [EXPECTED_TABLE])
        entries = tables[0]["children"]
        self.assertEqual([e["key"] for e in entries], [k for k, _ in EXPECTED_STRINGS])
        for entry, (key, expected) in zip(entries, EXPECTED_STRINGS):
            with self.subTest(key=key):
                self.assertEqual(self.text_query(key), expected.encode("cp1252"))
                self.assertEqual(entry["type"], 1, "not stored as text")

    def test_stored_texts_carry_their_terminating_nul(self):
        # windres stores each text with one terminating NUL and counts it, so the empty
        # trademarks entry is a present value made of the NUL alone (length 1), not a bare key.
        entries = self.string_tables()[0]["children"]
        for entry, (key, expected) in zip(entries, EXPECTED_STRINGS):
            with self.subTest(key=key):
                self.assertEqual(entry["value_length"], len(expected) + 1)

    def test_text_versions_match_the_fixed_part(self):
        fixed = self.fixed()
        numbers = (fixed["file_version_ms"] >> 16, fixed["file_version_ms"] & 0xFFFF,
                   fixed["file_version_ls"] >> 16, fixed["file_version_ls"] & 0xFFFF)
        dotted = ".".join(map(str, numbers)).encode("ascii")
        self.assertEqual(self.text_query("FileVersion"), dotted)
        self.assertEqual(self.text_query("ProductVersion"), dotted)

    # Icon ---------------------------------------------------------------------------------------

    def test_icon_group_lists_the_three_images_in_order(self):
        group = self.icon_group()
        self.assertEqual((group["reserved"], group["type"]), (0, 1))
        got = [(e["width"], e["height"], e["colours"], e["bits"]) for e in group["entries"]]
        self.assertEqual(got, EXPECTED_ICONS)
        for entry in group["entries"]:
            self.assertEqual(entry["planes"], 1)

    def test_icon_images_have_their_mask_and_colour_depth(self):
        for entry in self.icon_group()["entries"]:
            with self.subTest(size=entry["width"], bits=entry["bits"]):
                image = self.resource(RT_ICON, entry["id"])
                self.assertEqual(len(image), entry["size"])
                header = bitmap_header(image)
                self.assertEqual(header["bi_size"], 40)
                self.assertEqual(header["width"], entry["width"])
                # Twice the height: the colour bitmap and the transparency mask below it.
                self.assertEqual(header["height2"], 2 * entry["height"])
                self.assertEqual(header["planes"], 1)
                self.assertEqual(header["bits"], entry["bits"])
                self.assertEqual(header["compression"], 0)

    def test_icon_images_are_the_generated_picture(self):
        # Catches a stale build that kept an old icon after make_icon.py changed.
        entries = self.icon_group()["entries"]
        self.assertEqual(len(entries), len(self.icon["entries"]))
        for entry, generated in zip(entries, self.icon["entries"]):
            with self.subTest(size=entry["width"], bits=entry["bits"]):
                self.assertEqual(self.resource(RT_ICON, entry["id"]), generated["image"])

    def test_icon_corners_are_transparent(self):
        for entry in self.icon_group()["entries"]:
            with self.subTest(size=entry["width"], bits=entry["bits"]):
                _, _, rows = decode_image(self.resource(RT_ICON, entry["id"]))
                last = entry["width"] - 1
                corners = [rows[y][x][1] for x, y in ((0, 0), (last, 0), (0, last), (last, last))]
                self.assertEqual(corners, [1, 1, 1, 1])

    # Window layout --------------------------------------------------------------------------

    def test_window_layout_is_exactly_the_layout_file(self):
        self.assertEqual(self.resource(RT_RCDATA, "TFORM1"), LAYOUT_FILE.read_bytes())

    # Manifest -------------------------------------------------------------------------------

    def manifest(self):
        return ET.fromstring(self.resource(RT_MANIFEST, 1))

    def test_only_one_manifest_is_compiled_in(self):
        self.resource(RT_MANIFEST, 1)
        found = [(r["name"], r["language"]) for r in copies(self.report, RT_MANIFEST)]
        self.assertEqual(len(found), 1, found)

    def test_manifest_declares_system_dpi_awareness(self):
        root = self.manifest()
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        values = [e.text for e in
                  root.iterfind(f"{ASM_V3}application/{ASM_V3}windowsSettings/{SMI_2005}dpiAware")]
        self.assertEqual(values, ["true"])

    def test_manifest_names_no_execution_level(self):
        # Windows does not virtualize a program that names any execution level, asInvoker too.
        # The game is virtualized: under Program Files its dump and efconfig.cfg are in the
        # player's VirtualStore, and a launcher with an execution level would look elsewhere.
        named = [element.tag for element in self.manifest().iter()
                 if local_name(element.tag) in EXECUTION_LEVEL_ELEMENTS]
        self.assertEqual(named, [])

    def test_name_and_version_texts_do_not_trigger_installer_detection(self):
        # Windows starts a 32-bit program without an execution level elevated when its file name
        # or version texts hold one of these words, and an elevated launcher is not virtualized.
        texts = {"file name": (self.build_dir / "HalvernLauncher.exe").name,
                 "version record": self.resource(RT_VERSION, 1).decode("utf-16-le", "replace")}
        for where, text in texts.items():
            for word in INSTALLER_WORDS:
                with self.subTest(where=where, word=word):
                    self.assertEqual([part for part in text.split("\0") if word in part.lower()], [])

    def test_manifest_names_the_supported_windows_versions(self):
        ids = {e.get("Id") for e in
               self.manifest().iterfind(f"{COMPAT}compatibility/{COMPAT}application/"
                                        f"{COMPAT}supportedOS")}
        for guid, name in SUPPORTED_OS.items():
            with self.subTest(os=name):
                self.assertIn(guid, ids)


class Win32Build(ResourcesOfTheExecutable, unittest.TestCase):
    build_dir = harness.WIN32_DIR


class Win64Build(ResourcesOfTheExecutable, unittest.TestCase):
    build_dir = harness.WIN64_DIR


class ProbeOnAnExecutableWithoutResources(unittest.TestCase):
    """The probe must report what is not there, not invent it: the probe itself has none."""

    def test_missing_resources_are_reported_as_not_found(self):
        with tempfile.TemporaryDirectory(prefix="hv-resources-") as tmp:
            report = run_probe(PROBE, pathlib.Path(tmp) / "report.json")
        self.assertTrue(report["module_loaded"])
        self.assertFalse(report["version"]["found"])
        for kind in (RT_GROUP_ICON, RT_RCDATA, RT_MANIFEST, RT_VERSION):
            with self.subTest(kind=kind):
                self.assertEqual(copies(report, kind), [])


if __name__ == "__main__":
    unittest.main()
