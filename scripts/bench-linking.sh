#!/usr/bin/env bash
# How pntg-convert is linked, and what that costs at start-up: one document
# (examples/sample.mac) to PBM on standard output by the three builds of
# pntg-convert (the default, every library shared; -DPNTG_CLI_STATIC_CXX=ON,
# the C++ runtime linked in; -DPNTG_STATIC_CLI=ON, zlib too), beside
# macptopbm and three floors that convert nothing:
#   - a C program that does nothing, linked the default way;
#   - a C++ program that does nothing but make one std::string, linked the
#     default way, so with the system's libstdc++ (and libm and libgcc_s
#     behind it): no C++ program that takes the system's runtime starts
#     quicker;
#   - the same C++ program with the runtime linked in.
# hyperfine runs the seven commands side by side, twice; each mean and
# median is given as a share of macptopbm's in the same run.  Then the minor
# page faults of one run each (GNU time).  The builds go to build/link-*.
#
#   scripts/bench-linking.sh          RUNS=N runs a command (default 300)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-300}

bash scripts/deps.sh

declare -A OPTION=([shared]="" [cxx]="-DPNTG_CLI_STATIC_CXX=ON" [static]="-DPNTG_STATIC_CLI=ON")
for b in shared cxx static; do
  # shellcheck disable=SC2086  # an option or none
  cmake -S "$ROOT" -B "build/link-$b" -DCMAKE_BUILD_TYPE=Release ${OPTION[$b]} >"build/link-$b.configure.log" 2>&1 ||
    { cat "build/link-$b.configure.log"; exit 1; }
  cmake --build "build/link-$b" -j "$(nproc)" --target vs_pntg pntg-convert >/dev/null
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
printf 'int main(void) { return 0; }\n' >"$WORK/nothing.c"
cat >"$WORK/nothing.cpp" <<'EOF'
#include <string>
int main(int argc, char **argv) { return argc > 0 && std::string(argv[0]).empty(); }
EOF
cc -O2 "$WORK/nothing.c" -o "$WORK/c-nothing"
c++ -O2 "$WORK/nothing.cpp" -o "$WORK/cxx-nothing"
c++ -O2 -static-libstdc++ -static-libgcc "$WORK/nothing.cpp" -o "$WORK/cxx-nothing-runtime-in"

DOC=$ROOT/examples/sample.mac
MACPTOPBM=$(command -v macptopbm)
"$ROOT/build/link-shared/cli/pntg-convert" "$DOC" -o - | cmp - <("$MACPTOPBM" -quiet "$DOC") ||
  { echo "bench-linking.sh: pntg-convert and macptopbm disagree on $DOC" >&2; exit 1; }

names=("macptopbm" "default (all shared)" "PNTG_CLI_STATIC_CXX" "PNTG_STATIC_CLI"
  "C, does nothing" "C++, does nothing, system runtime" "C++, does nothing, runtime in")
cmds=("$MACPTOPBM -quiet $DOC"
  "$ROOT/build/link-shared/cli/pntg-convert $DOC -o -"
  "$ROOT/build/link-cxx/cli/pntg-convert $DOC -o -"
  "$ROOT/build/link-static/cli/pntg-convert $DOC -o -"
  "$WORK/c-nothing" "$WORK/cxx-nothing" "$WORK/cxx-nothing-runtime-in")
args=()
for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
for run in 1 2; do
  hyperfine -N --warmup 30 --runs "$RUNS" --export-json "$WORK/run$run.json" "${args[@]}" >/dev/null
done

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "| command | mean, first run | median | mean, second run | median | minor page faults |"
echo "|---|---:|---:|---:|---:|---:|"
for i in "${!names[@]}"; do
  # shellcheck disable=SC2086  # a command line
  /usr/bin/time -f %R -o "$WORK/faults" ${cmds[$i]} >/dev/null
  /usr/bin/python3 - "$WORK/run1.json" "$WORK/run2.json" "$i" "${names[$i]}" "$(cat "$WORK/faults")" <<'EOF'
import json, sys
one, two, i, name, faults = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
cells = []
for path in (one, two):
    results = json.load(open(path))["results"]
    base, r = results[0], results[i]
    mean = f"{r['mean'] / base['mean']:.2f}"
    if i == 0:
        mean += f" ({base['mean'] * 1e3:.2f} ms)"
    cells += [mean, f"{r['median'] / base['median']:.2f}"]
print(f"| {name} | " + " | ".join(cells) + f" | {faults} |")
EOF
done
