#!/usr/bin/env bash
# Whole-job benchmark: the agent (build-bench/transfer-agent, Release) runs
# real jobs against a local server on loopback (vsftpd, or pyftpdlib when
# vsftpd cannot serve), and in the same run lftp and curl do the same work
# against the same server, all in active mode. The agent runs every job
# twice: with its window shown ("agent") and with HideForm=1 ("agenthide").
#   - one file (512 MiB by default) down and up;
#   - 1000 files of 4 KiB down by one wildcard entry and up by one local
#     wildcard (lftp: mget/mput; curl: one invocation with a URL range for
#     the download and a -T range for the upload, one connection each);
#   - the fixed cost of each client: for the agent a job without entries
#     (starting, connecting, closing), for lftp and curl the download of a
#     one-byte file; the "transfer part" of a run is its time minus this;
#   - for the memory column, 10 000 files of 4 KiB down by one wildcard
#     entry, the agent with its window hidden alone (MANY_COUNT; 0 skips it).
# The clients take turns within each round, RUNS rounds (default 3). Every
# transferred file is compared with its source; a job must also end with
# Finished=1 and a log without failures. Prints each client's median wall
# time, the best run, throughput, CPU time and peak memory (/usr/bin/time).
#   bench/job_bench.sh [BUILD_DIR]     (default: build-bench, a Release build it makes)
# BENCH_MIB, SMALL_COUNT, MANY_COUNT, RUNS and BENCH_SERVER=pyftpdlib
# override the defaults.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$bench_root"
build_dir=${1:-build-bench}
small_count=${SMALL_COUNT:-1000}
many_count=${MANY_COUNT:-10000}
big_bytes=$((bench_mib * 1024 * 1024))
small_bytes=$((small_count * 4096))
((small_count >= 1 && small_count <= 10000)) || { echo "SMALL_COUNT must be 1 to 10000" >&2; exit 1; }
((many_count >= 0 && many_count <= 99999)) || { echo "MANY_COUNT must be 0 to 99999" >&2; exit 1; }

bench_install_tools
bench_build "$build_dir" transfer-agent

work=$(mktemp -d "${TMPDIR:-/tmp}/job-bench.XXXXXX")
cleanup() {
  bench_stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# Server: big.bin, tiny.bin, small/f0000 ... and many/f00000 ...; local:
# big.bin and small/, for uploads.
mkdir -p "$work/server/small" "$work/server/many" "$work/server/up" "$work/local/small" "$work/sandbox" "$work/in"
echo "Preparing $bench_mib MiB, $small_count and $many_count files of 4 KiB in $work ..."
head -c "$big_bytes" /dev/urandom > "$work/server/big.bin"
head -c 1 /dev/urandom > "$work/server/tiny.bin"
head -c "$small_bytes" /dev/urandom > "$work/small.blob"
split -a 4 -d -b 4096 "$work/small.blob" "$work/server/small/f"
if ((many_count > 0)); then
  head -c $((many_count * 4096)) /dev/urandom > "$work/many.blob"
  split -a 5 -d -b 4096 "$work/many.blob" "$work/server/many/f"
fi
rm -f "$work/small.blob" "$work/many.blob"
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

# job_text HIDE TYPE FILE DEST: a job of one entry (of none without FILE),
# its window hidden when HIDE is 1.
job_text() {
  printf '[FTP]\nName=bench\nHost=127.0.0.1\nPort=%s\nUserID=%s\nPassword=%s\nHideForm=%s\n' \
    "$BENCH_PORT" "$BENCH_USER" "$BENCH_PASS" "$1"
  if [ $# -eq 2 ]; then
    printf '[Files]\nType=%s\nNum=0\n' "$2"
  else
    printf '[Files]\nType=%s\nNum=1\nFile1=%s\nDest1=%s\n' "$2" "$3" "$4"
  fi
}

# command_of NAME: writes what the run needs and sets cmd to its command line.
# Downloads land in $work/in, uploads in the server's up/.
command_of() {
  local hide=0
  case $1 in
    agent*)
      [[ $1 == agenthide_* ]] && hide=1
      case ${1#*_} in
        fixed) job_text $hide 0 ;;
        bigdown) job_text $hide 0 /big.bin "$work/in" ;;
        bigup) job_text $hide 1 "$work/local/big.bin" /up ;;
        smalldown) job_text $hide 0 '/small/*' "$work/in" ;;
        smallup) job_text $hide 1 "$work/local/small/*" /up ;;
        manydown) job_text $hide 0 '/many/*' "$work/in" ;;
      esac > "$work/job.ini"
      # The agent deletes the job file at its end; the link keeps what it wrote.
      ln -f "$work/job.ini" "$work/job.seen"
      rm -f "$work/sandbox/transfer.log"
      # A failed transfer is retried every 10 s until cancelled: bound the run.
      cmd=(timeout 900 "$work/sandbox/transfer-agent" "$work/job.ini") ;;
    lftp_fixed) cmd=(lftp -c "$(bench_lftp_script "get /tiny.bin -o $work/in/tiny.bin")") ;;
    lftp_bigdown) cmd=(lftp -c "$(bench_lftp_script "get /big.bin -o $work/in/big.bin")") ;;
    lftp_bigup) cmd=(lftp -c "$(bench_lftp_script "put $work/local/big.bin -o /up/big.bin")") ;;
    lftp_smalldown) cmd=(lftp -c "$(bench_lftp_script "mget -O $work/in /small/*")") ;;
    lftp_smallup) cmd=(lftp -c "$(bench_lftp_script "mput -O /up $work/local/small/*")") ;;
    curl_fixed) cmd=(curl -sS --ftp-port 127.0.0.1 -u "$login" "$url/tiny.bin" -o "$work/in/tiny.bin") ;;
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
    lftp_fixed | curl_fixed) cmp "$work/in/tiny.bin" "$work/server/tiny.bin" || return 1 ;;
    *_smalldown | *_smallup | *_manydown)
      from=$work/server/small to=$work/in
      [[ $1 == *_smallup ]] && { from=$work/local/small; to=$work/server/up; }
      [[ $1 == *_manydown ]] && from=$work/server/many
      [ "$(find "$to" -type f | wc -l)" -eq "$(find "$from" -type f | wc -l)" ] ||
        { echo "$1: $(find "$to" -type f | wc -l) files" >&2; return 1; }
      for f in "$from"/*; do cmp "$f" "$to/${f##*/}" || return 1; done ;;
  esac
  [[ $1 == agent* ]] || return 0
  grep -q '^Finished=1' "$work/job.seen" || { echo "$1: the job did not finish" >&2; return 1; }
  # 10 000 data connections within seconds use up the loopback's ephemeral
  # ports (each leaves a TIME-WAIT for a minute): the server may then fail
  # to connect back (425) and the agent retries that file. Every file must
  # still have arrived intact; the retries are counted, not failed.
  if [[ $1 == *_manydown ]]; then
    echo "$1: $(grep -c 'Try nr\.' "$work/sandbox/transfer.log" || true) files retried"
    return 0
  fi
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
    [[ $name != agent* ]] || tail -n 30 "$work/sandbox/transfer.log" >&2
    return 1
  fi
  bench_record "$work" "$name"
}

