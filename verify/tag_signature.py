"""The maintainer's signature on a release tag (verify_release.py and release/publish.py check it):

  python3 -m verify.tag_signature --maintainers docs/maintainer-keys --tag TAG --commit COMMIT

Only the ref refs/tags/TAG is read, by its full name: a ref elsewhere with the same short name
(refs/TAG, refs/heads/TAG) takes no part, as it would in `git verify-tag TAG`. The object it holds
must be a tag object that names COMMIT and TAG, signed with an SSH signature (what git writes with
gpg.format=ssh), and that signature must verify with ssh-keygen, in git's namespace, by a key listed
in the maintainers' file. No OpenPGP keyring is consulted and no gpg is started: a tag signed in any
other way is refused. Prints ssh-keygen's "Good ..." line; exits 1 naming why the tag is refused.
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile

from verify.attestations import ssh_keygen
from shared.hostile_files import Refused, escaped

NAMESPACE = "git"
TAG_OBJECT_MOST = 64 * 1024  # a signed tag object is about 1 KB
SSH_BEGIN, SSH_END = b"-----BEGIN SSH SIGNATURE-----", b"-----END SSH SIGNATURE-----"
OPENPGP_BEGINS = (b"-----BEGIN PGP SIGNATURE-----", b"-----BEGIN PGP MESSAGE-----", b"-----BEGIN SIGNED MESSAGE-----")


def git(*args) -> bytes:
    result = subprocess.run(["git", *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        raise Refused(f"git {' '.join(args)} failed")
    return result.stdout


def tag_object(tag: str) -> bytes:
    """The object refs/tags/TAG holds, found by that full name only."""
    try:
        oid = git("show-ref", "--verify", "--hash", f"refs/tags/{tag}").decode("ascii").strip()
    except Refused:
        raise Refused(f"this repository has no ref refs/tags/{tag}") from None
    kind = git("cat-file", "-t", oid).strip()
    if kind != b"tag":
        raise Refused(f"refs/tags/{tag} holds a {escaped(kind)}, not a tag object: "
                      "a lightweight tag carries no signature")
    size = int(git("cat-file", "-s", oid))
    if size > TAG_OBJECT_MOST:
        raise Refused(f"the tag object of refs/tags/{tag} has {size} bytes, more than the {TAG_OBJECT_MOST} allowed")
    return git("cat-file", "tag", oid)


def signed_parts(data: bytes, tag: str, commit: str):
    """(payload, SSH signature) of a tag object that names commit and tag; Refused otherwise.
    The signature is the last armoured block, as git takes it, and must close the object."""
    header, _, _ = data.partition(b"\n\n")
    fields = [line.partition(b" ") for line in header.split(b"\n")]
    names = [name for name, _, _ in fields]
    if names != [b"object", b"type", b"tag", b"tagger"]:
        raise Refused(f"the tag object of refs/tags/{tag} has the header lines {escaped(b' '.join(names))}, "
                      "not object, type, tag and tagger")
    values = {name: value for name, _, value in fields}
    if values[b"object"] != commit.encode() or values[b"type"] != b"commit":
        raise Refused(f"the tag object of refs/tags/{tag} names the {escaped(values[b'type'])} "
                      f"{escaped(values[b'object'])}, not the commit {commit}")
    if values[b"tag"] != tag.encode():
        raise Refused(f"the tag object of refs/tags/{tag} calls itself {escaped(values[b'tag'])}")
    lines = data.split(b"\n")
    begins = [i for i, line in enumerate(lines) if line.startswith(b"-----BEGIN ")]
    if not begins:
        raise Refused(f"the tag {tag} is not signed")
    last = lines[begins[-1]]
    if last.startswith(OPENPGP_BEGINS):
        raise Refused(f"the tag {tag} carries an OpenPGP signature; only SSH signatures by keys listed in the "
                      "maintainers' file count, and no OpenPGP keyring is consulted")
    if last != SSH_BEGIN:
        raise Refused(f"the tag {tag} carries a signature of another kind ({escaped(last)}), not an SSH signature")
    start = len(b"\n".join(lines[:begins[-1]])) + 1
    signature = data[start:]
    if not signature.endswith(SSH_END + b"\n"):
        raise Refused(f"the SSH signature of the tag {tag} is not the end of its tag object")
    return data[:start], signature


def verify(payload: bytes, signature: bytes, maintainers: pathlib.Path, tag: str) -> str:
    """ssh-keygen's "Good" line when a listed maintainer's key verifies; Refused otherwise."""
    with tempfile.TemporaryDirectory(prefix="hv-tag-") as scratch:
        signature_file = pathlib.Path(scratch) / "tag.sig"
        signature_file.write_bytes(signature)
        found, said = ssh_keygen("find-principals", "-s", signature_file, "-f", maintainers, message=b"")
        principals = said.split() if found else []
        if not principals:
            raise Refused(f"the tag {tag} is signed by a key not listed in {maintainers.name} "
                          "(or its SSH signature cannot be read)")
        for principal in principals:
            good, said = ssh_keygen("verify", "-f", maintainers, "-I", principal, "-n", NAMESPACE,
                                    "-s", signature_file, message=payload)
            if good:
                return escaped(said.strip(), 200)
    raise Refused(f"the SSH signature of the tag {tag} by {escaped(principals[0])}, listed in {maintainers.name}, "
                  f"does not verify in namespace \"{NAMESPACE}\" (the tag object changed after signing, or the "
                  "key is listed for other namespaces)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--maintainers", type=pathlib.Path, required=True, help="docs/maintainer-keys")
    parser.add_argument("--tag", required=True)
    parser.add_argument("--commit", required=True)
    args = parser.parse_args()
    try:
        payload, signature = signed_parts(tag_object(args.tag), args.tag, args.commit)
        good = verify(payload, signature, args.maintainers.resolve(), args.tag)
    except Refused as refusal:
        print(refusal, file=sys.stderr)
        return 1
    print(f"tag {args.tag}: {good}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
