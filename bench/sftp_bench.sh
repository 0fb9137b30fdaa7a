#!/usr/bin/env bash
# SFTP session benchmark: one file (512 MiB by default) down and up, and
# 1000 files of 4 KiB down and up by mask, over loopback, with the agent's
# SFTP session (sftp_bench), the whole agent running SFTP jobs
# (transfer-agent, Protocol=SFTP; window shown, and hidden with HideForm=1)
# and OpenSSH's sftp client (-b batch with
# get and put), against the same local sshd (its own configuration, key
# login) in the same run. The clients take turns within each round, RUNS rounds
# (default 3); every transferred file is compared with its source. Prints
# each client's median wall time, throughput and peak memory (/usr/bin/time)
# and the ratios to sftp's, then what each way of ciphering the download
# costs (cipher_bench).
#   bench/sftp_bench.sh [BUILD_DIR]     (default: build-bench, a Release build it makes)
# BENCH_MIB (size), RUNS and SMALL_COUNT override the defaults.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$bench_root"
build_dir=${1:-build-bench}
bytes=$((bench_mib * 1024 * 1024))
small_count=${SMALL_COUNT:-1000}

missing=()
for p in openssh-server openssh-client time iproute2; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" > /dev/null
fi
bench_build "$build_dir" sftp_bench cipher_bench transfer-agent agent_sftp_module
bench="$bench_root/$build_dir/bench/sftp_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/sftp-bench.XXXXXX")
sshd_pid=""
cleanup() {
  [ -z "$sshd_pid" ] || { kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

# --- sshd on loopback with its own keys and configuration ---------------------
user=$(id -un)
port=$(bench_free_port)
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
chmod 644 "$work/authorized_keys"
cat > "$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $work/authorized_keys
StrictModes no
PermitRootLogin prohibit-password
AllowUsers $user
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then mkdir -m 0755 /run/sshd; fi
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2> "$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 1 100); do
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
fingerprint=$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{ print $2 }')
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_key.pub")" > "$work/known_hosts"

# --- the files ------------------------------------------------------------------
mkdir -p "$work/server/small" "$work/local/small"
echo "Preparing a $bench_mib MiB file and $small_count files of 4 KiB in $work ..."
head -c "$bytes" /dev/urandom > "$work/server/big.bin"
cp "$work/server/big.bin" "$work/local/big.bin"
for i in $(seq -f '%04g' 0 $((small_count - 1))); do
  head -c 4096 /dev/urandom > "$work/server/small/f$i.dat"
done
cp "$work/server/small/"* "$work/local/small/"

sftp_cmd=(sftp -q -F /dev/null -P "$port" -i "$work/client_key" -o IdentitiesOnly=yes -o BatchMode=yes
          -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$work/known_hosts" -b "$work/batch")
ours=("$bench" _ 127.0.0.1 "$port" "$user" "$work/client_key" "$fingerprint")

# The agent runs from a folder of its own, so its transfer.log lands there;
# its SFTP module goes beside it.
mkdir -p "$work/sandbox"
cp "$bench_root/$build_dir/transfer-agent" "$bench_root/$build_dir/transfer-agent-sftp.so" "$work/sandbox/"
[ ! -f "$bench_root/$build_dir/working.avi" ] || cp "$bench_root/$build_dir/working.avi" "$work/sandbox/"
export QT_QPA_PLATFORM=offscreen

# agent_job TYPE FILE DEST HIDE: an SFTP job of one entry (HIDE: HideForm).
agent_job() {
  printf '[FTP]\nName=bench\nProtocol=SFTP\nHost=127.0.0.1\nPort=%s\nUserID=%s\nKeyFile=%s\nHostKeyFingerprint=%s\nHideForm=%s\n' \
    "$port" "$user" "$work/client_key" "$fingerprint" "$4"
  printf '[Files]\nType=%s\nNum=1\nFile1=%s\nDest1=%s\n' "$1" "$2" "$3"
}

# command_of NAME: sets cmd to one transfer (and writes sftp's batch file).
# Large downloads land in down.bin, uploads in server/up.bin; small files
# go to mdown/ and server/mup/.
command_of() {
  case $1 in
    ours_down) cmd=("${ours[@]}" "$work/server/big.bin" "$work/down.bin"); cmd[1]=down ;;
    ours_up) cmd=("${ours[@]}" "$work/server/up.bin" "$work/local/big.bin"); cmd[1]=up ;;
    ours_mdown) cmd=("${ours[@]}" "$work/server/small/*.dat" "$work/mdown"); cmd[1]=mdown ;;
    ours_mup) cmd=("${ours[@]}" "$work/server/mup" "$work/local/small/*.dat"); cmd[1]=mup ;;
    agent_* | agenthidden_*)
      local hide=0
      [[ $1 != agenthidden_* ]] || hide=1
      # The agent's large files land in mdown/ and server/mup/ under their
      # own name; run() moves them where the checks look.
      case ${1#*_} in
        down) agent_job 0 "$work/server/big.bin" "$work/mdown" "$hide" ;;
        up) agent_job 1 "$work/local/big.bin" "$work/server/mup" "$hide" ;;
        mdown) agent_job 0 "$work/server/small/*.dat" "$work/mdown" "$hide" ;;
        mup) agent_job 1 "$work/local/small/*.dat" "$work/server/mup" "$hide" ;;
      esac > "$work/job.ini"
      # The agent deletes the job file at its end; the link keeps what it wrote.
      ln -f "$work/job.ini" "$work/job.seen"
      rm -f "$work/sandbox/transfer.log"
      # A failed transfer is retried every 10 s until cancelled: bound the run.
      cmd=(timeout 900 "$work/sandbox/transfer-agent" "$work/job.ini") ;;
    sftp_*)
      case $1 in
        sftp_down) echo "get $work/server/big.bin $work/down.bin" ;;
        sftp_up) echo "put $work/local/big.bin $work/server/up.bin" ;;
        sftp_mdown) printf 'lcd %s\nget %s\n' "$work/mdown" "$work/server/small/*.dat" ;;
        sftp_mup) printf 'cd %s\nput %s\n' "$work/server/mup" "$work/local/small/*.dat" ;;
      esac > "$work/batch"
      cmd=("${sftp_cmd[@]}" "$user@127.0.0.1") ;;
  esac
}

