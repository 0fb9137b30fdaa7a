#!/usr/bin/env bash
# Whole-job benchmark: the agent (build-bench/transfer-agent, Release) runs
# real jobs against a local server on loopback (vsftpd, or pyftpdlib when
# vsftpd cannot serve), and in the same run lftp and curl do the same work
# against the same server, all in active mode:
#   - one file (512 MiB by default) down and up;
#   - 1000 files of 4 KiB down by one wildcard entry and up by one local
#     wildcard (lftp: mget/mput; curl: one invocation with a URL range for
#     the download and a -T range for the upload, one connection each);
#   - and, for the agent alone, a job without entries: its fixed cost of
#     starting, connecting and closing.
# The clients take turns within each round, RUNS rounds (default 3). Every
# transferred file is compared with its source; a job must also end with
# Finished=1 and a log without failures. Prints each client's median wall
# time, throughput, CPU time and peak memory (/usr/bin/time).
#   bench/job_bench.sh [BUILD_DIR]     (default: build-bench, a Release build it makes)
# BENCH_MIB, SMALL_COUNT, RUNS and BENCH_SERVER=pyftpdlib override the defaults.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$bench_root"
build_dir=${1:-build-bench}
small_count=${SMALL_COUNT:-1000}
big_bytes=$((bench_mib * 1024 * 1024))
small_bytes=$((small_count * 4096))
((small_count >= 1 && small_count <= 10000)) || { echo "SMALL_COUNT must be 1 to 10000" >&2; exit 1; }

bench_install_tools
bench_build "$build_dir" transfer-agent

work=$(mktemp -d "${TMPDIR:-/tmp}/job-bench.XXXXXX")
cleanup() {
  bench_stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# Server: big.bin and small/f0000 ... ; local: the same, for uploads.
mkdir -p "$work/server/small" "$work/server/up" "$work/local/small" "$work/sandbox" "$work/in"
echo "Preparing $bench_mib MiB and $small_count files of 4 KiB in $work ..."
head -c "$big_bytes" /dev/urandom > "$work/server/big.bin"
head -c "$small_bytes" /dev/urandom > "$work/small.blob"
split -a 4 -d -b 4096 "$work/small.blob" "$work/server/small/f"
rm "$work/small.blob"
cp "$work/server/small/"* "$work/local/small/"
cp "$work/server/big.bin" "$work/local/big.bin"
bench_start_server "$work/server"
url="ftp://127.0.0.1:$BENCH_PORT"
login="$BENCH_USER:$BENCH_PASS"
small_range=$(printf 'f[0000-%04d]' $((small_count - 1)))

# The agent runs from a folder of its own, so its transfer.log lands there;
# its animation clip goes beside it, as where it is installed.
cp "$bench_root/$build_dir/transfer-agent" "$bench_root/$build_dir/working.avi" "$work/sandbox/"
export QT_QPA_PLATFORM=offscreen

# job_text TYPE FILE DEST: a job of one entry (of none without FILE).
job_text() {
  printf '[FTP]\nName=bench\nHost=127.0.0.1\nPort=%s\nUserID=%s\nPassword=%s\n' \
    "$BENCH_PORT" "$BENCH_USER" "$BENCH_PASS"
  if [ $# -eq 1 ]; then
    printf '[Files]\nType=%s\nNum=0\n' "$1"
  else
    printf '[Files]\nType=%s\nNum=1\nFile1=%s\nDest1=%s\n' "$1" "$2" "$3"
  fi
}

# command_of NAME: writes what the run needs and sets cmd to its command line.
# Downloads land in $work/in, uploads in the server's up/.
command_of() {
  case $1 in
    agent_*)
      case $1 in
        agent_empty) job_text 0 ;;
        agent_bigdown) job_text 0 /big.bin "$work/in" ;;
        agent_bigup) job_text 1 "$work/local/big.bin" /up ;;
        agent_smalldown) job_text 0 '/small/*' "$work/in" ;;
        agent_smallup) job_text 1 "$work/local/small/*" /up ;;
      esac > "$work/job.ini"
      # The agent deletes the job file at its end; the link keeps what it wrote.
      ln -f "$work/job.ini" "$work/job.seen"
      rm -f "$work/sandbox/transfer.log"
      # A failed transfer is retried every 10 s until cancelled: bound the run.
      cmd=(timeout 900 "$work/sandbox/transfer-agent" "$work/job.ini") ;;
    lftp_bigdown) cmd=(lftp -c "$(bench_lftp_script "get /big.bin -o $work/in/big.bin")") ;;
    lftp_bigup) cmd=(lftp -c "$(bench_lftp_script "put $work/local/big.bin -o /up/big.bin")") ;;
    lftp_smalldown) cmd=(lftp -c "$(bench_lftp_script "mget -O $work/in /small/*")") ;;
    lftp_smallup) cmd=(lftp -c "$(bench_lftp_script "mput -O /up $work/local/small/*")") ;;
    curl_bigdown) cmd=(curl -sS --ftp-port 127.0.0.1 -u "$login" "$url/big.bin" -o "$work/in/big.bin") ;;
    curl_bigup) cmd=(curl -sS --ftp-port 127.0.0.1 -u "$login" -T "$work/local/big.bin" "$url/up/") ;;
    curl_smalldown) cmd=(curl -sS --ftp-port 127.0.0.1 -u "$login" "$url/small/$small_range" -o "$work/in/f#1") ;;
    curl_smallup) cmd=(curl -sS --ftp-port 127.0.0.1 -u "$login" -T "$work/local/small/$small_range" "$url/up/") ;;
  esac
}

# check NAME: every file of the run arrived intact (and the agent's job
# ended well). Runs as a condition, so each failure returns by itself.
check() {
  local from to f
  case $1 in
    *_bigdown) cmp "$work/in/big.bin" "$work/server/big.bin" || return 1 ;;
    *_bigup) cmp "$work/server/up/big.bin" "$work/local/big.bin" || return 1 ;;
    *_smalldown | *_smallup)
      from=$work/server/small to=$work/in
      [[ $1 == *_smallup ]] && { from=$work/local/small; to=$work/server/up; }
      [ "$(find "$to" -type f | wc -l)" -eq "$small_count" ] || { echo "$1: $(find "$to" -type f | wc -l) files" >&2; return 1; }
      for f in "$from"/*; do cmp "$f" "$to/${f##*/}" || return 1; done ;;
  esac
  [[ $1 == agent_* ]] || return 0
  grep -q '^Finished=1' "$work/job.seen" || { echo "$1: the job did not finish" >&2; return 1; }
  if grep -E 'Failed|Retrying|Connect error|Try nr\.' "$work/sandbox/transfer.log" >&2; then
    echo "$1: the log shows failures" >&2
    return 1
  fi
}

