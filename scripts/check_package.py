#!/usr/bin/env python3
"""Checks the packed files of a published release folder (called by verify-release.sh, once the
executable is known to be what the source builds):

  the zip holds exactly that executable, the guide and the changelog the source gives, in that
  order;
  SHA256SUMS lists exactly the published files (zip, executable, BUILDINFO, and the detached
  signature when there is one), each with its checksum.

Prints one line for each file that differs, naming it, and exits 1 when there is any.
"""
import argparse
import io
import pathlib
import sys
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import package  # noqa: E402


def check(release: pathlib.Path, exe: bytes, texts: dict, zip_name: str):
    """The problems found, one text each. texts: the zip's text entries by name, as the source
    gives them."""
    problems = []
    names = [zip_name, package.EXE_NAME, package.BUILDINFO_NAME]
    if (release / package.SIGNATURE_NAME).exists():
        names.append(package.SIGNATURE_NAME)
    wanted_entries = [package.EXE_NAME, *texts]

    zip_path = release / zip_name
    if not zip_path.is_file():
        others = sorted(p.name for p in release.glob("HalvernLauncher-*.zip"))
        problems.append(f"{zip_name} is missing (found: {others or 'no zip'})")
    else:
        try:
            with zipfile.ZipFile(io.BytesIO(zip_path.read_bytes())) as archive:
                entries = [entry.filename for entry in archive.infolist()]
                if entries != wanted_entries:
                    problems.append(f"{zip_name} holds {entries}, not {wanted_entries}")
                if package.EXE_NAME in entries and archive.read(package.EXE_NAME) != exe:
                    problems.append(f"{zip_name}: its {package.EXE_NAME} is not the verified executable")
                for name, data in texts.items():
                    if name in entries and archive.read(name) != data:
                        problems.append(f"{zip_name}: its {name} is not the one of this source")
        except zipfile.BadZipFile as error:
            problems.append(f"{zip_name} is not a readable zip: {error}")

    sums_path = release / package.SUMS_NAME
    if not sums_path.is_file():
        return problems + [f"{package.SUMS_NAME} is missing"]
    listed = {}
    for number, line in enumerate(sums_path.read_text(encoding="ascii", errors="replace").splitlines(), 1):
        digest, _, name = line.partition("  ")
        if not name or len(digest) != 64:
            problems.append(f"{package.SUMS_NAME}: line {number} is not a checksum line: {line!r}")
            continue
        if name in listed:
            problems.append(f"{package.SUMS_NAME} lists {name} twice")
        listed[name] = digest.lower()
    for name in names:
        path = release / name
        if name not in listed:
            problems.append(f"{package.SUMS_NAME} does not list {name}")
        elif not path.is_file():
            problems.append(f"{name} is missing")
        elif package.sha256(path.read_bytes()) != listed[name]:
            problems.append(f"{name}: its checksum is not the one in {package.SUMS_NAME}")
    for name in sorted(set(listed) - set(names)):
        problems.append(f"{package.SUMS_NAME} lists {name}, which is no file of the release")
    return problems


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
    args = parser.parse_args()
    texts = {package.GUIDE_NAME: package.guide_bytes(args.guide, args.version),
             package.CHANGELOG_NAME: package.changelog_bytes(args.changelog)}
    problems = check(args.release, args.exe.read_bytes(), texts,
                     package.zip_name(args.version, args.snapshot))
    for problem in problems:
        print(f"DIFFERS: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
