"""The trap numbers 32-bit Wine sees, and the trap fix for it under qemu-i386 (scripts/wine32/trapfix.c).

An i386 probe raises each processor fault once and prints the trap number and error code its
handler saw, the way Wine's i386 signal handlers read them. In an emulated route, run under the
route's qemu-i386 alone, the probe shows QEMU's -1 (so the test would notice a QEMU that no longer
needs the fix); with the fix preloaded as the route's preloader script preloads it, every fault
carries the processor's number. In a native route the kernel runs the probe with the route's own
loader, and every fault carries the processor's number without any fix, which is why that route
preloads none.
"""
import pathlib
import re
import subprocess
import tempfile
import unittest

from shared import wine

HERE = pathlib.Path(__file__).resolve().parent

# fault: (trap number, bits of the error code that must be set)
EXPECTED = {
    "write-read-only": (14, 0x2),   # page fault, on a write
    "read-unmapped": (14, 0x0),
    "invalid-opcode": (6, 0),
    "privileged": (13, 0),          # general protection
    "divide": (0, 0),
    "breakpoint": (3, 0),
    "single-step": (1, 0),          # Wine tells a step from a breakpoint by this number alone
}


def route():
    """The route's root, its mode and the library its preloader script preloads (None for none)."""
    root = wine.route_folder()
    preload = re.search(r"LD_PRELOAD=(\S+)", (root / "usr/lib/wine/wine-preloader").read_text())
    return root, wine.route_mode(), preload and preload.group(1)


class TrapNumberTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root, cls.mode, cls.preload = route()
        cls.tmp = tempfile.TemporaryDirectory(prefix="hv-trap-")
        cls.probe = pathlib.Path(cls.tmp.name) / "trap_probe"
        subprocess.run(["gcc", "-m32", "-nostdlib", "-O1", "-fno-pie", "-no-pie", f"--sysroot={cls.root}",
                        "-Wl,-dynamic-linker,/lib/ld-linux.so.2", "-o", str(cls.probe), str(HERE / "trap_probe.c"),
                        str(cls.root / "lib/i386-linux-gnu/libc.so.6")], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_probe(self, *qemu_options):
        """The probe's findings: in an emulated route under its qemu-i386 with those options, in a
        native one run by the kernel with the route's loader and C library."""
        if self.mode == "native":
            command = [str(self.root / "lib/ld-linux.so.2"), "--library-path", str(self.root / "lib/i386-linux-gnu"),
                       str(self.probe)]
        else:
            command = [str(self.root / "usr/bin/qemu-i386"), "-L", str(self.root), *qemu_options, str(self.probe)]
        completed = subprocess.run(command, capture_output=True, text=True, timeout=60, check=True)
        seen = {}
        for line in completed.stdout.splitlines():
            name, trap, error = line.split()
            seen.setdefault(name, (int(trap), int(error)))
        return seen

    def test_every_fault_carries_the_processors_trap_number(self):
        seen = self.run_probe("-E", f"LD_PRELOAD={self.preload}") if self.preload else self.run_probe()
        self.assertEqual(seen.pop("handler-reported-back"), (1, 0),
                         "sigaction must report the program's own handler, not the wrapper")
        self.assertEqual({name: trap for name, (trap, _) in seen.items()},
                         {name: trap for name, (trap, _) in EXPECTED.items()})
        for name, (_, bits) in EXPECTED.items():
            self.assertEqual(seen[name][1] & bits, bits, name)

    def test_only_the_emulated_route_preloads_the_fix(self):
        self.assertEqual(bool(self.preload), self.mode == "emulated", f"the {self.mode} route's preloader: {self.preload}")

    @unittest.skipUnless(route()[1] == "emulated", "the native route runs without QEMU")
    def test_qemu_alone_gives_no_trap_number(self):
        seen = self.run_probe()
        del seen["handler-reported-back"]
        self.assertEqual(set(seen), set(EXPECTED))
        self.assertEqual({trap for trap, _ in seen.values()}, {-1})


if __name__ == "__main__":
    unittest.main()
