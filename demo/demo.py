"""Shows the launcher's whole job under Wine on a demo installation; run it through demo/demo.sh.

The launcher runs through the UI driver of the end-to-end tests, which answers every message box
with OK, so the run needs no one at the keyboard. What the inputs lead one to expect comes from the
launcher's own rules: build/native/core_decisions (demo/core_decisions.cpp, built from core/)
reads the demo's dump and configuration as the launcher does, and the boxes' texts are the ones the
tests expect (shared/launcher_texts.py). Exit code 0 when the run went as expected, 1 when it did
not, 2 for bad arguments.
"""
import argparse
import dataclasses
import difflib
import subprocess
import sys

from demo import scenarios
from shared import ROOT, harness, wine
from shared import launcher_texts as texts

ICONS = {harness.MB_ICONERROR: "error icon", harness.MB_ICONWARNING: "warning icon"}
# How long the final start of the game may take to show up in the stand-in's log.
GAME_EXIT_TIMEOUT = 15
# The dump's lines must fit the memo's width unwrapped, as core_decisions takes them.
LONGEST_INPUT = 12
CORE_DECISIONS = ROOT / "build" / "native" / "core_decisions"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="demo/demo.sh",
        description="Run the Halvern Launcher under Wine on a demo installation with a stand-in "
                    "game and show what it does.")
    parser.add_argument("--scenario", choices=list(scenarios.PRESETS), default="warning",
                        help="preset installation (default: warning)")
    parser.add_argument("--version", help="version text the game reports, e.g. 1.20 (the launcher "
                                          "reads 4 characters)")
    parser.add_argument("--hunkmegs", help='value of com_hunkmegs the game reports, e.g. 32, or '
                                           'a non-number such as "3 2"')
    parser.add_argument("--x64", action="store_true",
                        help="run the x86_64 build instead of the 32-bit release executable")
    parser.add_argument("--keep", action="store_true",
                        help="keep the demo folder (with the driver's report and the game's log)")
    parser.add_argument("--check-arguments", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    for name in ("version", "hunkmegs"):
        value = getattr(args, name)
        if value is not None and not (value.isprintable() and '"' not in value and encodable(value)
                                      and len(value) <= LONGEST_INPUT):
            parser.error(f"--{name} must be printable Windows-1252 text without double quotes, "
                         f"at most {LONGEST_INPUT} characters")
    return args


def encodable(value):
    try:
        value.encode("cp1252")
    except UnicodeEncodeError:
        return False
    return True


@dataclasses.dataclass
class Decisions:
    """What core/ makes of the dump and the configuration (see demo/core_decisions.cpp)."""
    version: bytes
    version_passes: bool
    minimum: bytes
    minimum_hunkmegs: int
    value: bytes        # the setting's value text; the demo's dump always holds the setting
    number: int         # None when the value text is not a whole number
    merged: bytes       # the configuration with the setting raised


def core_decisions(game):
    completed = subprocess.run([str(CORE_DECISIONS), str(game.dump_fixture), str(game.path(*scenarios.CONFIG_PATH))],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               check=True, text=True)
    items = dict(line.split(" ", 1) for line in completed.stdout.splitlines())
    number = items.get("number")
    return Decisions(version=bytes.fromhex(items["version"]), version_passes=items["version_passes"] == "1",
                     minimum=bytes.fromhex(items["minimum"]), minimum_hunkmegs=int(items["minimum_hunkmegs"]),
                     value=bytes.fromhex(items["value"]), number=None if number is None else int(number),
                     merged=bytes.fromhex(items["merged"]))


def expected_outcome(scenario, decisions):
    """What the launcher should do with these inputs: the name of the matching preset."""
    if not scenario.installed:
        return "no-install"
    if not decisions.version_passes:
        return "old-version"
    if decisions.number is None:
        return "broken-value"
    return "warning" if decisions.number < decisions.minimum_hunkmegs else "ok"


def expected_boxes(outcome, decisions):
    """(caption, text) of each box in order."""
    if outcome == "no-install":
        return [(texts.ERROR_CAPTION, texts.INSTALLATION_NOT_FOUND)]
    if outcome == "old-version":
        return [(texts.ERROR_CAPTION, texts.version_message(decisions.version))]
    if outcome == "warning":
        return [(texts.WARNING_CAPTION, texts.warning_message(str(decisions.number).encode()))]
    if outcome == "broken-value":
        return [(texts.ERROR_BOX_CAPTION, texts.conversion_error(decisions.value))]
    return []


def expected_game_arguments(outcome):
    if outcome == "no-install":
        return []
    if outcome in ("old-version", "broken-value"):
        return [harness.PROBE_ARGUMENTS]
    return [harness.PROBE_ARGUMENTS, harness.FINAL_ARGUMENTS]


def expected_config(outcome, before, decisions):
    return decisions.merged if outcome == "warning" else before


def text(data):
    return data.decode("cp1252", errors="replace")


def show_config_change(before, after):
    old = text(before).splitlines()
    new = text(after).splitlines()
    if before == after:
        print("Halvern\\efconfig.cfg after: unchanged")
        return
    print("Halvern\\efconfig.cfg after (diff):")
    diff = list(difflib.unified_diff(old, new, lineterm="", n=0))[2:]
    for line in diff:
        print("  " + line)
    removed = sum(1 for line in diff if line.startswith("-"))
    print(f"  (the other {len(old) - removed} lines are kept as they were)")


def run(args):
    given = {"version": args.version, "hunkmegs": args.hunkmegs}
    scenario = dataclasses.replace(scenarios.PRESETS[args.scenario],
                                   **{name: value for name, value in given.items() if value is not None})

    harness.select_launcher("win64" if args.x64 else "win32")
    print("Preparing the Wine prefix (the first time takes a minute or two) ...", flush=True)
    with wine.stopped_at_end():
        wine.prepare()
        game = scenarios.make_game_folder(scenario)
        try:
            return demonstrate(game, scenario, core_decisions(game), args)
        finally:
            if args.keep:
                print(f"\nKept {game.tmp}: game/ is the installation, aux/ holds the driver's report "
                      f"and the stand-in's log.")
            else:
                game.cleanup()


def demonstrate(game, scenario, decisions, args):
    outcome = expected_outcome(scenario, decisions)
    config_path = game.path(*scenarios.CONFIG_PATH)
    before = config_path.read_bytes()
    files_before = set(game.files())
    show_inputs(game, scenario, outcome, decisions, args, before)
    print("Running the launcher under Wine; message boxes are answered with OK ...", flush=True)

    report = harness.run_launcher(game, close_window=True)
    try:
        runs = game.wait_for_game_exit(runs=len(expected_game_arguments(outcome)),
                                       timeout=GAME_EXIT_TIMEOUT)
    except TimeoutError:
        runs = game.game_runs()
    after = config_path.read_bytes()

    print()
    show_boxes(report)
    show_error_window(report)
    show_game_starts(runs)
    show_config_change(before, after)
    new_files = sorted(name.replace("/", "\\") for name in set(game.files()) - files_before)
    print("New in the demo installation: " + (", ".join(new_files) or "nothing"))
    print(f"Launcher exit code: {report.exit_code}" +
          (" (ended by the driver at its time limit)" if report.timed_out else ""))

    problems = check(report, runs, game, scenario, outcome, decisions, before, after)
    print()
    if problems:
        print(f'NOT as expected for "{outcome}":')
        for problem in problems:
            print("  - " + problem)
        return 1
    print(f'As expected for "{outcome}".')
    return 0


def show_inputs(game, scenario, outcome, decisions, args, config):
    print()
    heading = f'Scenario "{args.scenario}"'
    if outcome != args.scenario:
        heading += f', with these values: expecting "{outcome}"'
    print(heading)
    print(f"  demo installation: {game.root}")
    layout = ("BaseEF\\, Halvern\\, stvoy.exe (stand-in game)" if scenario.installed
              else "Halvern\\ only (no BaseEF\\, no stvoy.exe)")
    build = "x86_64 build" if args.x64 else "32-bit release build"
    print(f"    {layout}, HalvernLauncher.exe ({build})")
    if scenario.installed:
        first_line = text(scenarios.dump_bytes(scenario).split(b"\r\n")[0])
        print(f'  the game will report: first line "{first_line}", com_hunkmegs "{scenario.hunkmegs}"')
        show_rules(decisions)
    print("Halvern\\efconfig.cfg before:")
    for line in text(config).splitlines():
        print("  | " + line)


def show_rules(decisions):
    """The launcher's rules applied to the dump: what it will read and decide."""
    version = f'version "{text(decisions.version)}" ' + (
        "passes" if decisions.version_passes else "is refused") + f' (at least "{text(decisions.minimum)}")'
    if not decisions.version_passes:
        print(f"  the launcher's rules (core/): {version}")
        return
    if decisions.number is None:
        value = f'value "{text(decisions.value)}" is not a whole number'
    else:
        value = f'value "{text(decisions.value)}" is {decisions.number}' + (
            f", below {decisions.minimum_hunkmegs}: raised" if decisions.number < decisions.minimum_hunkmegs
            else f", at least {decisions.minimum_hunkmegs}: kept")
    print(f"  the launcher's rules (core/): {version}; {value}")


def show_boxes(report):
    for dialog in report.dialogs:
        call = next((c for c in report.calls if (c.caption, c.text) == (dialog.caption, dialog.text)), None)
        icon = ICONS.get(call.type & 0xF0, f"type {call.type:#x}") if call else "not seen as a call"
        print(f'Message box "{text(dialog.caption)}" ({icon}, buttons: {", ".join(dialog.buttons)}):')
        print(f"  {text(dialog.text)}")
    shown = {(dialog.caption, dialog.text) for dialog in report.dialogs}
    for call in report.calls:
        if (call.caption, call.text) not in shown:
            print(f'MessageBoxA called, but no box appeared: "{text(call.caption or b"")}": '
                  f'{text(call.text or b"")}')
    if not report.calls and not report.dialogs:
        print("Message boxes: none")


def show_error_window(report):
    if not report.form:
        print('Error window "HV Launcher": not shown')
        return
    print('Error window "HV Launcher": shown (closed by the driver), its memo holds:')
    for line in text(report.memo_text or b"").splitlines():
        print("  | " + line)


def show_game_starts(runs):
    if not runs:
        print("Game starts: none")
        return
    print(f"Game starts ({len(runs)}), working folder {runs[0].cwd}:")
    for index, run in enumerate(runs):
        kind = {0: "probe", 1: "final"}.get(index, "extra")
        folder = "" if run.cwd == runs[0].cwd else f"   [in {run.cwd}]"
        print(f"  {kind}: {text(run.cmdline)}{folder}")


def check(report, runs, game, scenario, outcome, decisions, before, after):
    problems = []
    if report.timed_out or report.exit_code != 0:
        problems.append(f"launcher exit code {report.exit_code}, timed out: {report.timed_out}")
    wanted = expected_boxes(outcome, decisions)
    seen = [(d.caption, d.text) for d in report.dialogs]
    called = [(c.caption, c.text) for c in report.calls]
    if seen != wanted or called != wanted:
        problems.append(f"message boxes {seen}, expected {wanted}")
    if (report.form is not None) != (outcome == "broken-value"):
        problems.append("the error window was " + ("shown" if report.form else "not shown"))
    elif report.form and report.memo_text != scenarios.dump_bytes(scenario):
        problems.append(f"the error window's memo holds {report.memo_text!r}, not the dump")
    arguments = [run.arguments for run in runs]
    if arguments != expected_game_arguments(outcome):
        problems.append(f"game arguments {arguments}, expected {expected_game_arguments(outcome)}")
    folder = wine.windows_path(game.root).lower()
    for run in runs:
        if run.cwd.rstrip("\\").lower() != folder or run.program.lower() != b"halvern\\stvoy.exe":
            problems.append(f"game started as {run.program!r} in {run.cwd}")
    if after != expected_config(outcome, before, decisions):
        problems.append(f"efconfig.cfg is now {after!r}")
    return problems


def main(argv):
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(errors="backslashreplace")
    args = parse_arguments(argv)
    if args.check_arguments:
        return 0
    try:
        return run(args)
    except (harness.DriverError, OSError, RuntimeError, subprocess.SubprocessError) as error:
        print(f"\nThe demo could not run: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
