#!/usr/bin/env bash
# Starts a throwaway S3 server on loopback for the tests, the demo and the benchmarks: a
# single-node Ceph cluster (one monitor, one OSD, no manager, no cephx inside the cluster) and
# a RADOS Gateway serving S3 over HTTP and HTTPS on 127.0.0.1 (and ::1 when present).
#
# Usage: scripts/s3server-start.sh DIR
#
# Everything lives in DIR. The ports (HTTP, HTTPS, monitor) are picked free at start, so
# several servers can run side by side in different DIRs. A server left in DIR by an earlier
# run (crashed or not) is stopped and DIR wiped first. On success DIR/env holds the endpoint
# and keys as KEY=VALUE lines (also shell syntax: `set -a; . DIR/env; set +a`); on failure
# the daemons this run started are stopped and DIR/log keeps their logs.
#
# Environment:
#   OXS3_S3SERVER_BACKEND   memstore (default: data in RAM) or bluestore (sparse file in DIR)
#   OXS3_S3SERVER_STORE_GB  OSD capacity in GiB (default 16)
#   OXS3_S3SERVER_DEBUG     radosgw debug level (default 0; 1 logs every request)
#   OXS3_S3SERVER_TIMEOUT   seconds to wait for the gateway to answer (default 180)
#   OXS3_S3SERVER_STS=1     accept STS session tokens and create role arn:aws:iam:::role/S3Access
#                           (with it a bad signature is answered AccessDenied, hence off)
#   OXS3_NO_INSTALL=1       never call apt; fail when a package is missing
#
# Stop with scripts/s3server-stop.sh DIR.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/lib.sh"

[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
DIR=$(realpath -m "$1")

BACKEND="${OXS3_S3SERVER_BACKEND:-memstore}"
STORE_GB="${OXS3_S3SERVER_STORE_GB:-16}"
DEBUG_RGW="${OXS3_S3SERVER_DEBUG:-0}"
TIMEOUT="${OXS3_S3SERVER_TIMEOUT:-180}"
STS="${OXS3_S3SERVER_STS:-0}"
HOST=127.0.0.1
ATTEMPTS=3   # fresh ports and a fresh cluster when a port was taken between probe and bind

# Fixed test credentials (the example keys of the AWS documentation).
REGION=us-east-1
USER_ID=testuser
ACCESS_KEY=AKIAIOSFODNN7EXAMPLE
SECRET_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY
ALT_USER_ID=altuser
ALT_ACCESS_KEY=AKIAI44QH8DHBEXAMPLE
ALT_SECRET_KEY=je7MtGbClwBF/2Zp9Utk/h3yCo8nvbEXAMPLEKEY
# Keys of the gateway's 'testing' KMS backend: id=base64(32 bytes).
KMS_KEY_ID=testkey-1
KMS_KEY_ID_2=testkey-2
KMS_KEYS="testkey-1=YmluCmJvb3N0CmJvb3N0LWJ1aWxkCmNlcGguY29uZgo= testkey-2=aWIKTWFrZWZpbGUKbWFuCm91dApzcmMKVGVzdGluZwo="
STS_KEY=abcdefghijklmnop   # 16 characters; encrypts STS session tokens
VHOST_DOMAIN=localhost

T0=$(ox_now_ms)
log() { echo "[s3server-start $(ox_since "$T0")s] $*" >&2; }
die() {
  log "ERROR: $*"
  if [ -d "$DIR/log" ]; then
    log "the logs are in $DIR/log (the server directory is kept for inspection)"
    ox_show_log_tails 12 "$DIR"/log/client.rgw.log "$DIR"/log/osd.0.log "$DIR"/log/mon.a.log
  fi
  exit 1
}

ox_refuse_dir "$DIR" && die "refusing to use $DIR as the server directory"
# DIR/env is read by shells and by plain KEY=VALUE readers: keep the paths plain.
[[ "$DIR" =~ ^[A-Za-z0-9_./+@-]+$ ]] || die "DIR must not contain spaces or shell characters: '$DIR'"
case "$BACKEND" in memstore|bluestore) ;; *) die "OXS3_S3SERVER_BACKEND must be memstore or bluestore";; esac