# Which clients run a workload: the 10 000 files only for the agent with
# its window hidden (their column is its memory).
runs_workload() {
  case $2 in
    manydown) [[ $1 == agenthide ]] && ((many_count > 0)) ;;
    *) return 0 ;;
  esac
}

workloads=(fixed bigdown bigup smalldown smallup manydown)
clients=(agent agenthide lftp curl)
echo "Server: $BENCH_SERVER on 127.0.0.1:$BENCH_PORT, active mode"
echo "Source: $(bench_revision)"
echo "Machine at start: $(bench_machine)"
for round in $(seq 1 "$bench_runs"); do
  for workload in "${workloads[@]}"; do
    for client in "${clients[@]}"; do
      runs_workload "$client" "$workload" || continue
      run "${client}_$workload"
    done
  done
  echo "  round $round done"
done
echo "Machine at end:   $(bench_machine)"

echo
echo "$bench_mib MiB file, $small_count and $many_count files of 4 KiB, $bench_runs runs each ($BENCH_SERVER, loopback, active mode):"
declare -A label=([fixed]="fixed cost" [bigdown]="$bench_mib MiB down" [bigup]="$bench_mib MiB up"
                  [smalldown]="$small_count x 4 KiB down" [smallup]="$small_count x 4 KiB up"
                  [manydown]="$many_count x 4 KiB down")
declare -A bytes=([fixed]=0 [bigdown]=$big_bytes [bigup]=$big_bytes [smalldown]=$small_bytes
                  [smallup]=$small_bytes [manydown]=$((many_count * 4096)))
for workload in "${workloads[@]}"; do
  for client in "${clients[@]}"; do
    runs_workload "$client" "$workload" || continue
    bench_report "$work" "${client}_$workload" "$client ${label[$workload]}" "${bytes[$workload]}"
  done
done
echo
echo "Whole runs, and the transfer part (a run minus its client's fixed cost), by median and by best run:"
for agent in agent agenthide; do
  for workload in bigdown bigup; do
    bench_ratio "$work" "$agent ${label[$workload]}" "throughput / curl's" "curl_$workload" "${agent}_$workload"
    bench_part_ratio "$work" "$agent ${label[$workload]}" "transfer part, throughput / curl's" \
      "curl_$workload" curl_fixed "${agent}_$workload" "${agent}_fixed"
  done
  for workload in smalldown smallup; do
    bench_ratio "$work" "$agent ${label[$workload]}" "time / lftp's" "${agent}_$workload" "lftp_$workload"
    bench_part_ratio "$work" "$agent ${label[$workload]}" "transfer part, time / lftp's" \
      "${agent}_$workload" "${agent}_fixed" "lftp_$workload" lftp_fixed
  done
done
