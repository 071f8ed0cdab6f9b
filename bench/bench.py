"""Launcher benchmark under 64-bit Wine: the launcher against the least program doing its launches.

For each dump size every program (the launcher, the least program, with --owner the least program
with an owner window, with --before an earlier build of the launcher) runs in a game folder of its
own (stand-in game as stvoy.exe, its current copy already in Halvern\\, so none has to copy it)
through the end-to-end tests' UI driver, in rotating order, after one warm-up run each. The
stand-in game logs GetTickCount64 at the start and end of both its runs, and the driver logs it
just before it creates the program, so one run splits into:
  to probe     program start -> probe run starts   (process start-up, window, checks)
  probe        the probe run itself                 (the stand-in writing the dump)
  after probe  probe run ends -> final run starts   (reading and checking the dump)
  total        program start -> final run starts    (what the player waits for)
Medians over the repetitions, and each program's difference to the least program within a round.
minimal_owner.exe is the least program plus the hidden window that owns both launches, which the
launcher must create before its probe run: the floor for any program built the launcher's way.

While the programs run, one lowest-priority busy loop keeps a processor from going idle (unless
--idle-cpus). On the virtual machines this runs on, waking an idle virtual processor takes tens of
microseconds, and a Wine program pays that on many of its calls to the Wine server, of which a
window system start makes about a thousand: the first user32 call measured 24 to 34 ms with idle
processors and 6 to 8 ms with one kept busy, and whole runs moved by a factor of two from one
minute to the next. The loop takes almost no time from the programs (nice 19) and is the same for
all of them.

Then edit_probe.exe times, for each dump, the single steps of what the launcher does with the dump
in its memo. Nothing here asserts a time: a run is only checked for having done its job (exit code
0, no message box, both game runs with the right arguments).
"""
import argparse
import contextlib
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
from bench.dumps import make_dump
from shared import harness, wine

# label: (bytes, one text line). The one-line dumps are what a damaged or foreign file can be; the
# control cannot be given such a line whole in reasonable time, and neither can the launcher before
# it read long lines a piece at a time, so --before is not timed on them.
SIZES = {"4 KB": (4 * 1024, False), "64 KB": (64 * 1024, False), "1 MB": (1024 * 1024, False),
         "64 KB one line": (64 * 1024, True), "1 MB one line": (1024 * 1024, True)}
# bench.py rewrites results.md; what follows this line in it is written by hand and kept.
NOTES_MARK = "<!-- Written by hand from here on; bench.py keeps it. -->"
PHASES = ("total", "to_probe", "probe", "after_probe")
PROGRAMS = ("launcher", "minimal", "owner", "before")  # the order of the tables' columns
PROBE_TEXTS = {"version"}  # edit_probe figures that are text, not numbers (and any ending in these)
PROBE_TEXT_SUFFIXES = ("_version", "_setting")


class BenchError(RuntimeError):
    pass