# ------------------------------------------------------------------------------ packages
need=()
command -v ceph-mon >/dev/null || need+=(ceph-mon)
command -v ceph-osd >/dev/null || need+=(ceph-osd)
command -v radosgw >/dev/null || need+=(radosgw)
command -v curl >/dev/null || need+=(curl)
command -v uuidgen >/dev/null || need+=(uuid-runtime)
command -v openssl >/dev/null || need+=(openssl)
[ -x /usr/bin/python3 ] || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  [ "${OXS3_NO_INSTALL:-0}" = 1 ] && die "missing packages: ${need[*]} (run scripts/setup.sh as root)"
  log "installing ${need[*]}"
  "$HERE/setup.sh" "${need[@]}" || die "could not install ${need[*]}"
  OX_PYTHON=/usr/bin/python3   # lib.sh looked before the install
fi

# ---------------------------------------------------------------- leftovers in DIR
if [ -e "$DIR" ]; then
  if [ -f "$DIR/.oxs3-s3server" ] || [ -z "$(ls -A "$DIR" 2>/dev/null)" ]; then
    log "stopping and removing the earlier server in $DIR"
    "$HERE/s3server-stop.sh" "$DIR" || die "could not stop the earlier server in $DIR"
  else
    die "$DIR exists and is not a server directory of this script; refusing to touch it"
  fi
fi

