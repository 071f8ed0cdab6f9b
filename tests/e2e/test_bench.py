"""The benchmark's own machinery: one short round of bench/bench.py, and its busy loop.

Times are not judged here (they belong to the benchmark); what is checked is that every program
the benchmark compares did its job in its game folder and shows up in the report, and that the
busy loop that keeps a processor awake never outlives the benchmark.
"""
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from shared import harness, wine

PROGRAMS = ("launcher", "minimal", "owner", "before")


def setUpModule():
    wine.prepare()


def busy_loops_of(pid):
    """Pids of the busy loops started by process `pid` that still run."""
    marker = f"os.getppid() == {pid}".encode()
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if marker in (entry / "cmdline").read_bytes():
                found.append(int(entry.name))
        except OSError:  # gone meanwhile
            continue
    return found


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class OneRoundTest(unittest.TestCase):
    def test_every_program_runs_and_is_reported(self):
        with tempfile.TemporaryDirectory(prefix="hv-bench-test-") as tmp:
            tmp = pathlib.Path(tmp)
            launcher = harness.windows_exe(harness.LAUNCHER_NAME)
            bench_dir = harness.WIN64_DIR / "bench"
            with open(tmp / "output.txt", "wb") as output:
                bench = subprocess.Popen(
                    [sys.executable, "-B", "-m", "bench.bench", "--launcher", str(launcher),
                     "--minimal", str(bench_dir / "minimal_launcher.exe"),
                     "--owner", str(bench_dir / "minimal_owner.exe"), "--before", str(launcher),
                     "--before-label", "the same build again", "--reps", "2", "--sizes", "4 KB",
                     "--out", str(tmp / "results.md"), "--json", str(tmp / "samples.json")],
                    cwd=harness.ROOT, stdin=subprocess.DEVNULL, stdout=output, stderr=output)
                code = bench.wait(timeout=600)
            log = (tmp / "output.txt").read_text(errors="replace")
            self.assertEqual(code, 0, log)
            self.assertEqual(busy_loops_of(bench.pid), [], "the busy loop outlived the benchmark")

            samples = json.loads((tmp / "samples.json").read_text())["samples"]["4 KB"]
            self.assertEqual(sorted(samples), sorted(PROGRAMS))
            for name in PROGRAMS:
                self.assertEqual(len(samples[name]), 2, name)
                for run in samples[name]:
                    self.assertGreater(run["total"], 0, name)
                    self.assertGreaterEqual(run["total"], run["to_probe"] + run["probe"], name)

            results = (tmp / "results.md").read_text()
            self.assertIn("Processors: one kept awake by a lowest-priority busy loop", results)
            self.assertIn("## The floor for a program built the launcher's way (minimal_owner.exe)", results)
            self.assertIn("## The launcher before (the same build again), in the same runs", results)
            self.assertRegex(results, r"\n\| 4 KB \| \d+ \(\d+\) \| \d\.\d\d \| \d+ / \d+ / \d+ \| \d\.\d\d \|\n")


class BusyLoopTest(unittest.TestCase):
    """The loop must end with the benchmark even when the benchmark is killed outright."""

    def start_holder(self):
        # A stand-in for the benchmark: holds the loop until it is killed.
        code = ("import sys, time\n"
                "from bench import bench\n"
                "with bench.processor_kept_awake(True):\n"
                "    time.sleep(600)\n")
        holder = subprocess.Popen([sys.executable, "-B", "-c", code], cwd=str(harness.ROOT),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: holder.poll() is None and holder.kill())
        self.assertTrue(wait_for(lambda: busy_loops_of(holder.pid), 30), "no busy loop started")
        return holder

    def test_loop_ends_when_the_benchmark_is_killed(self):
        holder = self.start_holder()
        os.kill(holder.pid, signal.SIGKILL)
        holder.wait()
        self.assertTrue(wait_for(lambda: not busy_loops_of(holder.pid), 10),
                        "the busy loop still runs after the benchmark was killed")

    def test_loop_ends_when_the_benchmark_is_interrupted(self):
        holder = self.start_holder()
        os.kill(holder.pid, signal.SIGINT)
        holder.wait(timeout=30)
        self.assertTrue(wait_for(lambda: not busy_loops_of(holder.pid), 10))


if __name__ == "__main__":
    unittest.main()