@contextlib.contextmanager
def processor_kept_awake(enabled):
    """A busy loop at the lowest priority for the duration, so that one processor never idles."""
    if not enabled:
        yield
        return
    # The loop ends by itself when this script dies without reaching the kill below.
    loop = f"import os\nos.nice(19)\nwhile os.getppid() == {os.getpid()}: pass"
    spinner = subprocess.Popen([sys.executable, "-c", loop], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        yield
    finally:
        spinner.kill()
        spinner.wait()


def game_folder(program, dump):
    """A game folder whose mod copy of the game is current, with the dump the probe run writes."""
    game = harness.GameFolder(launcher_exe=program)
    # copy2 keeps the file time, so the launcher's stamp comparison finds the copy current.
    shutil.copy2(game.path(harness.GAME_NAME), game.path("Halvern", harness.GAME_NAME))
    game.write_dump(dump)
    return game


def one_run(game, timeout):
    """Runs the program once; returns its phases in ms. Raises BenchError when it misbehaved."""
    before = len(game.game_runs())
    report = harness.run_launcher(game, timeout=timeout)
    runs = game.wait_for_game_exit(runs=before + 2, timeout=timeout)[before:]
    problems = []
    if report.timed_out or report.exit_code != 0:
        problems.append(f"exit code {report.exit_code}, timed out {report.timed_out}")
    if report.calls or report.dialogs:
        problems.append(f"message boxes {report.calls}")
    if len(runs) != 2 or runs[0].arguments != harness.PROBE_ARGUMENTS or \
            runs[1].arguments != harness.FINAL_ARGUMENTS or runs[0].dump in ("-", "") or \
            runs[0].dump.startswith("error:"):
        problems.append(f"game runs {runs}")
    if problems:
        raise BenchError(f"{game.launcher_path}: " + "; ".join(problems))
    probe, final = runs
    return {
        "total": final.start - report.launch_tick,
        "to_probe": probe.start - report.launch_tick,
        "probe": probe.end - probe.start,
        "after_probe": final.start - probe.end,
    }


def steady_run(game, timeout, notes):
    """one_run, tried once more when Wine itself failed to start the program (CreateProcess or the
    driver failing, as happens while another user of the prefix restarts its server)."""
    try:
        return one_run(game, timeout)
    except harness.DriverError as error:
        notes.append(f"retried once after: {str(error)[:160]}")
        return one_run(game, timeout)


def is_text(key):
    return key in PROBE_TEXTS or key.endswith(PROBE_TEXT_SUFFIXES)


def edit_probe(probe_exe, dump, reps, timeout, pieces=False):
    """Median of each edit_probe figure over `reps` runs (text figures from the last run). pieces:
    only the launcher's way with several piece sizes, for a dump with a long text line."""
    with tempfile.TemporaryDirectory(prefix="hv-bench-", dir="/tmp") as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "dump.txt").write_bytes(dump)
        samples = []
        for _ in range(reps):
            report = tmp / "probe.txt"
            code = wine.run_windows(probe_exe, [wine.windows_path(tmp / "dump.txt"),
                                                   wine.windows_path(report), *(["pieces"] if pieces else [])],
                                       timeout=timeout * 10)
            if code != 0 or not report.exists():
                said = report.read_text(encoding="ascii", errors="replace").strip() if report.exists() else ""
                raise BenchError(f"edit_probe exit code {code} {said}".strip())
            pairs = (line.split("=", 1) for line in report.read_text(encoding="ascii").splitlines() if line)
            samples.append(dict(pairs))
            report.unlink()
    return {key: value if is_text(key) else statistics.median(float(s[key]) for s in samples)
            for key, value in samples[-1].items()}


def quartiles(values):
    """First quartile, median and third quartile (one value stands for all three)."""
    return statistics.quantiles(values, n=4) if len(values) > 1 else list(values) * 3


def size_of(path):
    return pathlib.Path(path).stat().st_size if pathlib.Path(path).is_file() else None


def fmt_ms(value):
    return f"{value:.0f}"


def ratio(program, minimal):
    return f"{program['total'] / minimal['total']:.2f}" if minimal["total"] else "n/a"


def split(program):
    return " / ".join(fmt_ms(program[phase]) for phase in ("to_probe", "probe", "after_probe"))


