#!/usr/bin/env bash
# Network benchmark: the agent moves one file (512 MiB by default) down and
# up over loopback in active and passive mode, in clear text and over
# explicit TLS, and curl --ssl-reqd moves it over TLS against the same
# vsftpd (TLS allowed, session reuse required) in the same run. Every
# transferred file is compared with its source. Prints the median wall time,
# throughput and peak memory (/usr/bin/time) of each, over RUNS rounds.
#   bench/network_bench.sh [BUILD_DIR]    (default: build-bench, a Release build it makes)
# BENCH_MIB (size, default 512) and RUNS (default 3) override the defaults;
# AGENT_ENV adds NAME=VALUE settings to the agent's environment alone (for
# example MALLOC_TOP_PAD_=4194304, to compare glibc heap settings).
# Needs vsftpd, curl, openssl-capable python3-cryptography and GNU time;
# vsftpd runs as the calling user (run_as_launching_user, so no chroot:
# the job names the files relative to the served folder).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$bench_root
cd "$root"
bench_build "${1:-build-bench}" transfer-agent
build_dir=$root/${1:-build-bench}
mib=${BENCH_MIB:-512}
runs=${RUNS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/network-bench.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/certs" "$work/server/up" "$work/local" "$work/in" "$work/sandbox"
/usr/bin/python3 "$root/tests/ftpserver/make_certs.py" "$work/certs"
echo "Preparing a $mib MiB file in $work ..."
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/server/big.bin"
cp "$work/server/big.bin" "$work/local/big.bin"
chmod 555 "$work/server"
chmod 777 "$work/server/up"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
seccomp_sandbox=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
anon_root=$work/server
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
require_ssl_reuse=YES
rsa_cert_file=$work/certs/server.pem
rsa_private_key_file=$work/certs/server.key
pasv_enable=YES
port_enable=YES
xferlog_enable=NO
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" & server_pid=$!
for _ in $(seq 50); do
  curl -s --max-time 1 "ftp://127.0.0.1:$port/" -o /dev/null && break
  sleep 0.1
done

cp "$build_dir/transfer-agent" "$build_dir/working.avi" "$work/sandbox/"
export QT_QPA_PLATFORM=offscreen
ca=$work/certs/ca.pem
url=ftp://127.0.0.1:$port

# job DIRECTION PASSIVE TLS: a job of one entry.
job() {
  printf '[FTP]\nName=bench\nHost=127.0.0.1\nPort=%s\nUserID=anonymous\nPassword=guest\n' "$port"
  printf 'Passive=%s\nTLS=%s\nTLSCAFile=%s\n' "$2" "$3" "$ca"
  if [ "$1" = down ]; then
    printf '[Files]\nType=0\nNum=1\nFile1=big.bin\nDest1=%s\n' "$work/in"
  else
    printf '[Files]\nType=1\nNum=1\nFile1=%s\nDest1=up\n' "$work/local/big.bin"
  fi
}

# command_of NAME: sets cmd (and writes the job file for the agent).
command_of() {
  local direction=${1##*_}
  case $1 in
    agent_*)
      local passive=0 tls=0
      [[ $1 == *passive* ]] && passive=1
      [[ $1 == *tls* ]] && tls=1
      job "$direction" "$passive" "$tls" > "$work/job.ini"
      ln -f "$work/job.ini" "$work/job.seen"
      rm -f "$work/sandbox/transfer.log"
      cmd=(timeout 900 env ${AGENT_ENV:-} "$work/sandbox/transfer-agent" "$work/job.ini") ;;
    curl_tls_down) cmd=(curl -sS --ssl-reqd --cacert "$ca" -u anonymous:guest "$url/big.bin" -o "$work/in/big.bin") ;;
    curl_tls_up) cmd=(curl -sS --ssl-reqd --cacert "$ca" -u anonymous:guest -T "$work/local/big.bin" "$url/up/") ;;
  esac
}

check() {
  case $1 in
    *_down) cmp "$work/in/big.bin" "$work/server/big.bin" ;;
    *_up) cmp "$work/server/up/big.bin" "$work/local/big.bin" ;;
  esac
  [[ $1 == agent_* ]] || return 0
  grep -q '^Finished=1' "$work/job.seen" || { echo "$1: the job did not finish" >&2; return 1; }
  ! grep -E 'Failed|Retrying|Connect error|Try nr\.' "$work/sandbox/transfer.log" >&2
}

names=(agent_active_down agent_passive_down agent_active_tls_down agent_passive_tls_down curl_tls_down
       agent_active_up agent_passive_up agent_active_tls_up agent_passive_tls_up curl_tls_up)
declare -A times mems
for round in $(seq "$runs"); do
  for name in "${names[@]}"; do
    rm -f "$work/in/big.bin" "$work/server/up/big.bin"
    command_of "$name"
    /usr/bin/time -f "%e %M" -o "$work/time" "${cmd[@]}" > /dev/null 2>&1
    check "$name" || { echo "$name failed" >&2; exit 1; }
    read -r secs kib < "$work/time"
    times[$name]+="$secs "
    mems[$name]+="$kib "
    echo "round $round: $name ${secs}s ${kib} KiB"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo
printf '%-24s %9s %10s %12s\n' client "time (s)" "MiB/s" "peak (MiB)"
for name in "${names[@]}"; do
  t=$(echo "${times[$name]}" | median)
  m=$(echo "${mems[$name]}" | median)
  printf '%-24s %9s %10.0f %12.0f\n' "$name" "$t" "$(echo "$mib / $t" | bc -l)" "$(echo "$m / 1024" | bc -l)"
done
