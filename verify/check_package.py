#!/usr/bin/env python3
"""Checks the packed files of a published release folder (called by verify-release.sh, once the
executable is known to be what the source builds):

  the zip is, byte for byte, the one package.py packs from that executable and the guide and
  changelog the source gives, with the entry time BUILDINFO records (the release is
  reproducible, so nothing else can pass: no other entry, no byte in front, between or after);
  SHA256SUMS lists exactly the published files (zip, executable, BUILDINFO, and the detached
  signature when there is one), each with its checksum.

The folder is read as hostile input: only regular files under their bounds. When the zip differs,
its entries are read to say which one differs (an entry is inflated only when declared at the size
expected, and compared piece by piece), or else where the first differing byte lies.
Prints one line for each file that differs, naming it, and exits 1 when there is any.
"""
import argparse
import hashlib
import io
import os
import pathlib
import sys
import zipfile
import zlib

from shared import release_format as package
from shared.hostile_files import Refused, escaped, open_regular, read_regular
from verify.release_input import SIZE_LIMITS, local_header_length, parse_sums, zip_entries

PIECE = 64 * 1024


def same_entry(archive: zipfile.ZipFile, entry: zipfile.ZipInfo, expected: bytes) -> bool:
    """Whether the entry inflates to expected; declared at another size, it is not inflated."""
    if entry.file_size != len(expected):
        return False
    offset = 0
    with archive.open(entry) as data:
        while piece := data.read(PIECE):
            if piece != expected[offset:offset + len(piece)]:
                return False
            offset += len(piece)
    return offset == len(expected)


def first_difference(file, expected: bytes) -> int:
    """The offset of the first byte where the file differs from expected (its length when the file
    holds expected and more)."""
    file.seek(0)
    offset = 0
    while piece := file.read(PIECE):
        wanted = expected[offset:offset + len(piece)]
        if piece != wanted:
            return offset + next((i for i, (a, b) in enumerate(zip(piece, wanted)) if a != b), len(wanted))
        offset += len(piece)
    return offset if offset != len(expected) else -1


def region(packed: bytes, offset: int) -> str:
    """What a zip packed here has at offset: an entry's local header or data, the directory, the end
    record, or nothing."""
    with zipfile.ZipFile(io.BytesIO(packed)) as archive:
        for entry in archive.infolist():
            data = entry.header_offset + local_header_length(packed, entry.header_offset)
            if offset < data:
                return f"the local header of {entry.filename}"
            if offset < data + entry.compress_size:
                return f"the packed data of {entry.filename}"
    if offset < len(packed) - 22:
        return "the directory"
    return "the end record" if offset < len(packed) else "ended"


def entry_problems(file, name: str, wanted: dict) -> list:
    """Which entries differ, read from the published zip's own directory."""
    # The directory's bounds are judged on the handle that is read here, and only the entries judged
    # are inflated.
    entries = zip_entries(file, name)
    names = [entry.filename for entry in entries]
    if names != list(wanted):
        return [f"{name} holds {[escaped(n, 40) for n in names[:5]]}, not {list(wanted)}"]
    problems = []
    with zipfile.ZipFile(file) as archive:
        for entry in entries:
            if not same_entry(archive, entry, wanted[entry.filename]):
                what = "the verified executable" if entry.filename == package.EXE_NAME else "the one of this source"
                problems.append(f"{name}: its {entry.filename} is not {what}")
    return problems


def zip_problems(zip_path: pathlib.Path, wanted: dict, zip_time: int) -> list:
    """wanted: each entry's content by name, in the order they are packed."""
    packed = package.zip_bytes(wanted.items(), zip_time)
    try:
        with open_regular(zip_path, SIZE_LIMITS["zip"]) as file:
            offset = first_difference(file, packed)
            if offset < 0:
                return []
            problems = entry_problems(file, zip_path.name, wanted)
            size = os.fstat(file.fileno()).st_size
    except Refused as refusal:
        return [str(refusal)]
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError, ValueError, NotImplementedError) as error:
        return [f"{zip_path.name} is not a readable zip: {escaped(str(error))}"]
    sizes = "the same size" if size == len(packed) else f"{size} bytes, not {len(packed)}"
    return problems or [f"{zip_path.name} holds the expected files, but is not the zip packed here from them "
                        f"({sizes}; first differing byte at offset {offset}, where the zip packed here has "
                        f"{region(packed, offset)})"]


def file_sha256(path: pathlib.Path, limit: int) -> str:
    digest = hashlib.sha256()
    with open_regular(path, limit) as file:
        while piece := file.read(PIECE):
            digest.update(piece)
    return digest.hexdigest()


def sums_problems(release: pathlib.Path, names: list) -> list:
    try:
        listed = parse_sums(read_regular(release / package.SUMS_NAME, SIZE_LIMITS[package.SUMS_NAME]))
    except Refused as refusal:
        return [str(refusal)]
    problems = []
    for name in names:
        if name not in listed:
            problems.append(f"{package.SUMS_NAME} does not list {name}")
            continue
        try:
            if file_sha256(release / name, SIZE_LIMITS.get(name, SIZE_LIMITS["zip"])) != listed[name]:
                problems.append(f"{name}: its checksum is not the one in {package.SUMS_NAME}")
        except Refused as refusal:
            problems.append(str(refusal))
    for name in sorted(set(listed) - set(names)):
        problems.append(f"{package.SUMS_NAME} lists {escaped(name)}, which is no file of the release")
    return problems


def check(release: pathlib.Path, exe: bytes, texts: dict, zip_name: str, zip_time: int):
    """The problems found, one text each. texts: the zip's text entries by name, as the source
    gives them; zip_time: the entry time BUILDINFO records."""
    names = [zip_name, package.EXE_NAME, package.BUILDINFO_NAME]
    if (release / package.SIGNATURE_NAME).exists():
        names.append(package.SIGNATURE_NAME)
    zip_path = release / zip_name
    if not zip_path.is_file():
        others = sorted(escaped(p.name) for p in release.glob("HalvernLauncher-*.zip"))
        problems = [f"{zip_name} is missing (found: {others or 'no zip'})"]
    else:
        problems = zip_problems(zip_path, {package.EXE_NAME: exe, **texts}, zip_time)
    return problems + sums_problems(release, names)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--release", type=pathlib.Path, required=True, help="the published folder")
    parser.add_argument("--exe", type=pathlib.Path, required=True,
                        help="the executable the release must hold (built, signature attached)")
    parser.add_argument("--guide", type=pathlib.Path, required=True, help="template of the guide")
    parser.add_argument("--changelog", type=pathlib.Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--snapshot", metavar="COMMIT", help="the commit of a snapshot")
    parser.add_argument("--zip-time", type=int, required=True,
                        help="the zip's entry time BUILDINFO records, seconds since 1970")
    args = parser.parse_args()
    texts = {package.GUIDE_NAME: package.guide_bytes(args.guide, args.version),
             package.CHANGELOG_NAME: package.changelog_bytes(args.changelog)}
    problems = check(args.release, args.exe.read_bytes(), texts,
                     package.zip_name(args.version, args.snapshot), args.zip_time)
    for problem in problems:
        print(f"DIFFERS: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
