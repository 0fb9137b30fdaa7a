#!/usr/bin/env bash
# FTP client benchmark: one file (512 MiB by default) down and up over
# loopback in active mode, with the agent's FTP client (ftp_bench), curl and
# lftp, against the same local server (vsftpd, or pyftpdlib when vsftpd
# cannot serve) in the same run. The clients take turns within each round,
# RUNS rounds (default 3); every transferred file is compared with its
# source. Prints each client's median wall time, throughput and peak memory
# (/usr/bin/time), and the agent's throughput relative to curl's.
#   bench/ftp_bench.sh [BUILD_DIR]     (default: build-bench, a Release build it makes)
# BENCH_MIB (size), RUNS and BENCH_SERVER=pyftpdlib override the defaults.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$bench_root"
build_dir=${1:-build-bench}
bytes=$((bench_mib * 1024 * 1024))

bench_install_tools
bench_build "$build_dir" ftp_bench
bench="$bench_root/$build_dir/bench/ftp_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/ftp-bench.XXXXXX")
cleanup() {
  bench_stop_server
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/server/up" "$work/local"
echo "Preparing a $bench_mib MiB file in $work ..."
head -c "$bytes" /dev/urandom > "$work/server/big.bin"
cp "$work/server/big.bin" "$work/local/big.bin"
bench_start_server "$work/server"
url="ftp://127.0.0.1:$BENCH_PORT"
login="$BENCH_USER:$BENCH_PASS"

# command NAME: sets cmd to the command line of one transfer. Downloads land
# in $work/down.bin, uploads in up/big.bin.
command_of() {
  case $1 in
    ours_down) cmd=(env FTP_BENCH_PASSWORD="$BENCH_PASS" "$bench" down 127.0.0.1 "$BENCH_PORT" "$BENCH_USER"
                    big.bin "$work/down.bin") ;;
    ours_up) cmd=(env FTP_BENCH_PASSWORD="$BENCH_PASS" "$bench" up 127.0.0.1 "$BENCH_PORT" "$BENCH_USER"
                  up/big.bin "$work/local/big.bin") ;;
    curl_down) cmd=(curl -sS --ftp-port 127.0.0.1 -u "$login" "$url/big.bin" -o "$work/down.bin") ;;
    curl_up) cmd=(curl -sS --ftp-port 127.0.0.1 -u "$login" -T "$work/local/big.bin" "$url/up/big.bin") ;;
    lftp_down) cmd=(lftp -c "$(bench_lftp_script "get big.bin -o $work/down.bin")") ;;
    lftp_up) cmd=(lftp -c "$(bench_lftp_script "put $work/local/big.bin -o up/big.bin")") ;;
  esac
}

# run NAME: one timed transfer, checked; appends to $work/NAME.times and .peaks.
run() {
  local name=$1 cmd
  rm -f "$work/down.bin" "$work/server/up/big.bin"
  command_of "$name"
  bench_settle 2000
  bench_time "$work/time.txt" "${cmd[@]}"
  case $name in
    *_down) cmp "$work/down.bin" "$work/server/big.bin" ;;
    *_up) cmp "$work/server/up/big.bin" "$work/local/big.bin" ;;
  esac
  bench_record "$work" "$name"
}

echo "Server: $BENCH_SERVER on 127.0.0.1:$BENCH_PORT, active mode"
echo "Source: $(bench_revision)"
echo "Machine at start: $(bench_machine)"
for direction in down up; do
  for round in $(seq 1 "$bench_runs"); do
    for client in ours curl lftp; do
      run "${client}_$direction"
    done
    echo "  $direction round $round done"
  done
done
echo "Machine at end:   $(bench_machine)"

echo
echo "$bench_mib MiB, $bench_runs runs each ($BENCH_SERVER, loopback, active mode):"
for direction in down up; do
  for client in ours curl lftp; do
    bench_report "$work" "${client}_$direction" "$client $direction" "$bytes"
  done
done
echo
for direction in down up; do
  bench_ratio "$work" "$direction" "our throughput / curl throughput" "curl_$direction" "ours_$direction"
done
