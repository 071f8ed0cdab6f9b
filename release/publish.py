"""The Python half of making a release (release.sh runs it from the repository's root):

  python3 -m release.publish tag --tag TAG --commit COMMIT
      When docs/maintainer-keys lists a key, the tag as verify-release.sh will check it: refs/tags/TAG
      a tag object of COMMIT with a good SSH signature by a listed maintainer. Nothing listed: no
      check.
  python3 -m release.publish unsigned
      Whether an unsigned release may be made: not when docs/signer-fingerprints.txt lists a
      certificate, since verify-release.sh refuses such a commit's unsigned release as a downgrade.
  python3 -m release.publish authorities
      Whether docs/time-stamp-authorities.pem lists an authority: with none, no stamp would count.
  python3 -m release.publish certificate CERTIFICATE.pem
      The certificate about to sign: made for code signing, valid now, listed in
      docs/signer-fingerprints.txt with its own thumbprint and name.
  python3 -m release.publish pack --unsigned EXE [--signed EXE --signature SIG --certificate PEM [--timestamp URL]]
      --source FOLDER --commit C --tag T --version V [--snapshot] --epoch SECONDS --toolchain FILE
      --out FOLDER [--shown-as FOLDER]
      With a signature, first what anyone checking the release will do: the signature verified over
      the unsigned build and attached there must give the signed executable, by the certificate
      checked before. Then BUILDINFO (shared.release_format writes it), the zip of the executable
      and the source's guide and changelog, the executable as unpacked from it, the signature and
      SHA256SUMS, into --out; prints each file's path, under --shown-as.

Exit codes: 0 done; 1 refused (a tag, certificate or signature that does not pass); 2 could not
(unreadable input). Each refusal is one line on stderr, which release.sh prints after its own words.
"""
import argparse
import io
import pathlib
import sys
import zipfile

from asn1crypto import x509
from cryptography import x509 as cx509
from cryptography.hazmat.primitives import serialization

from shared import key_lists, release_format, signer_list, toolchain
from shared.hostile_files import Refused
from verify import signature, tag_signature, time_stamp
from verify.signed_data import common_name, fingerprint

SIGNERS = pathlib.Path("docs/signer-fingerprints.txt")
MAINTAINERS = pathlib.Path("docs/maintainer-keys")
DONE, REFUSED, COULD_NOT = 0, 1, 2


def load_certificate(path: pathlib.Path) -> x509.Certificate:
    return x509.Certificate.load(cx509.load_pem_x509_certificate(path.read_bytes()).public_bytes(
        serialization.Encoding.DER))


def check_tag(args) -> int:
    if not key_lists.lists_a_key(MAINTAINERS):
        return DONE
    try:
        payload, signed = tag_signature.signed_parts(tag_signature.tag_object(args.tag), args.tag, args.commit)
        print(f"tag {args.tag}: {tag_signature.verify(payload, signed, MAINTAINERS.resolve(), args.tag)}")
    except Refused as refusal:
        print(refusal, file=sys.stderr)
        return REFUSED
    return DONE


def check_unsigned(args) -> int:
    try:
        signers = signer_list.read(SIGNERS)
    except (OSError, UnicodeDecodeError, signer_list.Malformed) as error:
        print(f"{SIGNERS} cannot be read: {error}", file=sys.stderr)
        return COULD_NOT
    if signers:
        print(f"this commit's releases are signed, this one is not: {SIGNERS} lists {len(signers)} "
              "certificate(s)", file=sys.stderr)
        return REFUSED
    return DONE


def check_authorities(args) -> int:
    try:
        listed = time_stamp.listed_authorities(signature.AUTHORITIES)
    except Refused as refusal:
        print(f"{time_stamp.AUTHORITIES_NAME} {refusal}", file=sys.stderr)
        return REFUSED
    if not listed:
        print(f"{time_stamp.AUTHORITIES_NAME} lists no time-stamping authority, so no stamp would count; list the "
              "authority's certificate there first (the file says how), or sign with --no-timestamp", file=sys.stderr)
        return REFUSED
    return DONE


def check_certificate(args) -> int:
    try:
        certificate = load_certificate(args.certificate)
    except (OSError, ValueError) as error:
        print(f"cannot be read: {error}", file=sys.stderr)
        return COULD_NOT
    try:
        signature.check_own_certificate(certificate, SIGNERS)
    except (Refused, signer_list.Malformed) as refusal:
        print(refusal, file=sys.stderr)
        return REFUSED
    except signature.UNREADABLE as error:
        print(f"cannot be read: {signature.unreadable(error)}", file=sys.stderr)
        return COULD_NOT
    return DONE


