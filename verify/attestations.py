"""Builders' attestations of a release (verify_release.py reports them through collect and report):

  python3 -m verify.attestations --sums FILE --version VERSION --builders docs/builder-keys \
      [--min-builders N] ROOT...

An attestation is what verify/attest.sh writes: ROOT/<version>/<folder>/SHA256SUMS, a copy of the
SHA256SUMS of the release a builder rebuilt and found equal, and SHA256SUMS.sig, the builder's SSH
signature over it (namespace halvern-release). Each one found is reported: a listed builder whose
signed SHA256SUMS is FILE agrees; a listed builder who signed another one disagrees; a listed key
whose signature does not verify is named; a good signature by a listed key whose line restricts it
to another namespace (or period) is named so and not counted; a key not listed in the builders'
list is named and not counted. Exits 1 when a listed builder disagrees or signed badly, or when
fewer than N listed builders agree; 2 when an attestation folder is refused as input.
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

from shared import key_lists
from shared.hostile_files import Refused, escaped, read_regular

FOLDER_NAME = "attestations"
NAMESPACE = "halvern-release"
STATEMENT_NAME, SIGNATURE_NAME = "SHA256SUMS", "SHA256SUMS.sig"
STATEMENT_LIMIT, SIGNATURE_LIMIT = 4 * 1024, 16 * 1024
BUILDER_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,63}")
MOST_BUILDERS = 64
GOOD_SIGNATURE_KEY = re.compile(r"^Good \"[^\"]*\" signature with \S+ key (SHA256:[A-Za-z0-9+/]{43})$", re.M)


def entries_of(folder: pathlib.Path, most: int, too_many: str):
    """{name: entry} of a folder, refused by TOO_MANY past MOST entries, and by name when the
    checking user cannot list it (os.scandir raises OSError, PermissionError among them)."""
    found = {}
    try:
        with os.scandir(folder) as listing:
            for entry in listing:
                if len(found) == most:
                    raise Refused(too_many)
                entry.is_dir(follow_symlinks=False)  # its kind, read while the folder is open: this may fail too
                found[entry.name] = entry
    except OSError as error:
        raise Refused(f"{escaped(folder.name)} cannot be listed ({escaped(error.strerror or str(error))})") from None
    return found


def real_folders(folder: pathlib.Path, most: int):
    """The entries of a folder that must hold only folders, by name, refused otherwise."""
    found = {}
    for name, entry in entries_of(folder, most, f"{escaped(folder.name)} holds more than {most} entries").items():
        if not entry.is_dir(follow_symlinks=False):
            raise Refused(f"{escaped(folder.name)}/{escaped(name)} is no folder of attestations")
        found[name] = pathlib.Path(entry.path)
    return found


def collect(root: pathlib.Path, version: str, only_this_version=False):
    """(folder name, statement, signature) of each attestation of version under root. With
    only_this_version, another entry of root is refused (a release folder publishes its own)."""
    if root.is_symlink() or not root.is_dir():
        raise Refused(f"{escaped(root.name)} is not a folder")
    versions = real_folders(root, MOST_BUILDERS)
    if only_this_version:
        for name in versions:
            if name != version:
                raise Refused(f"{FOLDER_NAME}/{escaped(name)} is no folder the release publishes")
    if version not in versions:
        return []
    found = []
    for name, folder in sorted(real_folders(versions[version], MOST_BUILDERS).items()):
        if not BUILDER_NAME.fullmatch(name):
            raise Refused(f"{escaped(name)} is no builder's folder name")
        held = entries_of(folder, MOST_BUILDERS, f"the attestation {name} holds too many entries")
        extra = sorted(entry for entry in held if entry not in (STATEMENT_NAME, SIGNATURE_NAME))
        if extra:
            raise Refused(f"the attestation {name} holds {escaped(extra[0])}, which no attestation holds")
        found.append((name, read_regular(folder / STATEMENT_NAME, STATEMENT_LIMIT),
                      read_regular(folder / SIGNATURE_NAME, SIGNATURE_LIMIT)))
    return found


def ssh_keygen(*args, message: bytes):
    """(whether it succeeded, what it printed on stdout): its warnings on stderr never pass for a
    principal or a result."""
    result = subprocess.run(["ssh-keygen", "-Y", *map(str, args)], input=message,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return result.returncode == 0, result.stdout.decode("ascii", "replace")


def signing_key_fingerprint(said: str):
    """The SHA-256 fingerprint of the key that made a good signature, as ssh-keygen -Y check-novalidate
    prints it ("Good ... signature with ED25519 key SHA256:..."); None when it names none."""
    found = GOOD_SIGNATURE_KEY.search(said)
    return found.group(1) if found else None


def judge(statement: bytes, signature: bytes, published: bytes, builders: pathlib.Path, scratch: pathlib.Path):
    """(verdict, builder or key): verdict one of agrees, disagrees, bad signature, unlisted."""
    signature_file = scratch / SIGNATURE_NAME
    signature_file.write_bytes(signature)
    found, principals = ssh_keygen("find-principals", "-s", signature_file, "-f", builders, message=b"")
    if found and principals.strip():
        builder = principals.splitlines()[0].split(",")[0]
        good, _ = ssh_keygen("verify", "-f", builders, "-I", builder, "-n", NAMESPACE, "-s", signature_file,
                             message=statement)
        if good:
            return ("agrees" if statement == published else "disagrees"), builder
        # A signature that is good in itself, but not through the builder's listed line: that line's
        # options (another namespace, a validity period) refuse it; nothing was changed after signing.
        intact, _ = ssh_keygen("check-novalidate", "-n", NAMESPACE, "-s", signature_file, message=statement)
        return ("refused by its listed line" if intact else "bad signature"), builder
    good, said = ssh_keygen("check-novalidate", "-n", NAMESPACE, "-s", signature_file, message=statement)
    key = signing_key_fingerprint(said) if good else None
    return ("unlisted" if key else "bad signature"), key


def listed_restriction(builders: pathlib.Path, builder: str) -> str:
    """What a builder's listed line restricts its key to, as the line says it."""
    namespaces = key_lists.namespaces(builders, builder)
    if namespaces is not None:
        return f'restricted to namespaces="{escaped(namespaces)}", not {NAMESPACE}'
    return f"limited by the options of its line (valid-after or valid-before, say) for {NAMESPACE}"


