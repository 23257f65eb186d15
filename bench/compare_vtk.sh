#!/usr/bin/env bash
# Times our MIP and volume rendering against VTK's CPU ray caster
# (vtkFixedPointVolumeRayCastMapper) on the phantom of bench_mpr: same volume,
# step, picture size, view, window and "Bone" transfer function, in one run,
# on all cores and on four (taskset -c 0-3, VTK given 4 threads). Not a test:
# it prints the figures, it asserts nothing.
#
#   bash bench/compare_vtk.sh [build/bin/bench_mpr]
set -euo pipefail
cd "$(dirname "$0")/.."
bench="${1:-build/bin/bench_mpr}"
[ -x "$bench" ] || { echo "no $bench: cmake --build build --target bench_mpr" >&2; exit 1; }

# Debian's VTK, numpy for the phantom and a virtual display for the render
# window, each installed only when missing; Debian's python, which sees them.
py=/usr/bin/python3
missing=()
$py -c 'import vtkmodules' 2>/dev/null || missing+=(python3-vtk9)
$py -c 'import numpy' 2>/dev/null || missing+=(python3-numpy)
[ -n "${DISPLAY:-}" ] || command -v xvfb-run >/dev/null || missing+=(xvfb xauth)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
run=($py bench/compare_vtk.py --bench "$bench")
[ -n "${DISPLAY:-}" ] || run=(xvfb-run -a -s "-screen 0 1024x768x24" "${run[@]}")

echo "== all cores ($(nproc)); load: $(cut -d' ' -f1-3 /proc/loadavg)"
"${run[@]}" --threads "$(nproc)"
echo "== taskset -c 0-3; load: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c 0-3 "${run[@]}" --threads 4