def markdown(results, sizes, probes, meta, notes):
    out = ["# Launcher benchmark", ""]
    out.append(f"{meta['when']}, 64-bit Wine ({meta['wine']}), null graphics driver, launcher "
               f"`{meta['launcher']}`. {meta['reps']} repetitions after one warm-up, median (fastest in "
               f"brackets); times in ms from GetTickCount64 (1 ms resolution under Wine), all "
               f"programs run through the end-to-end tests' UI driver, in rotating order. Processors: "
               f"{meta['processors']}. Load average at the start: {meta['load']}.")
    out.append("")
    out.append("## Start to final game start")
    out.append("")
    out.append("| dump | launcher total | minimal total | ratio launcher/minimal | after probe: launcher "
               "- minimal | launcher: to probe / probe / after probe | minimal: to probe / probe / after probe |")
    out.append("|---|---:|---:|---:|---:|---|---|")
    for label in results:
        lau, mini = results[label]["launcher"], results[label]["minimal"]
        fastest = results[label]["fastest"]
        out.append(f"| {label} ({results[label]['bytes']} B) | {fmt_ms(lau['total'])} "
                   f"({fmt_ms(fastest['launcher'])}) | {fmt_ms(mini['total'])} ({fmt_ms(fastest['minimal'])}) "
                   f"| {ratio(lau, mini)} | {lau['after_probe'] - mini['after_probe']:+.0f} | {split(lau)} "
                   f"| {split(mini)} |")
    out.append("")
    out.append("to probe: program start to the probe run's start (process start-up, window, checks); "
               "after probe: probe run's end to the final run's start (reading and checking the dump, "
               "then starting the game). Both include Wine's process start and end times.")
    out.append("")
    out.append("Spread of the totals (first quartile / median / third quartile), and each program's "
               "difference to the minimal program within the same round of runs (median over the rounds), "
               "which a slow spell of the machine moves far less than the totals:")
    out.append("")
    names = [name for name in PROGRAMS if any(name in results[label]["spread"] for label in results)]
    others = [name for name in names if name != "minimal"]
    out.append("| dump | " + " | ".join(names) + " | " + " | ".join(f"{name} - minimal, per round" for name in others)
               + " |")
    out.append("|---|" + "---|" * len(names) + "---:|" * len(others))
    for label in results:
        spread, paired = results[label]["spread"], results[label]["paired"]
        out.append(f"| {label} | " + " | ".join(" / ".join(fmt_ms(q) for q in spread[name]) if name in spread
                                                 else "not timed" for name in names)
                   + " | " + " | ".join(f"{paired[name]:+.0f}" if name in paired else "" for name in others) + " |")
    if any("owner" in results[label] for label in results):
        out.append("")
        out.append("## The floor for a program built the launcher's way (minimal_owner.exe)")
        out.append("")
        out.append("The least program plus the hidden top-level window that owns the probe run and the final "
                   "start, as the launcher's application window does; created before the probe run, as the "
                   "launcher must. Timed in the same runs.")
        out.append("")
        out.append("| dump | total | ratio to minimal | to probe / probe / after probe | launcher / this |")
        out.append("|---|---:|---:|---|---:|")
        for label in results:
            owner, mini, lau = results[label]["owner"], results[label]["minimal"], results[label]["launcher"]
            out.append(f"| {label} | {fmt_ms(owner['total'])} ({fmt_ms(results[label]['fastest']['owner'])}) "
                       f"| {ratio(owner, mini)} | {split(owner)} | {ratio(lau, owner)} |")
    if any("before" in results[label] for label in results):
        out.append("")
        out.append(f"## The launcher before ({meta['before']}), in the same runs")
        out.append("")
        out.append("| dump | total | ratio to minimal | to probe / probe / after probe |")
        out.append("|---|---:|---:|---|")
        for label in results:
            if "before" not in results[label]:
                continue
            before, mini = results[label]["before"], results[label]["minimal"]
            out.append(f"| {label} | {fmt_ms(before['total'])} ({fmt_ms(results[label]['fastest']['before'])}) "
                       f"| {ratio(before, mini)} | {split(before)} |")
    out.append("")
    out.append("## Executable sizes")
    out.append("")
    out.append("| executable | bytes |")
    out.append("|---|---:|")
    for name, size in sizes:
        out.append(f"| {name} | {size if size is not None else 'missing'} |")
    one_line = [label for label in results if SIZES[label][1]]
    if len(one_line) > 1:
        first, last = results[one_line[0]]["launcher"], results[one_line[-1]]["launcher"]
        out.append("")
        out.append(f"One-line dumps: the launcher's time after the probe at {one_line[-1]} is "
                   f"{last['after_probe'] / max(first['after_probe'], 1):.1f} times that at {one_line[0]} "
                   f"({results[one_line[-1]]['bytes'] / results[one_line[0]]['bytes']:.1f} times the bytes).")
    whole_probes = {label: p for label, p in probes.items() if not SIZES[label][1]}
    piece_probes = {label: p for label, p in probes.items() if SIZES[label][1]}
    if piece_probes:
        sizes_probed = sorted({int(key.split("_")[1]) for p in piece_probes.values() for key in p
                               if key.startswith("pieces_") and key.endswith("_ms") and key.count("_") == 2})
        out.append("")
        out.append("## A long text line given to the control a piece at a time (edit_probe.exe pieces)")
        out.append("")
        out.append("The launcher's reading of the one-line dumps with pieces of each size, on a fresh memo each: "
                   "total ms (of it WM_SETTEXT), and how many pieces the control was given. The launcher uses "
                   f"pieces of {next(iter(piece_probes.values()))['launcher_piece_size']:.0f} bytes.")
        out.append("")
        out.append("| dump | " + " | ".join(f"{size} B" for size in sizes_probed) + " | same findings |")
        out.append("|---|" + "---:|" * len(sizes_probed) + "---|")
        for label, p in piece_probes.items():
            cells = [f"{p[f'pieces_{size}_ms']:.0f} ({p[f'pieces_{size}_settext_ms']:.0f}), "
                     f"{p[f'pieces_{size}_pieces']:.0f}" for size in sizes_probed]
            out.append(f"| {label} | " + " | ".join(cells) + f" | {'yes' if p['pieces_same'] == 1 else 'no'} |")
    if whole_probes:
        out.append("")
        out.append("## Where the launcher's time after the probe goes (edit_probe.exe, the launcher's memo code)")
        out.append("")
        out.append("| dump | Load | display line 0 | later setting line | the same read through the launcher's wrap: "
                   "total (WM_SETTEXT and line count / EM_GETLINE), pieces | whole text shown: WM_SETTEXT, "
                   "display lines | line-by-line scan of it | EM_GETLINE at line 1 / at the setting (us) |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
        for label, p in whole_probes.items():
            same = "" if p["wrap_needed_same"] == 1 else " (RESULTS DIFFER)"
            out.append(f"| {label} | {p['load_ms']:.2f} | {p['first_line_ms']:.2f} | {p['later_line_ms']:.2f} | "
                       f"{p['wrap_needed_ms']:.2f} ({p['wrap_needed_settext_ms']:.2f} / "
                       f"{p['wrap_needed_getline_ms']:.3f}), {p['wrap_needed_pieces']:.0f}{same} | "
                       f"{p['set_text_ms']:.1f}, {p['display_lines']:.0f} | {p['scan_ms']:.1f} | "
                       f"{p['getline_first_us']:.1f} / {p['getline_setting_us']:.1f} |")
        out.append("")
        out.append("Load and the two readings are the launcher's own calls on its own window "
                   "(the control is created before, in "
                   f"{statistics.median(p['create_window_ms'] for p in whole_probes.values()):.1f} ms). The "
                   "launcher's wrap is then timed message by message on a fresh window. The whole text shown "
                   "is what the error window costs; the version and the setting line read from it line by "
                   "line were checked to be the launcher's. Formatting rectangle width: "
                   f"{next(iter(whole_probes.values()))['format_width_px']:.0f} px.")
    for note in notes:
        out.append("")
        out.append(f"Note: {note}")
    out.append("")
    return "\n".join(out)


def wine_version():
    try:
        return subprocess.run(wine.command("--version"), capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", help="x86_64 launcher to time (default: the one in build/win64)")
    parser.add_argument("--minimal", required=True, help="minimal_launcher.exe (x86_64)")
    parser.add_argument("--minimal32", help="minimal_launcher.exe (i686), for its size only")
    parser.add_argument("--probe", help="edit_probe.exe (x86_64); no breakdown without it")
    parser.add_argument("--owner", help="minimal_owner.exe (x86_64): the least program with an owner window")
    parser.add_argument("--before", help="an earlier build of the launcher (x86_64), timed in the same runs")
    parser.add_argument("--before-label", help="what the results call the earlier build (default: its path)")
    parser.add_argument("--idle-cpus", action="store_true",
                        help="let the processors idle between Wine server calls (no busy loop)")
    # A shared 2-core machine has slow spells of tens of ms; the median of many runs sees past them.
    parser.add_argument("--reps", type=int, default=25)
    parser.add_argument("--probe-reps", type=int, default=1)
    parser.add_argument("--sizes", default=",".join(SIZES), help="comma-separated labels of " + ", ".join(SIZES))
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds per program run")
    parser.add_argument("--out", default=str(BENCH / "results.md"))
    parser.add_argument("--json", help="also write the raw samples here")
    args = parser.parse_args()

    labels = [label.strip() for label in args.sizes.split(",") if label.strip()]
    for label in labels:
        if label not in SIZES:
            parser.error(f"unknown size {label!r}")
    launcher = pathlib.Path(args.launcher) if args.launcher else harness.windows_exe(harness.LAUNCHER_NAME)
    harness.windows_exe("standin_game.exe")
    harness.windows_exe("ui_driver.exe")
    wine.prepare()

    meta = {"when": time.strftime("%Y-%m-%d %H:%M"), "wine": wine_version(), "reps": args.reps,
            "launcher": str(launcher),
            "load": " ".join(f"{x:.2f}" for x in os.getloadavg())}
    meta["processors"] = "idle between calls" if args.idle_cpus else "one kept awake by a lowest-priority busy loop"
    programs = {"launcher": launcher, "minimal": pathlib.Path(args.minimal)}
    if args.owner:
        programs["owner"] = pathlib.Path(args.owner)
    if args.before:
        programs["before"] = pathlib.Path(args.before)
        meta["before"] = args.before_label or args.before
    results, raw, probes, notes = {}, {}, {}, []
    started = time.monotonic()
    for label in labels:
        size, one_line = SIZES[label]
        dump = make_dump(size, one_line)
        games = {name: game_folder(exe, dump) for name, exe in programs.items()
                 if not (one_line and name == "before")}
        try:
            samples = {name: [] for name in games}
            with processor_kept_awake(not args.idle_cpus):
                for name, game in games.items():
                    steady_run(game, args.timeout, notes)  # warm-up: file cache, first window of the prefix
                names = list(games)
                for rep in range(args.reps):
                    # Rotating the order spreads slow spells of a busy machine over all programs.
                    for name in names[rep % len(names):] + names[:rep % len(names)]:
                        samples[name].append(steady_run(games[name], args.timeout, notes))
        finally:
            for game in games.values():
                game.cleanup()
        results[label] = {name: {phase: statistics.median(s[phase] for s in runs) for phase in PHASES}
                          for name, runs in samples.items()}
        results[label]["bytes"] = len(dump)
        results[label]["fastest"] = {name: min(s["total"] for s in runs) for name, runs in samples.items()}
        results[label]["spread"] = {name: quartiles([s["total"] for s in runs]) for name, runs in samples.items()}
        results[label]["paired"] = {
            name: statistics.median(run["total"] - mini["total"] for run, mini in zip(runs, samples["minimal"]))
            for name, runs in samples.items()}
        raw[label] = samples
        print(f"{label}: launcher {results[label]['launcher']['total']:.0f} ms, minimal "
              f"{results[label]['minimal']['total']:.0f} ms ({time.monotonic() - started:.0f} s so far)",
              flush=True)
        if args.probe:
            with processor_kept_awake(not args.idle_cpus):
                probes[label] = edit_probe(args.probe, dump, args.probe_reps, args.timeout, pieces=one_line)

    sizes = [("build/win32/HalvernLauncher.exe (i686, release)", size_of(harness.WIN32_DIR / harness.LAUNCHER_NAME)),
             ("build/win64/HalvernLauncher.exe (x86_64)", size_of(harness.WIN64_DIR / harness.LAUNCHER_NAME)),
             ("minimal_launcher.exe (x86_64)", size_of(args.minimal))]
    if args.minimal32:
        sizes.append(("minimal_launcher.exe (i686)", size_of(args.minimal32)))
    text = markdown(results, sizes, probes, meta, notes)
    out = pathlib.Path(args.out)
    previous = out.read_text(encoding="utf-8") if out.is_file() else ""
    if NOTES_MARK in previous:
        text += "\n" + previous[previous.index(NOTES_MARK):]
    out.write_text(text, encoding="utf-8")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({"meta": meta, "samples": raw, "probes": probes}, indent=1))
    print(text)
    print(f"written to {args.out} in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    try:
        main()
    except (BenchError, harness.DriverError, TimeoutError, FileNotFoundError) as error:
        sys.exit(f"benchmark failed: {error}")
