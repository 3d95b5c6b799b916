#!/bin/bash
# Prints one text document again and again on a machine root of its own,
# ROUNDS rounds of K prints at once, and takes the stacks of every process of
# that machine (gdb) when a round still runs after LIMIT seconds: a hunt for
# prints that sit idle. Prints each print's time and the load.
#
#   bench/road/print_stall_hunt.sh [ROUNDS [K]]
#   env: BUILD (build/default), FLAVOUR (2000 or 98), PAGES (5), LIMIT (60),
#        WORK (a fresh folder under /tmp); the machine's services are stopped
#        at the end.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
bin=${BUILD:-$here/build/default}/bin
rounds=${1:-20}; k=${2:-1}; limit=${LIMIT:-60}; pages=${PAGES:-5}
work=${WORK:-$(mktemp -d /tmp/print-stall-XXXXXX)}
export MFP_ROOT=$work/root
mkdir -p "$work"
if [ ! -d "$MFP_ROOT" ]; then
  "$bin/mfp" setup --flavour "${FLAVOUR:-2000}" > "$work/setup.log" 2>&1 || { echo "mfp setup failed (see $work/setup.log)"; exit 1; }
fi
stop_services() {
  "$bin/mfp" spooler stop > /dev/null 2>&1
  "$bin/mfp" service stop kernel > /dev/null 2>&1
}
trap stop_services EXIT
"$bin/mfp" device plug > /dev/null 2>&1
# About 76 lines a page.
for i in $(seq 1 $((pages * 76))); do echo "Line $i of a document printed again and again to find a print that stalls."; done > "$work/doc.txt"
stacks() {
  for p in $(grep -l "MFP_ROOT=$MFP_ROOT" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    echo "=== pid $p $(tr '\0' ' ' < /proc/"$p"/cmdline)"
    timeout 60 gdb -p "$p" -batch -ex 'thread apply all bt 16' 2>&1
  done > "$1"
}
for r in $(seq 1 "$rounds"); do
  start=$(date +%s.%N); pids=()
  for j in $(seq 1 "$k"); do
    ( s=$(date +%s.%N); "$bin/mfp" print "$work/doc.txt" --out "$work/out$j" > "$work/print.$r.$j.log" 2>&1
      echo "round $r print $j rc=$? $(echo "$(date +%s.%N) - $s" | bc) s" ) &
    pids+=($!)
  done
  dumped=0
  while :; do
    alive=0; for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 1
    if [ $dumped = 0 ] && [ "$(echo "$(date +%s.%N) - $start > $limit" | bc)" = 1 ]; then
      dumped=1; echo "round $r runs past $limit s: stacks in $work/stacks.$r.txt"; stacks "$work/stacks.$r.txt"
    fi
  done
  wait
  echo "round $r: $(echo "$(date +%s.%N) - $start" | bc) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo "logs in $work"