# run NAME: one timed run from empty destinations, checked.
run() {
  local name=$1 cmd
  rm -rf "$work/in" "$work/server/up"/*
  mkdir -p "$work/in"
  command_of "$name"
  bench_settle 2000
  bench_time "$work/time.txt" "${cmd[@]}"
  if ! check "$name"; then
    [[ $name != agent_* ]] || tail -n 30 "$work/sandbox/transfer.log" >&2
    return 1
  fi
  bench_record "$work" "$name"
}

# "empty": the agent alone, a job without entries (start, connect, close).
workloads=(empty bigdown bigup smalldown smallup)
clients=(agent lftp curl)
echo "Server: $BENCH_SERVER on 127.0.0.1:$BENCH_PORT, active mode"
echo "Source: $(bench_revision)"
echo "Machine at start: $(bench_machine)"
for round in $(seq 1 "$bench_runs"); do
  for workload in "${workloads[@]}"; do
    for client in "${clients[@]}"; do
      [[ $workload != empty || $client == agent ]] || continue
      run "${client}_$workload"
    done
  done
  echo "  round $round done"
done
echo "Machine at end:   $(bench_machine)"

echo
echo "$bench_mib MiB file, $small_count files of 4 KiB, $bench_runs runs each ($BENCH_SERVER, loopback, active mode):"
declare -A label=([empty]="empty job" [bigdown]="$bench_mib MiB down" [bigup]="$bench_mib MiB up"
                  [smalldown]="$small_count x 4 KiB down" [smallup]="$small_count x 4 KiB up")
declare -A bytes=([empty]=0 [bigdown]=$big_bytes [bigup]=$big_bytes [smalldown]=$small_bytes [smallup]=$small_bytes)
for workload in "${workloads[@]}"; do
  for client in "${clients[@]}"; do
    [[ $workload != empty || $client == agent ]] || continue
    bench_report "$work" "${client}_$workload" "$client ${label[$workload]}" "${bytes[$workload]}"
  done
done
echo
for workload in bigdown bigup; do
  bench_ratio "$work" "${label[$workload]}" "agent throughput / curl throughput" "curl_$workload" "agent_$workload"
done
for workload in smalldown smallup; do
  bench_ratio "$work" "${label[$workload]}" "agent time / lftp time" "agent_$workload" "lftp_$workload"
done
