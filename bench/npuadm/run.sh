#!/usr/bin/env bash
# npuadm benchmarks, each measured side by side with its reference in the same run:
#   oneshot  version / info / list (JSON) on a 16-card host against one `cat` of the files they read
#   ps       ps --format json with 2,000 processes x 100 descriptors against fuser, lsof and a
#            minimal C scanner of /proc with one and two threads
#   top      top --interval 100 with 100 holders: resident memory over time (TOP_SECONDS, default 600)
# Usage: bench/npuadm/run.sh [BUILD_DIR] [oneshot|ps|top|all]   (as root; needs hyperfine)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
what=${2:-all}
bin=$build/bin
work=$(mktemp -d /tmp/npuadm-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

gcc -O2 -Wall -Wextra -pthread -o "$work/proc_scan" "$here/proc_scan.c"

ratio() { # hyperfine JSON, reference command index -> median table with ratios
    /usr/bin/python3 - "$1" "$2" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ref = results[int(sys.argv[2])]["median"]
for r in results:
    print(f"  {r['median'] * 1000:10.2f} ms  x{r['median'] / ref:5.2f}  {r['command']}")
PY
}

oneshot() {
    echo "== one-shot commands, 16 cards (median wall time, ratio to the cat of the same files)"
    "$bin/npusim" create "$work/host16" --cards 16 --cores 4 >/dev/null
    # Every attribute and sensor file info reads, in one process: the least any reader must do.
    cat >"$work/oneshot.sh" <<SH
set -e
files=""
for m in /sys/class/npu_mgmt/npu*_mgmt; do
  for a in platform_type busname dev device_sn device_type device_uuid soc_rev soc_uid fw_version ne_clk_freq_info; do
    files+="\$m/\$a "
  done
  h=/sys/bus/pci/devices/\$(cat \$m/busname)/hwmon/hwmon*
  files+="\$(echo \$h/*_label \$h/temp*_input \$h/power*_average) "
done
hyperfine -N --warmup 20 --min-runs 200 --export-json $work/oneshot.json \
  -n "cat (\$(echo \$files | wc -w) files)" "cat \$files" -n "npuadm version" "$bin/npuadm version" \
  -n "npuadm info --format json" "$bin/npuadm info --format json" \
  -n "npuadm list --format json" "$bin/npuadm list --format json" >/dev/null
SH
    "$bin/npusim" run "$work/host16" -- bash "$work/oneshot.sh"
    ratio "$work/oneshot.json" 0
}

ps_bench() {
    echo "== ps with 2,000 processes x 100 descriptors, 10% on NPU nodes (ratio to the two-thread scanner)"
    "$bin/npusim" create "$work/hostps" --cards 4 --cores 4 >/dev/null
    cat >"$work/ps.sh" <<SH
set -e
coproc HOLD { /usr/bin/python3 $here/holders.py 2000 100 0.1; }
read -r ready <&\${HOLD[0]}
nodes=\$(ls /dev/npu* | tr '\n' ' ')
echo "  holders: \$ready, \$(ls /proc | grep -c '^[0-9]') processes, npuadm ps finds \$($bin/npuadm ps --format json | grep -o '"pid"' | wc -l), the scanner \$($work/proc_scan 2)"
hyperfine -N --warmup 2 --runs 10 --export-json $work/ps.json -n "C scanner, 2 threads" "$work/proc_scan 2" \
  -n "C scanner, 1 thread" "$work/proc_scan 1" -n "npuadm ps --format json" "$bin/npuadm ps --format json" \
  -n "fuser -v (NPU nodes)" "fuser -v \$nodes" -i >/dev/null 2>&1
hyperfine -N --runs 3 --export-json $work/lsof.json -n "lsof (NPU nodes)" "lsof \$nodes" -i >/dev/null 2>&1
kill \$HOLD_PID; wait \$HOLD_PID || true
SH
    "$bin/npusim" run "$work/hostps" --private-pids -- bash "$work/ps.sh"
    ratio "$work/ps.json" 0
    /usr/bin/python3 -c "import json,sys; r=json.load(open('$work/lsof.json'))['results'][0]; print(f\"  {r['median']*1000:10.2f} ms          {r['command']}\")"
}

top_bench() {
    local seconds=${TOP_SECONDS:-600}
    echo "== top --interval 100 with 100 holders for $seconds s: VmRSS (kB) over time"
    "$bin/npusim" create "$work/hosttop" --cards 4 --cores 4 >/dev/null
    cat >"$work/top.sh" <<SH
set -e
coproc HOLD { /usr/bin/python3 $here/holders.py 100 10 1.0; }
read -r ready <&\${HOLD[0]}
$bin/npuadm top --interval 100 >$work/top.out &
top=\$!
for i in \$(seq 0 10); do
  sleep \$(( $seconds / 10 ))
  echo "  t=\$(( i * $seconds / 10 + $seconds / 10 ))s \$(grep VmRSS /proc/\$top/status)  lines=\$(wc -l <$work/top.out)"
done
kill \$top; kill \$HOLD_PID; wait || true
SH
    "$bin/npusim" run "$work/hosttop" --live --private-pids -- bash "$work/top.sh"
}

case $what in
oneshot) oneshot ;;
ps) ps_bench ;;
top) top_bench ;;
all) oneshot; ps_bench; top_bench ;;
*) echo "usage: $0 [BUILD_DIR] [oneshot|ps|top|all]" >&2; exit 2 ;;
esac
