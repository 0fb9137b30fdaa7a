# Shared by the benchmark scripts (sourced, not run): tools, the Release
# build, the loopback FTP server, timing and the machine line.
#
# After bench_start_server ROOT:
#   BENCH_SERVER  "vsftpd" or "pyftpdlib" (what serves)
#   BENCH_PORT    its port on 127.0.0.1
#   BENCH_USER, BENCH_PASS  the login
# ROOT is the server's root; files go to ROOT, uploads to ROOT/up (the one
# folder the server may write to). BENCH_SERVER=pyftpdlib before the call
# skips vsftpd.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The size of the large file and the number of runs of each transfer.
bench_mib=${BENCH_MIB:-512}
bench_runs=${RUNS:-3}

# Installs vsftpd, lftp, curl, GNU time and ss when missing (sudo when not root).
bench_install_tools() {
  local missing=() p
  for p in vsftpd lftp curl time iproute2; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing ${missing[*]} ..."
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" > /dev/null
}

# bench_build BUILD_DIR TARGET...: a Release build of the targets.
bench_build() {
  local dir=$1; shift
  cmake -S "$bench_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DAGENT_BUILD_BENCH=ON -DAGENT_BUILD_TESTS=OFF > /dev/null
  cmake --build "$dir" --target "$@" > /dev/null
}

bench_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

bench_server_pid=""
bench_server_dir=""

# vsftpd as an anonymous server with uploads into ROOT/up, on its own
# configuration; chrooted into ROOT, which therefore must not be writable
# by the server's user. Needs root.
bench_start_vsftpd() {
  local root=$1 conf_dir=$2 ftp_user=ftp
  [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/vsftpd ] || return 1
  getent passwd ftp > /dev/null || ftp_user=nobody
  mkdir -p "$conf_dir/empty"
  chmod 755 "$conf_dir/empty" "$root"
  chmod 777 "$root/up"
  # The chroot happens as root, but the session's user must reach files.
  chmod -R a+rX "$root"
  BENCH_PORT=$(bench_free_port)
  cat > "$conf_dir/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$BENCH_PORT
background=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
anon_root=$root
ftp_username=$ftp_user
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
anon_umask=022
secure_chroot_dir=$conf_dir/empty
port_enable=YES
connect_from_port_20=NO
port_promiscuous=NO
pasv_enable=YES
pasv_address=127.0.0.1
ssl_enable=NO
xferlog_enable=NO
dirmessage_enable=NO
seccomp_sandbox=NO
isolate_network=NO
max_clients=64
max_per_ip=64
idle_session_timeout=600
data_connection_timeout=600
EOF
  /usr/sbin/vsftpd "$conf_dir/vsftpd.conf" > "$conf_dir/server.log" 2>&1 &
  bench_server_pid=$!
  BENCH_USER=anonymous
  BENCH_PASS=bench@example.org
  # It serves when an anonymous login can list the root and write to up/.
  local probe=$conf_dir/probe.txt
  echo probe > "$probe"
  local _
  for _ in $(seq 1 50); do
    if curl -sS --max-time 5 --ftp-port 127.0.0.1 -u "$BENCH_USER:$BENCH_PASS" -T "$probe" \
         "ftp://127.0.0.1:$BENCH_PORT/up/probe.txt" 2> "$conf_dir/probe.err"; then
      rm -f "$root/up/probe.txt"
      return 0
    fi
    kill -0 "$bench_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "vsftpd cannot serve here: $(cat "$conf_dir/server.log" "$conf_dir/probe.err" 2>/dev/null | tail -2)" >&2
  bench_kill_server
  return 1
}

# pyftpdlib (Debian's, run by /usr/bin/python3) with one user on ROOT.
bench_start_pyftpdlib() {
  local root=$1 conf_dir=$2
  BENCH_USER=bench
  BENCH_PASS="bench-$RANDOM$RANDOM"
  FTP_TEST_PASSWORD="$BENCH_PASS" /usr/bin/python3 -u "$bench_root/tests/ftpserver/pyftpd_server.py" \
    --root "$root" --user "$BENCH_USER" > "$conf_dir/server.out" 2> "$conf_dir/server.log" &
  bench_server_pid=$!
  local _
  for _ in $(seq 1 100); do grep -q '^READY ' "$conf_dir/server.out" 2>/dev/null && break; sleep 0.1; done
  BENCH_PORT=$(awk '/^READY /{print $2; exit}' "$conf_dir/server.out")
  [ -n "$BENCH_PORT" ] || { cat "$conf_dir/server.log" >&2; return 1; }
}

# bench_start_server ROOT: vsftpd, or pyftpdlib when vsftpd cannot serve.
bench_start_server() {
  local root=$1
  bench_server_dir=$(mktemp -d "${TMPDIR:-/tmp}/bench-server.XXXXXX")
  chmod 755 "$bench_server_dir"
  mkdir -p "$root/up"
  if [ "${BENCH_SERVER:-vsftpd}" = vsftpd ] && bench_start_vsftpd "$root" "$bench_server_dir"; then
    BENCH_SERVER=vsftpd
  else
    bench_start_pyftpdlib "$root" "$bench_server_dir" || { echo "no FTP server could start" >&2; exit 1; }
    BENCH_SERVER=pyftpdlib
  fi
}

bench_kill_server() {
  if [ -n "$bench_server_pid" ]; then
    kill "$bench_server_pid" 2>/dev/null || true
    wait "$bench_server_pid" 2>/dev/null || true
    bench_server_pid=""
  fi
}

