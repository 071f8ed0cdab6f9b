"""What the tools of this repository share, below every room that uses it: the Wine runtime that
runs the project's Windows programs (wine), the launcher run in a game folder through the UI driver
(harness) and the launcher's texts (launcher_texts); the release format (release_format, with the
signer list, the key lists and the toolchain record) and the build of a commit (source_build); the
reading of input that may be anything (hostile_files).

The rooms (scripts/, demo/, release/, verify/, bench/, tests/) import from here, never from
tests/, and nothing here imports a room. Rooms do not import each other, but for one: release/
runs verify/'s checks on what it is about to publish, so that it never publishes what they refuse. Every program runs from the repository's
root as a module (python3 -m verify.verify_release, say), so the root is the one import root.
"""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
