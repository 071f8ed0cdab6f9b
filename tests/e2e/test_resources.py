"""The executable's resources, read back from the built launchers through the Windows API.

resource_probe.exe (x86_64, from HV_WIN64_DIR) loads each HalvernLauncher.exe as a data file
under Wine and reports the version record, the icon group with its images, the window layout
and the manifest as JSON. Both builds are checked: the i686 one is the release artifact, the
x86_64 one is what the other end-to-end tests run. The icon generator is checked on its own:
its output must be reproducible and a valid three-image icon.
"""
import json
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import harness

MAKE_ICON = harness.ROOT / "resources" / "make_icon.py"
PROBE = harness.WIN64_DIR / "resource_probe.exe"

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

EXPECTED_LAYOUT = (
    b"object Form1: TForm1\n"
    b"  Left = 0\n"
    b"  Top = 0\n"
    b"  BorderStyle = bsSingle\n"
    b"  Caption = 'HV Launcher'\n"
    b"  ClientHeight = 209\n"
    b"  ClientWidth = 341\n"
    b"  Color = clBtnFace\n"
    b"  Font.Charset = DEFAULT_CHARSET\n"
    b"  Font.Color = clWindowText\n"
    b"  Font.Height = -11\n"
    b"  Font.Name = 'Tahoma'\n"
    b"  Font.Style = []\n"
    b"  OldCreateOrder = False\n"
    b"  OnCreate = FormCreate\n"
    b"  PixelsPerInch = 96\n"
    b"  TextHeight = 13\n"
    b"  object Memo1: TMemo\n"
    b"    Left = 0\n"
    b"    Top = 0\n"
    b"    Width = 341\n"
    b"    Height = 209\n"
    b"    Align = alClient\n"
    b"    TabOrder = 0\n"
    b"  end\n"
    b"end\n"
)

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SMI_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


# --------------------------------------------------------------------------------------------
# Reading .ico files and icon images