bench_stop_server() {
  bench_kill_server
  [ -z "$bench_server_dir" ] || rm -rf "$bench_server_dir"
  bench_server_dir=""
}

# The lftp script for COMMANDS in active mode against the server
# (run as: lftp -c "$(bench_lftp_script COMMANDS)").
bench_lftp_script() {
  echo "set ftp:passive-mode false; set ftp:ssl-allow false; set xfer:clobber true;
        set net:max-retries 1; set cmd:fail-exit true;
        open -u '$BENCH_USER','$BENCH_PASS' -p $BENCH_PORT 127.0.0.1; $1"
}

# bench_time OUT COMMAND...: runs the command under /usr/bin/time and writes
# "wall_seconds peak_kib user_seconds system_seconds" to OUT; the command's
# output goes to OUT.log. Fails with that output when the command fails.
bench_time() {
  local out=$1; shift
  sync
  if ! /usr/bin/time -f "%e %M %U %S" -o "$out" "$@" > "$out.log" 2>&1; then
    echo "failed: $*" >&2
    cat "$out.log" >&2
    return 1
  fi
}

# bench_record DIR NAME: adds the timing of bench_time DIR/time.txt to NAME's runs.
bench_record() {
  local seconds kib user sys
  read -r seconds kib user sys < "$1/time.txt"
  echo "$seconds" >> "$1/$2.times"
  echo "$kib" >> "$1/$2.peaks"
  awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f\n", u + s }' >> "$1/$2.cpu"
}

# bench_report DIR NAME LABEL BYTES: prints NAME's median wall time,
# throughput, median CPU time, peak memory, best wall time and every run's
# wall time; leaves the median in DIR/NAME.median.
bench_report() {
  local times cpu median peak
  mapfile -t times < "$1/$2.times"
  mapfile -t cpu < "$1/$2.cpu"
  median=$(bench_median "${times[@]}")
  peak=$(sort -n "$1/$2.peaks" | tail -1)
  echo "$median" > "$1/$2.median"
  printf '%s\n' "${times[@]}" | sort -g | head -1 > "$1/$2.best"
  printf '%-24s wall %6.2f s %7s MiB/s  cpu %5.2f s  peak %3d MiB  best %5.2f s  (runs: %s)\n' "$3" \
    "$median" "$(bench_mibs "$4" "$median")" "$(bench_median "${cpu[@]}")" "$((peak / 1024))" \
    "$(printf '%s\n' "${times[@]}" | sort -g | head -1)" "${times[*]}"
}

# bench_ratio DIR LABEL TEXT A B: prints "LABEL TEXT = " and the ratio of
# the median times of the runs named A and B.
bench_ratio() {
  awk -v a="$(cat "$1/$4.median")" -v b="$(cat "$1/$5.median")" -v l="$2" -v t="$3" \
    'BEGIN { printf "%-20s %s = %.2f\n", l, t, (b > 0 ? a / b : 0) }'
}

# bench_part_ratio DIR LABEL TEXT A A0 B B0: prints "LABEL TEXT = " and
# (A - A0) / (B - B0) of the median times, then the same of the best runs:
# the ratio of the parts of two runs that remain after each client's fixed
# cost (A0, B0) is taken off.
bench_part_ratio() {
  local m b
  m=$(awk -v a="$(cat "$1/$4.median")" -v a0="$(cat "$1/$5.median")" \
          -v b="$(cat "$1/$6.median")" -v b0="$(cat "$1/$7.median")" \
          'BEGIN { if (b - b0 > 0) printf "%.2f", (a - a0) / (b - b0); else printf "n/a" }')
  b=$(awk -v a="$(cat "$1/$4.best")" -v a0="$(cat "$1/$5.best")" \
          -v b="$(cat "$1/$6.best")" -v b0="$(cat "$1/$7.best")" \
          'BEGIN { if (b - b0 > 0) printf "%.2f", (a - a0) / (b - b0); else printf "n/a" }')
  printf '%-20s %s = %s (best runs: %s)\n' "$2" "$3" "$m" "$b"
}

# bench_settle MAX: waits (at most two minutes) until no more than MAX TCP
# connections are in TIME-WAIT. Every data connection leaves one for a
# minute, and each holds a local port: with thousands of them, picking a
# free port for the next data connection costs the kernel enough to swamp
# the time of a many-file run.
bench_settle() {
  local _
  for _ in $(seq 1 120); do
    [ "$(ss -tan state time-wait | wc -l)" -gt "$1" ] || return 0
    sleep 1
  done
}

# The median of the numbers given as arguments.
bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

# MiB/s for BYTES in SECONDS.
bench_mibs() {
  awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? b / 1048576 / s : 0) }'
}

# What was measured: the commit, and whether src/ had changes of its own.
bench_revision() {
  local rev
  rev=$(git -C "$bench_root" rev-parse --short HEAD 2>/dev/null || echo unknown)
  if [ -n "$(git -C "$bench_root" status --porcelain -- src 2>/dev/null)" ]; then
    echo "$rev with uncommitted changes in src/"
  else
    echo "$rev"
  fi
}

bench_machine() {
  echo "$(nproc) cores ($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)), load average $(cut -d' ' -f1-3 /proc/loadavg), $(($(ss -tan state time-wait | wc -l) - 1)) TCP in TIME-WAIT"
}
