"""The benchmarks: the launcher against the least program doing its launches (run.sh), and the test
command of several commits side by side (bench-test-loop.sh)."""