def signed_executable(args):
    """(signed executable, its signature, BUILDINFO's signer) once the signature just made passes
    the check a stranger runs; Refused otherwise."""
    signed, detached = args.signed.read_bytes(), args.signature.read_bytes()
    certificate = load_certificate(args.certificate)
    unchanged = f"{args.shown_as or args.out} is unchanged"
    try:
        attached, signer = signature.verify(release_format.SIGNATURE_NAME, detached, args.unsigned.read_bytes(),
                                            SIGNERS, say=lambda line: None)
    except Refused as refusal:
        said = f"{release_format.SIGNATURE_NAME} {refusal}"
        if args.timestamp and isinstance(refusal, time_stamp.UnlistedAuthority):
            raise Refused(f"the time stamp from {args.timestamp} is refused, {unchanged}: {said}. Use an authority "
                          f"listed in {time_stamp.AUTHORITIES_NAME}, or list this one there first (the file says how)")
        raise Refused(f"the signature just made does not verify, {unchanged}: {said}") from None
    if signer != fingerprint(certificate):
        raise Refused(f"the signature just made is not by the certificate checked before, {unchanged}")
    if attached != signed:
        raise Refused(f"the unsigned build with the detached signature attached is not the signed executable, {unchanged}")
    return signed, detached, (signer, common_name(certificate))


def pack(args) -> int:
    try:
        if args.signed:
            exe, detached, signer = signed_executable(args)
        else:
            exe, detached, signer = args.unsigned.read_bytes(), None, None
    except Refused as refusal:
        print(refusal, file=sys.stderr)
        return REFUSED
    docs = args.source / "docs"
    try:
        guide = release_format.guide_bytes(docs / release_format.GUIDE_NAME, args.version)
    except (OSError, ValueError) as error:
        print(f"the guide cannot be filled in: {error}", file=sys.stderr)
        return COULD_NOT
    packed = release_format.zip_bytes([(release_format.EXE_NAME, exe), (release_format.GUIDE_NAME, guide),
                                       (release_format.CHANGELOG_NAME,
                                        release_format.changelog_bytes(docs / release_format.CHANGELOG_NAME))],
                                      args.epoch)
    # The published executable is the one a player unpacks, so its checksum is taken from there.
    with zipfile.ZipFile(io.BytesIO(packed)) as archive:
        unpacked = archive.read(release_format.EXE_NAME)
    if unpacked != exe:
        print(f"{release_format.EXE_NAME} unpacked from the zip differs from the one packed", file=sys.stderr)
        return COULD_NOT
    buildinfo = release_format.buildinfo_bytes(
        args.commit, args.tag, args.version, args.epoch,
        toolchain.parse_record(args.toolchain.read_text(encoding="utf-8")), signer)
    published = {release_format.zip_name(args.version, args.commit if args.snapshot else None): packed,
                 release_format.EXE_NAME: unpacked}
    if detached is not None:
        published[release_format.SIGNATURE_NAME] = detached
    published[release_format.BUILDINFO_NAME] = buildinfo
    args.out.mkdir(parents=True, exist_ok=True)
    for name, data in published.items():
        (args.out / name).write_bytes(data)
    (args.out / release_format.SUMS_NAME).write_text(release_format.sums_text(published), encoding="ascii",
                                                      newline="\n")
    for name in (*published, release_format.SUMS_NAME):
        print((args.shown_as or args.out) / name)
    return DONE


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    tag = commands.add_parser("tag")
    tag.add_argument("--tag", required=True)
    tag.add_argument("--commit", required=True)
    commands.add_parser("unsigned")
    commands.add_parser("authorities")
    own = commands.add_parser("certificate")
    own.add_argument("certificate", type=pathlib.Path)
    packing = commands.add_parser("pack")
    for option in ("--unsigned", "--source", "--toolchain", "--out"):
        packing.add_argument(option, type=pathlib.Path, required=True)
    for option in ("--signed", "--signature", "--certificate", "--shown-as"):
        packing.add_argument(option, type=pathlib.Path)
    packing.add_argument("--timestamp", help="the time-stamping authority the signing asked")
    for option in ("--commit", "--tag", "--version"):
        packing.add_argument(option, required=True)
    packing.add_argument("--snapshot", action="store_true")
    packing.add_argument("--epoch", type=int, required=True, help="the zip's entry time, seconds since 1970")
    args = parser.parse_args()
    return {"tag": check_tag, "unsigned": check_unsigned, "authorities": check_authorities, "certificate": check_certificate,
            "pack": pack}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
