"""docs/maintainer-keys and docs/builder-keys, the SSH keys whose signatures count on release tags and
on builders' attestations, in ssh-keygen's allowed-signers form. ssh-keygen reads them to verify;
this is the one reader of ours, for what the tools decide before asking it.

An entry is any line but a blank one or a comment ("#" as its first character that is not a blank),
as ssh-keygen reads the file: an indented key counts, so it can never switch a check off.
"""
import pathlib
import re


def entries(keys: pathlib.Path) -> list:
    return [line.strip() for line in keys.read_text(encoding="utf-8").splitlines()
            if line.strip() and not line.lstrip().startswith("#")]


def lists_a_key(keys: pathlib.Path) -> bool:
    return bool(entries(keys))


def namespaces(keys: pathlib.Path, principal: str):
    """The namespaces="..." option of the principal's line, or None when it has none."""
    for line in entries(keys):
        principals, _, rest = line.partition(" ")
        found = re.match(r'(?:\S+,)?namespaces="([^"]*)"', rest)
        if principal in principals.split(",") and found:
            return found.group(1)
    return None