def parse_ico(data):
    """The directory entries of an .ico file, each with its image bytes."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    entries = []
    for i in range(count):
        width, height, colours, zero, planes, bits, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * i)
        entries.append(dict(width=width, height=height, colours=colours, reserved=zero,
                            planes=planes, bits=bits, size=size, offset=offset,
                            image=data[offset:offset + size]))
    return dict(reserved=reserved, type=kind, entries=entries)


def decode_image(image):
    """Header, palette, and top-down rows of (palette index, mask bit) of a BMP icon image."""
    (bi_size, width, height2, planes, bits, compression, size_image,
     _, _, clr_used, _) = struct.unpack_from("<IiiHHIIiiII", image, 0)
    height = height2 // 2
    colours = clr_used or (1 << bits)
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
    header = dict(bi_size=bi_size, width=width, height2=height2, planes=planes, bits=bits,
                  compression=compression, size_image=size_image, clr_used=clr_used,
                  expected_length=mask_at + mask_stride * height)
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
    harness.prepare()


def run_probe(exe, report):
    """Run the probe on `exe` under Wine; return the parsed report."""
    if not PROBE.is_file():
        raise AssertionError(f"{PROBE} is missing: build the resource_probe target in "
                             f"{harness.WIN64_DIR}")
    code = harness.run_windows(PROBE, [harness.windows_path(exe), harness.windows_path(report)],
                               timeout=120)
    if code != 0:
        raise AssertionError(f"resource_probe exited with {code} for {exe}")
    return json.loads(pathlib.Path(report).read_text(encoding="ascii"))


def probe_text(text):
    """The probe writes bytes >= 0x80 as \\u00XX: latin-1 gives back the exact bytes."""
    return text.encode("latin-1")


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

    def test_the_module_loads_as_a_data_file(self):
        self.assertTrue(self.report["module_loaded"], self.report["module_error"])

    # Version record ---------------------------------------------------------------------------

    def test_fixed_part_of_the_version_record(self):
        version = self.report["version"]
        self.assertTrue(version["found"], version.get("error"))
        fixed = version["fixed"]
        self.assertIsNotNone(fixed)
        for field, expected in EXPECTED_FIXED.items():
            with self.subTest(field=field):
                self.assertEqual(fixed[field], expected, hex(fixed[field]))

    def test_translation_names_german_with_code_page_1252(self):
        self.assertEqual(self.report["version"]["translations"], EXPECTED_TRANSLATIONS)

    def test_version_record_has_one_copy_and_the_two_standard_blocks(self):
        version = self.report["version"]
        self.assertEqual(version["root_key"], "VS_VERSION_INFO")
        self.assertEqual(version["blocks"], ["StringFileInfo", "VarFileInfo"])
        self.assertEqual(len(version["languages"]), 1, version["languages"])

    def test_one_string_table_with_exactly_the_expected_entries(self):
        tables = self.report["version"]["string_tables"]
        self.assertEqual([t["name"] for t in tables], [EXPECTED_TABLE])
        entries = tables[0]["entries"]
        self.assertEqual([e["key"] for e in entries], [k for k, _ in EXPECTED_STRINGS])
        for entry, (key, expected) in zip(entries, EXPECTED_STRINGS):
            with self.subTest(key=key):
                self.assertTrue(entry["query_ok"], "VerQueryValueA does not find it")
                self.assertEqual(probe_text(entry["value"]), expected.encode("cp1252"))
                self.assertEqual(entry["stored_type"], 1, "not stored as text")

    def test_stored_texts_carry_their_terminating_nul(self):
        # windres stores each text with one terminating NUL and counts it, so the empty
        # trademarks entry is a present value made of the NUL alone (length 1), not a bare key.
        entries = self.report["version"]["string_tables"][0]["entries"]
        for entry, (key, expected) in zip(entries, EXPECTED_STRINGS):
            with self.subTest(key=key):
                self.assertEqual(entry["stored_value_length"], len(expected) + 1)

    def test_text_versions_match_the_fixed_part(self):
        fixed = self.report["version"]["fixed"]
        numbers = (fixed["file_version_ms"] >> 16, fixed["file_version_ms"] & 0xFFFF,
                   fixed["file_version_ls"] >> 16, fixed["file_version_ls"] & 0xFFFF)
        entries = {e["key"]: e["value"]
                   for e in self.report["version"]["string_tables"][0]["entries"]}
        dotted = ".".join(map(str, numbers))
        self.assertEqual(entries["FileVersion"], dotted)
        self.assertEqual(entries["ProductVersion"], dotted)

    # Icon ---------------------------------------------------------------------------------------

    def test_icon_group_lists_the_three_images_in_order(self):
        group = self.report["icon_group"]
        self.assertTrue(group["found"], group.get("error"))
        self.assertEqual((group["reserved"], group["type"]), (0, 1))
        self.assertEqual(len(group["languages"]), 1, group["languages"])
        got = [(e["width"], e["height"], e["color_count"], e["bit_count"])
               for e in group["entries"]]
        self.assertEqual(got, EXPECTED_ICONS)
        for entry in group["entries"]:
            self.assertEqual(entry["planes"], 1)

    def test_icon_images_have_their_mask_and_colour_depth(self):
        for entry in self.report["icon_group"]["entries"]:
            with self.subTest(size=entry["width"], bits=entry["bit_count"]):
                image = entry["image"]
                self.assertTrue(image["found"], image.get("error"))
                self.assertEqual(image["size"], entry["bytes_in_res"])
                header = image["header"]
                self.assertEqual(header["bi_size"], 40)
                self.assertEqual(header["bi_width"], entry["width"])
                # Twice the height: the colour bitmap and the transparency mask below it.
                self.assertEqual(header["bi_height"], 2 * entry["height"])
                self.assertEqual(header["bi_planes"], 1)
                self.assertEqual(header["bi_bit_count"], entry["bit_count"])
                self.assertEqual(header["bi_compression"], 0)

    def test_icon_images_are_the_generated_picture(self):
        # Catches a stale build that kept an old icon after make_icon.py changed.
        entries = self.report["icon_group"]["entries"]
        self.assertEqual(len(entries), len(self.icon["entries"]))
        for entry, generated in zip(entries, self.icon["entries"]):
            with self.subTest(size=entry["width"], bits=entry["bit_count"]):
                self.assertEqual(bytes.fromhex(entry["image"]["hex"]), generated["image"])

    def test_icon_corners_are_transparent(self):
        for entry in self.report["icon_group"]["entries"]:
            with self.subTest(size=entry["width"], bits=entry["bit_count"]):
                _, _, rows = decode_image(bytes.fromhex(entry["image"]["hex"]))
                last = entry["width"] - 1
                corners = [rows[y][x][1] for x, y in ((0, 0), (last, 0), (0, last), (last, last))]
                self.assertEqual(corners, [1, 1, 1, 1])

    # Window layout --------------------------------------------------------------------------

    def test_window_layout_is_exactly_the_form_text(self):
        layout = self.report["layout"]
        self.assertTrue(layout["found"], layout.get("error"))
        self.assertEqual(len(layout["languages"]), 1, layout["languages"])
        self.assertEqual(probe_text(layout["text"]), EXPECTED_LAYOUT)

    # Manifest -------------------------------------------------------------------------------

    def manifest(self):
        manifest = self.report["manifest"]
        self.assertTrue(manifest["found"], manifest.get("error"))
        return ET.fromstring(probe_text(manifest["text"]))

    def test_only_one_manifest_is_compiled_in(self):
        self.assertTrue(self.report["manifest"]["found"])
        self.assertEqual(len(self.report["manifest"]["languages"]), 1,
                         self.report["manifest"]["languages"])

    def test_manifest_declares_system_dpi_awareness(self):
        root = self.manifest()
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        values = [e.text for e in
                  root.iterfind(f"{ASM_V3}application/{ASM_V3}windowsSettings/{SMI_2005}dpiAware")]
        self.assertEqual(values, ["true"])

    def test_manifest_runs_as_invoker_without_ui_access(self):
        levels = list(self.manifest().iter(ASM_V3 + "requestedExecutionLevel"))
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].get("level"), "asInvoker")
        self.assertEqual(levels[0].get("uiAccess"), "false")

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
        self.assertFalse(report["icon_group"]["found"])
        self.assertFalse(report["layout"]["found"])
        self.assertFalse(report["manifest"]["found"])


if __name__ == "__main__":
    unittest.main()