# ------------------------------------------------------------------------------ helpers
http_code() { curl -s -o /dev/null -m 3 -w '%{http_code}' "$@" 2>/dev/null || true; }
# Anonymous ListBuckets answers 200 with an empty list once the gateway serves.
serving() {
  [ "$(http_code "http://$HOST:$PORT/")" = 200 ] \
    && [ "$(http_code --cacert "$DIR/tls.crt" "https://localhost:$TLS_PORT/")" = 200 ]
}

daemon_pid() { cat "$DIR/run/$1.pid" 2>/dev/null || true; }
# Waits for daemon $1's pid file (a forked daemon may write it after its parent returned) and
# keeps our own record of the pid: the daemons remove their pid files when they exit.
record_pid() {
  local pid i
  for ((i = 0; i < 200; i++)); do
    pid=$(daemon_pid "$1")
    if [[ "$pid" =~ ^[0-9]+$ ]]; then
      echo "$1 $pid" >>"$DIR/pids"
      return 0
    fi
    sleep 0.05
  done
  fail "$1 wrote no pid file in $DIR/run (see $DIR/log/$1.log)"
}

# Starts a daemon (it forks and its first process returns) detached from this script's
# session and output: ctest waits for every holder of a test's output pipe.
start_daemon() {
  local name=$1
  shift
  timeout 60 setsid -w "$@" </dev/null >>"$DIR/log/$name.out" 2>&1
}

ceph_() { timeout 60 ceph -c "$CONF" --connect-timeout 30 "$@"; }
rgwadm() { timeout 60 radosgw-admin -c "$CONF" -n client.admin "$@"; }

PORT_TAKEN=0
port_collision() {
  [ "$PORT_TAKEN" = 1 ] \
    || grep -qsE 'Address already in use|unable to bind|failed to bind' "$DIR"/log/*.log "$DIR"/log/*.out
}

FAIL_REASON=
fail() { FAIL_REASON=$*; return 1; }

write_conf() {
  local frontend v6=0
  if [ -e /proc/net/if_inet6 ] && grep -q '^00000000000000000000000000000001 ' /proc/net/if_inet6; then
    v6=1
  fi
  frontend="beast endpoint=$HOST:$PORT"
  [ "$v6" = 1 ] && frontend="$frontend endpoint=[::1]:$PORT"
  frontend="$frontend ssl_endpoint=$HOST:$TLS_PORT"
  [ "$v6" = 1 ] && frontend="$frontend ssl_endpoint=[::1]:$TLS_PORT"
  frontend="$frontend ssl_certificate=$DIR/tls.crt ssl_private_key=$DIR/tls.key"

  cat >"$CONF" <<EOF
[global]
fsid = $FSID
mon_host = v2:$HOST:$MON_PORT
public_addr = $HOST
cluster_addr = $HOST
ms_bind_msgr1 = false
ms_bind_ipv6 = false
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
# radosgw asks for a 'secure' monitor connection by default, impossible without cephx
ms_mon_client_mode = crc
run_dir = $DIR/run
pid_file = $DIR/run/\$name.pid
admin_socket = $DIR/run/\$name.asok
log_file = $DIR/log/\$name.log
log_to_stderr = false
err_to_stderr = true
mon_cluster_log_file = $DIR/log/cluster.log
crash_dir = $DIR/crash
osd_pool_default_size = 1
osd_pool_default_min_size = 1
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
osd_crush_chooseleaf_type = 0
mon_allow_pool_size_one = true
mon_allow_pool_delete = true
mon_max_pg_per_osd = 1000
mon_warn_on_pool_no_redundancy = false
# A single monitor: commit map changes at once instead of batching them for a second.
# This takes the start from about 13 s to about 1 s.
paxos_propose_interval = 0.01
paxos_min_wait = 0.01

[mon]
mon_data = $DIR/mon.\$id
mon_initial_members = a

[osd]
osd_data = $DIR/osd.\$id
osd_objectstore = $BACKEND
memstore_device_bytes = $((STORE_GB * 1024 * 1024 * 1024))
bluestore_block_path = $DIR/osd.\$id/block.img
bluestore_block_create = true
bluestore_block_size = $((STORE_GB * 1024 * 1024 * 1024))
bluestore_fsck_on_mount = false
osd_memory_target = 1073741824
bluestore_cache_autotune = true
osd_op_num_shards = 2
osd_op_num_threads_per_shard = 2

[client.admin]
# several radosgw-admin run at once; they need no admin socket
admin_socket =

[client.rgw]
rgw_data = $DIR/rgw
rgw_frontends = $frontend
rgw_dns_name = $VHOST_DOMAIN
rgw_crypt_require_ssl = false
rgw_crypt_s3_kms_backend = testing
rgw_crypt_s3_kms_encryption_keys = $KMS_KEYS
rgw_s3_auth_use_sts = $([ "$STS" = 1 ] && echo true || echo false)
rgw_sts_key = $STS_KEY
rgw_thread_pool_size = 128
rgw_enable_usage_log = false
rgw_dynamic_resharding = false
debug_rgw = $DEBUG_RGW
EOF
}

# A self-signed certificate for localhost, *.localhost, 127.0.0.1 and ::1; clients trust it
# through S3_TLS_CA_FILE.
make_cert() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,DNS:*.localhost,IP:127.0.0.1,IP:::1" \
    -keyout "$DIR/tls.key" -out "$DIR/tls.crt" >"$DIR/log/openssl.out" 2>&1
}

start_monitor() {
  log "starting the monitor on port $MON_PORT"
  monmaptool --create --fsid "$FSID" --addv a "[v2:$HOST:$MON_PORT]" "$DIR/monmap" \
    >"$DIR/log/monmaptool.out" 2>&1 || fail "monmaptool failed (see $DIR/log/monmaptool.out)" || return 1
  ceph-mon -c "$CONF" --mkfs -i a --monmap "$DIR/monmap" </dev/null >"$DIR/log/mkfs-mon.out" 2>&1 \
    || fail "ceph-mon --mkfs failed (see $DIR/log/mkfs-mon.out)" || return 1
  start_daemon mon.a ceph-mon -c "$CONF" -i a || fail "ceph-mon did not start (see $DIR/log/mon.a.log)" || return 1
  record_pid mon.a || return 1
}

start_osd() {
  log "creating the OSD ($BACKEND, ${STORE_GB} GiB)"
  local osd_uuid osd_id
  osd_uuid=$(uuidgen)
  osd_id=$(ceph_ osd new "$osd_uuid" 2>"$DIR/log/osd-new.out") \
    || fail "the monitor does not answer (see $DIR/log/mon.a.log and $DIR/log/osd-new.out)" || return 1
  [ "$osd_id" = 0 ] || fail "unexpected OSD id '$osd_id'" || return 1
  ceph-osd -c "$CONF" -i 0 --mkfs --osd-uuid "$osd_uuid" </dev/null >"$DIR/log/mkfs-osd.out" 2>&1 \
    || fail "ceph-osd --mkfs failed (see $DIR/log/mkfs-osd.out)" || return 1
  start_daemon osd.0 ceph-osd -c "$CONF" -i 0 || fail "ceph-osd did not start (see $DIR/log/osd.0.log)" || return 1
  record_pid osd.0 || return 1
}

# The gateway waits for the OSD by itself while it creates its pools.
start_gateway() {
  log "starting radosgw on ports $PORT (http) and $TLS_PORT (https)"
  start_daemon client.rgw radosgw -c "$CONF" -n client.rgw \
    || fail "radosgw did not start (see $DIR/log/client.rgw.log)" || return 1
  record_pid client.rgw || return 1
  local pid deadline p
  pid=$(daemon_pid client.rgw)
  deadline=$(( $(date +%s) + TIMEOUT ))
  # Ready when our gateway holds both ports and answers on them. Another program listening
  # on one of them took it between the probe and the gateway's bind.
  until ox_owns_port "$pid" "$PORT" && ox_owns_port "$pid" "$TLS_PORT" && serving; do
    [ "$(date +%s)" -lt "$deadline" ] \
      || fail "radosgw does not answer on http://$HOST:$PORT/ after ${TIMEOUT}s" || return 1
    kill -0 "$pid" 2>/dev/null || fail "radosgw exited (see $DIR/log/client.rgw.log)" || return 1
    for p in "$PORT" "$TLS_PORT"; do
      if ox_port_listened "$p" && ! ox_owns_port "$pid" "$p"; then
        PORT_TAKEN=1
        fail "port $p was taken by another program" || return 1
      fi
    done
    sleep 0.1
  done
}

create_users() {
  log "creating the users"
  rgwadm user create --uid="$USER_ID" --display-name="Test User" --email=testuser@example.com \
    --access-key="$ACCESS_KEY" --secret-key="$SECRET_KEY" >"$DIR/log/user-main.out" 2>&1 &
  local main_job=$!
  rgwadm user create --uid="$ALT_USER_ID" --display-name="Alt User" --email=altuser@example.com \
    --access-key="$ALT_ACCESS_KEY" --secret-key="$ALT_SECRET_KEY" >"$DIR/log/user-alt.out" 2>&1 \
    || fail "radosgw-admin could not create $ALT_USER_ID (see $DIR/log/user-alt.out)" || return 1
  wait "$main_job" || fail "radosgw-admin could not create $USER_ID (see $DIR/log/user-main.out)" || return 1
  # IAM and STS: the main user may manage roles, OIDC providers and user policies.
  rgwadm caps add --uid="$USER_ID" --caps="roles=*;oidc-provider=*;user-policy=*" >"$DIR/log/caps.out" 2>&1 \
    || fail "radosgw-admin could not set caps (see $DIR/log/caps.out)" || return 1

  ROLE_ARN=
  [ "$STS" = 1 ] || return 0
  local trust policy
  trust='{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":["arn:aws:iam:::user/'"$USER_ID"'"]},"Action":["sts:AssumeRole"]}]}'
  policy='{"Version":"2012-10-17","Statement":{"Effect":"Allow","Action":"s3:*","Resource":"arn:aws:s3:::*"}}'
  rgwadm role create --role-name=S3Access --path=/ --assume-role-policy-doc="$trust" >"$DIR/log/role.out" 2>&1 \
    || fail "radosgw-admin could not create the role (see $DIR/log/role.out)" || return 1
  rgwadm role-policy put --role-name=S3Access --policy-name=s3all --policy-doc="$policy" >>"$DIR/log/role.out" 2>&1 \
    || fail "radosgw-admin could not set the role policy (see $DIR/log/role.out)" || return 1
  ROLE_ARN=arn:aws:iam:::role/S3Access
}

# One attempt at bringing the cluster up on PORT, TLS_PORT and MON_PORT.
bring_up() {
  mkdir -p "$DIR"/{run,log,mon.a,osd.0,rgw,crash}
  : >"$DIR/.oxs3-s3server"
  : >"$DIR/pids"
  FSID=$(uuidgen)
  CONF="$DIR/ceph.conf"
  write_conf
  make_cert || fail "openssl could not make the TLS certificate (see $DIR/log/openssl.out)" || return 1
  start_monitor && start_osd && start_gateway && create_users
}

# Written to a temporary file and renamed: a reader sees no file or a whole one.
write_env() {
  local tmp="$DIR/.env.tmp.$$"
  cat >"$tmp" <<EOF
S3_ENDPOINT=http://$HOST:$PORT
S3_ENDPOINT_TLS=https://localhost:$TLS_PORT
S3_TLS_CA_FILE=$DIR/tls.crt
S3_HOST=$HOST
S3_PORT=$PORT
S3_TLS_PORT=$TLS_PORT
S3_REGION=$REGION
S3_ACCESS_KEY=$ACCESS_KEY
S3_SECRET_KEY=$SECRET_KEY
S3_USER_ID=$USER_ID
S3_ALT_ACCESS_KEY=$ALT_ACCESS_KEY
S3_ALT_SECRET_KEY=$ALT_SECRET_KEY
S3_ALT_USER_ID=$ALT_USER_ID
S3_KMS_KEY_ID=$KMS_KEY_ID
S3_KMS_KEY_ID_2=$KMS_KEY_ID_2
S3_VHOST_DOMAIN=$VHOST_DOMAIN
${ROLE_ARN:+S3_STS_ROLE_ARN=$ROLE_ARN
}S3_MON_PORT=$MON_PORT
AWS_ACCESS_KEY_ID=$ACCESS_KEY
AWS_SECRET_ACCESS_KEY=$SECRET_KEY
AWS_DEFAULT_REGION=$REGION
AWS_ENDPOINT_URL=http://$HOST:$PORT
RGW_DIR=$DIR
CEPH_CONF=$CONF
EOF
  mv -f "$tmp" "$DIR/env"
}

# Interrupted (ctest's time-out, Ctrl-C): stop what this run started, keep the logs.
on_signal() {
  trap - INT TERM
  log "interrupted; stopping the daemons started so far"
  "$HERE/s3server-stop.sh" --keep "$DIR" || true
  exit 130
}
trap on_signal INT TERM

# ------------------------------------------------------------------------------------ main
for attempt in $(seq 1 "$ATTEMPTS"); do
  ports=$(ox_free_ports 3) || die "could not find free ports on loopback"
  read -r PORT TLS_PORT MON_PORT <<<"$ports"
  PORT_TAKEN=0
  if bring_up; then
    write_env
    log "S3 server ready at http://$HOST:$PORT and https://localhost:$TLS_PORT (dir $DIR)"
    cat "$DIR/env"
    exit 0
  fi
  if [ "$attempt" -lt "$ATTEMPTS" ] && port_collision; then
    log "$FAIL_REASON; starting again on other ports"
    "$HERE/s3server-stop.sh" "$DIR" 2>/dev/null || true
    continue
  fi
  "$HERE/s3server-stop.sh" --keep "$DIR" || true
  die "$FAIL_REASON"
done
