#!/usr/bin/env python3
"""Prints the mirror that this machine's apt sources name for a Debian release, as
"URI SIGNED-BY-KEYRING" (the keyring empty when the entry names none), so that a source for that
release's backports can be built from it without naming any host of our own:

  debian_mirror.py SUITE [SOURCE FILE...]

Without files it reads /etc/apt/sources.list and /etc/apt/sources.list.d/*.list and *.sources,
one-line and deb822 forms alike. Only binary ("deb") entries of the suite itself with the main
component count. Exits 1 with a message when none is found.
"""
import pathlib
import sys

APT = pathlib.Path("/etc/apt")


def one_line_entries(text):
    """(types, uris, suites, components, signed_by) of each line of a sources.list."""
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        kind, rest = words[0], words[1:]
        options = {}
        if rest and rest[0].startswith("["):
            option_words = []
            while rest:
                word = rest.pop(0)
                option_words.append(word.strip("[]"))
                if word.endswith("]"):
                    break
            options = dict(w.split("=", 1) for w in option_words if "=" in w)
        if len(rest) < 2:
            continue
        yield [kind], [rest[0]], [rest[1]], rest[2:], options.get("signed-by", "")


def deb822_entries(text):
    """The same of each stanza of a .sources file."""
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
    for fields in stanzas:
        if fields.get("enabled", "yes").lower() == "no":
            continue
        signed_by = fields.get("signed-by", "")
        if "\n" in signed_by or "BEGIN PGP" in signed_by:
            signed_by = ""  # a key written into the stanza: the archive keyring serves instead
        yield (fields.get("types", "").split(), fields.get("uris", "").split(),
               fields.get("suites", "").split(), fields.get("components", "").split(), signed_by)


def mirror(suite, files):
    for path in files:
        text = path.read_text(encoding="utf-8", errors="replace")
        entries = deb822_entries(text) if path.suffix == ".sources" else one_line_entries(text)
        for types, uris, suites, components, signed_by in entries:
            if "deb" in types and suite in suites and "main" in components and uris:
                return uris[0].rstrip("/"), signed_by.split()[0] if signed_by.split() else ""
    return None


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    suite = sys.argv[1]
    files = [pathlib.Path(name) for name in sys.argv[2:]]
    if not files:
        files = [p for p in [APT / "sources.list"] if p.is_file()]
        files += sorted((APT / "sources.list.d").glob("*.list"))
        files += sorted((APT / "sources.list.d").glob("*.sources"))
    found = mirror(suite, files)
    if not found:
        print(f"debian_mirror.py: no apt source of this machine names a mirror for {suite} main "
              f"(read: {', '.join(map(str, files)) or 'no source file'})", file=sys.stderr)
        return 1
    print(*found)
    return 0


if __name__ == "__main__":
    sys.exit(main())