def report(attestations, published: bytes, builders: pathlib.Path, min_builders: int, builders_name: str):
    """The lines to print and whether the release passes."""
    lines, agreeing, passes = [], set(), True
    with tempfile.TemporaryDirectory(prefix="hv-attest-") as scratch:
        for where, folder, statement, signature in attestations:
            verdict, who = judge(statement, signature, published, builders, pathlib.Path(scratch))
            place = f"({where}/{folder})"
            if verdict == "agrees":
                agreeing.add(who)
                lines.append(f"  {who}: agrees: signed this SHA256SUMS {place}")
            elif verdict == "disagrees":
                passes = False
                lines.append(f"  {who}: DISAGREES: signed another SHA256SUMS for this version {place}")
            elif who and verdict == "unlisted":
                lines.append(f"  key {who} is not listed in {builders_name}: not counted {place}")
            elif verdict == "refused by its listed line":
                lines.append(f"  {who}: NOT COUNTED: the signature over this SHA256SUMS is good, but {who}'s key is "
                             f"{listed_restriction(builders, who)} in {builders_name} {place}")
            elif who:
                passes = False
                lines.append(f"  {who}: BAD SIGNATURE: the signature by this listed builder does not verify"
                             f" over its SHA256SUMS (changed after signing?) {place}")
            else:
                lines.append(f"  a signature that does not verify, by no listed key: not counted {place}")
    names = ", ".join(sorted(agreeing)) or "none"
    lines.append(f"  listed builders that agree: {len(agreeing)} ({names})")
    if len(agreeing) < min_builders:
        passes = False
        lines.append(f"  FEWER THAN {min_builders}: --min-builders {min_builders} asks for {min_builders} agreeing"
                     " listed builders")
    return lines, passes


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sums", type=pathlib.Path, required=True, help="the published SHA256SUMS")
    parser.add_argument("--version", required=True)
    parser.add_argument("--builders", type=pathlib.Path, required=True, help="the listed builders' keys")
    parser.add_argument("--min-builders", type=int, default=0)
    parser.add_argument("roots", type=pathlib.Path, nargs="*", help="folders holding <version>/<builder>/")
    args = parser.parse_args()
    attestations = []
    try:
        published = read_regular(args.sums, STATEMENT_LIMIT)
        for root in args.roots:
            if root.exists() or root.is_symlink():
                attestations += [(root / args.version, *found) for found in collect(root, args.version)]
    except Refused as refusal:
        print(f"refused: attestations: {refusal}", file=sys.stderr)
        return 2
    except OSError as error:  # a folder on the way that the checking user cannot look into
        print(f"refused: attestations: {escaped(str(error.filename or ''))} cannot be read "
              f"({escaped(error.strerror or str(error))})", file=sys.stderr)
        return 2
    print(f"attestations of {args.version}: {len(attestations)} found")
    lines, passes = report(attestations, published, args.builders, args.min_builders, args.builders.name)
    print("\n".join(lines))
    return 0 if passes else 1


if __name__ == "__main__":
    sys.exit(main())
