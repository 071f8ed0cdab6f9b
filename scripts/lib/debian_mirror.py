#!/usr/bin/env python3
"""Prints the mirror that this machine's apt sources name for a Debian release, as
"URI SIGNED-BY-KEYRING" (the keyring empty when the entry names none), so that a source for that
release's backports can be built from it without naming any host of our own:

  debian_mirror.py SUITE

apt itself lists the entries (apt-get indextargets, so APT_CONFIG applies): the first binary
("deb") entry of the suite itself with the main component counts, one-line and deb822 forms alike.
apt does not tell the keyring an entry names, so that alone is read from the entry's own place in
its source file. Exits 1 with a message when no entry is found.
"""
import pathlib
import subprocess
import sys

FIELDS = ("TARGET_OF", "RELEASE", "COMPONENT", "REPO_URI", "SOURCESENTRY")


def first_entry(suite):
    """(URI, "file:number" of its source entry) of the first deb entry of the suite's main
    component, or None."""
    listed = subprocess.run(["apt-get", "indextargets", "--no-release-info",
                             "--format", "\t".join(f"$({field})" for field in FIELDS)],
                            capture_output=True, text=True, check=True).stdout
    for line in listed.splitlines():
        target_of, release, component, uri, entry = (line.split("\t") + [""] * len(FIELDS))[:len(FIELDS)]
        if (target_of, release, component) == ("deb", suite, "main") and uri:
            return uri.rstrip("/"), entry
    return None


def one_line_signed_by(line):
    """The signed-by option of a sources.list line ("deb [options] uri suite components")."""
    words = line.split("#", 1)[0].split()[1:]
    options = {}
    if words and words[0].startswith("["):
        option_words = []
        while words:
            word = words.pop(0)
            option_words.append(word.strip("[]"))
            if word.endswith("]"):
                break
        options = dict(w.split("=", 1) for w in option_words if "=" in w)
    return options.get("signed-by", "")


def deb822_stanzas(text):
    """The fields of each stanza of a .sources file, numbered as apt numbers them (from 1)."""
    stanzas, fields, key = [], {}, None
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if fields:
                stanzas.append(fields)
            fields, key = {}, None
        elif line[0] in " \t" and key:
            fields[key] += "\n" + line.strip()
        elif ":" in line:
            key, value = line.split(":", 1)
            key = key.strip().lower()
            fields[key] = value.strip()
    return stanzas


def keyring(entry):
    """The keyring file that the source entry ("file:number") names; empty when it names none or
    has the key written into it, where the archive keyring serves instead."""
    path, _, number = entry.rpartition(":")
    text = pathlib.Path(path).read_text(encoding="utf-8", errors="replace")
    if path.endswith(".sources"):
        signed_by = deb822_stanzas(text)[int(number) - 1].get("signed-by", "")
        if "\n" in signed_by or "BEGIN PGP" in signed_by:
            return ""
    else:
        signed_by = one_line_signed_by(text.splitlines()[int(number) - 1])
    return signed_by.split()[0] if signed_by.split() else ""


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    suite = sys.argv[1]
    found = first_entry(suite)
    if not found:
        print(f"debian_mirror.py: no apt source of this machine names a mirror for {suite} main "
              f"(apt-get indextargets lists none)", file=sys.stderr)
        return 1
    uri, entry = found
    print(uri, keyring(entry))
    return 0


if __name__ == "__main__":
    sys.exit(main())
