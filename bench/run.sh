#!/usr/bin/env bash
# Measures tamsind on 127.0.0.1 against the framed-echo baseline (the loopback limit
# of the protocol) and against nbdkit's file plugin read by nbdcopy, and prints the
# figures with their ratios and targets. Builds in Release in build-bench/. Every
# server it starts is stopped on exit and the image file is removed.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly build=build-bench
readonly image_bytes=$((256 << 20))
readonly passes=2        # reads of the whole image per read figure
readonly tur_seconds=1
readonly rounds=3        # other work on the machine only slows a run: keep each figure's best
readonly many=16         # connections of figure (c)
readonly bound=120       # seconds any single measurement may take

server_pids=()
image=""
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "$image" ] || rm -f "$image"
}
trap cleanup EXIT

build_all() {
  tools/install-deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMSIN_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target tamsind >/dev/null
  mkdir -p "$build/bench"
  g++ -std=c++20 -O2 -Wall -Wextra -pthread bench/LoadGenerator.cpp -o "$build/bench/tamsin-load"
  g++ -std=c++20 -O2 -Wall -Wextra -pthread bench/FramedEchoServer.cpp -o "$build/bench/tamsin-echo"
}

# A port nothing listens on right now (a connect to it is refused).
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# Starts a server in the background; waits until its log shows the listening line.
start_logged_server() {
  local log=$1 port=$2
  shift 2
  "$@" >"$log" 2>&1 &
  server_pids+=($!)
  for _ in $(seq 100); do
    grep -q -- "127.0.0.1: $port---" "$log" && return
    sleep 0.05
  done
  echo "server did not start: $*" >&2
  cat "$log" >&2
  exit 1
}

start_nbdkit() {
  local port=$1
  nbdkit --foreground --readonly --ipaddr 127.0.0.1 --port "$port" file "$image" &
  server_pids+=($!)
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return
    sleep 0.05
  done
  echo "nbdkit did not start" >&2
  exit 1
}

load() {
  timeout "$bound" "$build/bench/tamsin-load" "$@"
}

read_rate() { load --port "$1" --workload read --image-bytes "$image_bytes" --passes "$passes" --connections "$2"; }
tur_rate() { load --port "$1" --workload tur --seconds "$tur_seconds" --connections "$2"; }

# Bytes per second of nbdcopy reading the whole export, $passes times.
nbdcopy_rate() {
  local port=$1 start end
  start=$EPOCHREALTIME
  for _ in $(seq "$passes"); do
    timeout "$bound" nbdcopy --connections=1 --requests=1 --request-size=131072 \
      "nbd://127.0.0.1:$port" /dev/null
  done
  end=$EPOCHREALTIME
  awk -v b=$((image_bytes * passes)) -v s="$start" -v e="$end" 'BEGIN { printf "%.0f\n", b / (e - s) }'
}

mbs() { awk -v r="$1" 'BEGIN { printf "%9.0f MB/s", r / 1e6 }'; }
cps() { awk -v r="$1" 'BEGIN { printf "%9.0f cmd/s", r }'; }
ratio() {
  awk -v n="$2" -v d="$3" -v t="$4" -v name="$1" 'BEGIN {
    r = n / d; printf "  %-28s %5.2f   target >= %.2f   %s\n", name, r, t, (r >= t ? "met" : "MISSED") }'
}

build_all
image=$(mktemp /tmp/tamsin-bench-XXXXXX.img)
# Random bytes: nothing can be skipped as zero or compressed on the way.
head -c "$image_bytes" /dev/urandom >"$image"

tamsind_port=$(free_port)
start_logged_server "$build/tamsind.log" "$tamsind_port" \
  "$build/tamsind/tamsind" -iso "$image" -port "$tamsind_port" -ip 127.0.0.1
echo_port=$(free_port)
start_logged_server "$build/echo.log" "$echo_port" "$build/bench/tamsin-echo" "$echo_port"
nbd_port=$(free_port)
start_nbdkit "$nbd_port"

declare -A best=()
# Runs a measurement and keeps the best figure seen under `name`.
keep_best() {
  local name=$1 value
  shift
  value=$("$@")
  if [ -z "${best[$name]:-}" ] || [ "$value" -gt "${best[$name]}" ]; then best[$name]=$value; fi
}

measure_round() {
  keep_best a read_rate "$tamsind_port" 1
  keep_best d read_rate "$echo_port" 1
  keep_best b tur_rate "$tamsind_port" 1
  keep_best d_tur tur_rate "$echo_port" 1
  keep_best c_read read_rate "$tamsind_port" "$many"
  keep_best d_many_read read_rate "$echo_port" "$many"
  keep_best c_tur tur_rate "$tamsind_port" "$many"
  keep_best d_many_tur tur_rate "$echo_port" "$many"
  keep_best e nbdcopy_rate "$nbd_port"
}

# Untimed: the bytes tamsind serves are the image's.
load --port "$tamsind_port" --workload read --image-bytes "$image_bytes" --verify "$image" >/dev/null

for _ in $(seq "$rounds"); do measure_round; done

echo
echo "Best of $rounds rounds; a read figure reads the 256 MiB image $passes times, a TUR figure"
echo "runs ${tur_seconds} s; 127.0.0.1, TCP; nbdcopy reaches nbdkit over TCP too."
echo "(a) tamsind  read,  1 connection      $(mbs "${best[a]}")"
echo "(b) tamsind  TUR,   1 connection      $(cps "${best[b]}")"
echo "(c) tamsind  read, $many connections     $(mbs "${best[c_read]}")"
echo "    tamsind  TUR,  $many connections     $(cps "${best[c_tur]}")"
echo "(d) baseline read,  1 connection      $(mbs "${best[d]}")"
echo "    baseline TUR,   1 connection      $(cps "${best[d_tur]}")"
echo "    baseline read, $many connections     $(mbs "${best[d_many_read]}")"
echo "    baseline TUR,  $many connections     $(cps "${best[d_many_tur]}")"
echo "(e) nbdkit file + nbdcopy, TCP       $(mbs "${best[e]}")"
echo
ratio "(a)/(d)" "${best[a]}" "${best[d]}" 0.70
ratio "(a)/(e)" "${best[a]}" "${best[e]}" 1.30
ratio "TUR tamsind/baseline" "${best[b]}" "${best[d_tur]}" 0.75