# run NAME: one timed transfer, checked; appends to $work/NAME.times and .peaks.
run() {
  local name=$1 cmd
  rm -rf "$work/down.bin" "$work/server/up.bin" "$work/mdown" "$work/server/mup"
  mkdir -p "$work/mdown" "$work/server/mup"
  command_of "$name"
  bench_settle 2000
  bench_time "$work/time.txt" "${cmd[@]}"
  case $name in
    agent_* | agenthidden_*)
      grep -q '^Finished=1' "$work/job.seen" || { echo "$name: the job did not finish" >&2; return 1; }
      if grep -E 'Failed|Retrying|Connect error|Try nr\.' "$work/sandbox/transfer.log" >&2; then
        echo "$name: the log shows failures" >&2
        return 1
      fi ;;
  esac
  case $name in
    agent_down | agenthidden_down) mv "$work/mdown/big.bin" "$work/down.bin" ;;
    agent_up | agenthidden_up) mv "$work/server/mup/big.bin" "$work/server/up.bin" ;;
  esac
  case $name in
    *_down) cmp "$work/down.bin" "$work/server/big.bin" ;;
    *_up) cmp "$work/server/up.bin" "$work/local/big.bin" ;;
    *_mdown) diff -r "$work/mdown" "$work/server/small" > /dev/null ;;
    *_mup) diff -r "$work/server/mup" "$work/local/small" > /dev/null ;;
  esac
  bench_record "$work" "$name"
}

echo "Server: $(/usr/sbin/sshd -V 2>&1 | head -1) on 127.0.0.1:$port, internal-sftp"
echo "Client: $(ssh -V 2>&1)"
echo "Source: $(bench_revision)"
echo "Machine at start: $(bench_machine)"
for workload in down up mdown mup; do
  for round in $(seq 1 "$bench_runs"); do
    for client in ours agent agenthidden sftp; do
      run "${client}_$workload"
    done
    echo "  $workload round $round done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  done
done
echo "Machine at end:   $(bench_machine)"

echo
echo "$bench_mib MiB and $small_count x 4 KiB, $bench_runs runs each (sshd, loopback):"
for workload in down up mdown mup; do
  size=$bytes
  [[ $workload == m* ]] && size=$((small_count * 4096))
  for client in ours agent agenthidden sftp; do
    bench_report "$work" "${client}_$workload" "$client $workload" "$size"
  done
done
echo
for workload in down up; do
  bench_ratio "$work" "$workload" "our throughput / sftp throughput" "sftp_$workload" "ours_$workload"
  bench_ratio "$work" "$workload" "agent throughput / sftp throughput" "sftp_$workload" "agent_$workload"
  bench_ratio "$work" "$workload" "hidden agent throughput / sftp throughput" "sftp_$workload" "agenthidden_$workload"
done
for workload in mdown mup; do
  bench_ratio "$work" "$workload" "our time / sftp time" "ours_$workload" "sftp_$workload"
  bench_ratio "$work" "$workload" "agent time / sftp time" "agent_$workload" "sftp_$workload"
  bench_ratio "$work" "$workload" "hidden agent time / sftp time" "agenthidden_$workload" "sftp_$workload"
done

# What the packet protection of the download costs the receiver: libssh2
# 1.10's per-block cipher calls against whole-packet ones.
echo
"$bench_root/$build_dir/bench/cipher_bench" "$bench_mib"
