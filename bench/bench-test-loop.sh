#!/usr/bin/env bash
# Times the test command of several commits side by side: each in a fresh clone of this repository,
# one after the other in the order given, so that a second round in the other order shows what the
# order did. Run it on an otherwise idle machine where scripts/setup.sh has already run (packages
# and 32-bit routes in place), as the figures in TESTING.md were taken.
#   bash bench/bench-test-loop.sh [--keep] COMMIT...
# For each run it prints the commit, the route's mode, whether all tests passed, ctest's own time
# and the CPU seconds the whole machine spent while ctest ran (Wine's servers included; on a machine
# kept busy throughout, ctest's time is about that divided by the number of processors). --keep
# leaves the clones and their logs in the scratch folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."

keep=false
if [[ ${1:-} == --keep ]]; then keep=true; shift; fi
(($#)) || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
commits=()
for commit in "$@"; do
  commits+=("$(git rev-parse --verify --quiet "$commit^{commit}")") || { echo "no commit $commit" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hv-bench-loop.XXXXXX")
$keep || trap 'rm -rf "$scratch"' EXIT
repository=$(pwd)

# The test command's ctest runs between two readings of the processors' busy time, from the
# kernel's own counters (user, nice, system, irq, softirq and steal, in clock ticks).
real_ctest=$(command -v ctest)
mkdir "$scratch/bin"
printf '%s\n' '#!/usr/bin/env bash' \
  "busy() { awk '/^cpu /{print \$2 + \$3 + \$4 + \$7 + \$8 + \$9}' /proc/stat; }" \
  'busy >"$HV_BENCH_BUSY.before"' \
  'status=0' \
  "\"$real_ctest\" \"\$@\" || status=\$?" \
  'busy >"$HV_BENCH_BUSY.after"' \
  'exit $status' >"$scratch/bin/ctest"
chmod +x "$scratch/bin/ctest"

printf '%-12s %-9s %-8s %10s %12s\n' commit route result "ctest (s)" "CPU (s)"
for index in "${!commits[@]}"; do
  commit=${commits[index]}
  clone=$scratch/run$index-${commit:0:10}
  git clone --quiet "$repository" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  result=passed
  (cd "$clone" && PATH="$scratch/bin:$PATH" HV_BENCH_BUSY=$clone.busy bash scripts/test.sh) \
    >"$clone.log" 2>&1 </dev/null || result=FAILED
  ctest_time=$(sed -n 's/^Total Test time (real) = *\([0-9.]*\) sec$/\1/p' "$clone.log")
  cpu=$(awk -v hz="$(getconf CLK_TCK)" 'NR == FNR { before = $1; next } { printf "%.1f", ($1 - before) / hz }' \
    "$clone.busy.before" "$clone.busy.after" 2>/dev/null || true)
  # A route named without its mode is from before the native route: it ran under the emulator.
  route=$(cat "$clone/build/wine-route" 2>/dev/null || true)
  case $route in *-native) mode=native ;; "") mode=unknown ;; *) mode=emulated ;; esac
  printf '%-12s %-9s %-8s %10s %12s\n' "${commit:0:10}" "$mode" "$result" "${ctest_time:-none}" "${cpu:-none}"
  $keep || rm -rf "$clone" "$clone".*
done
if $keep; then echo "clones and logs kept in $scratch"; fi
