#!/usr/bin/env bash
# Serves a published web root on 127.0.0.1 with nginx + php-fpm, for tests and the demo.
#
# Usage: serve-local.sh [--timeout SECONDS] [--until-eof] [--keep-logs] <web-root> [port]
#
#   <web-root>         folder written by qm-publish (files.xml, *.bz2, download.php)
#   [port]             port to listen on; default: a free one
#   --timeout SECONDS  stop by itself after this long (default 600); the servers run under
#                      timeout(1), so they stop even if this script is killed
#   --until-eof        also stop when standard input closes (for a program driving the script:
#                      the servers go away with it, even if it crashes)
#   --keep-logs        keep the temporary folder (configuration and logs) and print its path
#
# When the server answers, the base address "http://127.0.0.1:PORT/" is printed as the only
# line on standard output. Stop it with SIGTERM or SIGINT (Ctrl-C): both servers are stopped
# and the temporary folder removed. Diagnostics go to standard error.
# Runs as any user; as root, php-fpm needs -R and both servers keep running as root.
set -euo pipefail
# A command that fails under set -e names itself, so that no failure goes unexplained.
trap 'echo "$(basename "$0"): line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR

timeout_s=600
until_eof=0
keep_logs=0
args=()
while (($#)); do
    case $1 in
    --timeout)
        timeout_s=${2:?--timeout needs a number of seconds}
        shift 2
        ;;
    --until-eof)
        until_eof=1
        shift
        ;;
    --keep-logs)
        keep_logs=1
        shift
        ;;
    -h | --help)
        sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    --)
        shift
        args+=("$@")
        break
        ;;
    -*)
        echo "serve-local: unknown option $1" >&2
        exit 2
        ;;
    *)
        args+=("$1")
        shift
        ;;
    esac
done
if ((${#args[@]} < 1 || ${#args[@]} > 2)); then
    echo "usage: serve-local.sh [--timeout SECONDS] [--until-eof] [--keep-logs] <web-root> [port]" >&2
    exit 2
fi
[[ $timeout_s =~ ^[0-9]+$ ]] || {
    echo "serve-local: --timeout needs a whole number of seconds" >&2
    exit 2
}
web_root=$(realpath -e -- "${args[0]}") || {
    echo "serve-local: no such folder: ${args[0]}" >&2
    exit 2
}
[[ -d $web_root ]] || {
    echo "serve-local: not a folder: $web_root" >&2
    exit 2
}
fixed_port=${args[1]:-}
if [[ -n $fixed_port ]] && ! [[ $fixed_port =~ ^[0-9]+$ && $fixed_port -ge 1 && $fixed_port -le 65535 ]]; then
    echo "serve-local: bad port: $fixed_port" >&2
    exit 2
fi

nginx_bin=${QM_NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
fpm_bin=${QM_PHP_FPM:-$(command -v php-fpm || compgen -G '/usr/sbin/php-fpm*' | sort -V | tail -n1 || true)}
for bin in "$nginx_bin" "$fpm_bin"; do
    [[ -x $bin ]] || {
        echo "serve-local: needs nginx and php-fpm (missing: ${bin:-php-fpm})" >&2
        exit 1
    }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm-serve.XXXXXX")
# The configuration names only $tmp; refuse a temporary folder that nginx would read as syntax.
if [[ $tmp =~ [^A-Za-z0-9._/+-] ]]; then
    echo "serve-local: unusable temporary folder name: $tmp (set TMPDIR)" >&2
    rmdir "$tmp"
    exit 1
fi
# The web root reaches nginx through a link, so its name never enters the configuration text.
ln -s "$web_root" "$tmp/root"

nginx_pid=
fpm_pid=
eof_pid=
stop() {
    trap - TERM INT HUP EXIT
    for pid in $nginx_pid $fpm_pid $eof_pid; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in $nginx_pid $fpm_pid $eof_pid; do
        wait "$pid" 2>/dev/null || true
    done
    if ((keep_logs)); then
        echo "serve-local: logs kept in $tmp" >&2
    else
        rm -rf -- "$tmp"
    fi
}
trap 'stop; exit 0' TERM INT HUP
trap 'stop' EXIT

run_as_root=0
[[ $(id -u) -eq 0 ]] && run_as_root=1

# php-fpm: one pool on a socket in $tmp.
{
    echo "[global]"
    echo "pid = $tmp/php-fpm.pid"
    echo "error_log = $tmp/php-fpm.log"
    echo "daemonize = no"
    echo "[quellmarch]"
    if ((run_as_root)); then
        echo "user = root"
        echo "group = root"
    fi
    echo "listen = $tmp/php.sock"
    echo "pm = static"
    echo "pm.max_children = 4"
    echo "clear_env = yes"
    echo "catch_workers_output = yes"
    echo "security.limit_extensions = .php"
    echo "php_admin_flag[display_errors] = off"
    echo "php_admin_flag[log_errors] = on"
    echo "php_admin_value[error_log] = $tmp/php-error.log"
} >"$tmp/php-fpm.conf"

fpm_args=(--nodaemonize --fpm-config "$tmp/php-fpm.conf" --prefix "$tmp")
((run_as_root)) && fpm_args+=(-R)
timeout_args=()
((timeout_s > 0)) && timeout_args=(timeout --kill-after=5 "$timeout_s")
"${timeout_args[@]}" "$fpm_bin" "${fpm_args[@]}" </dev/null >"$tmp/php-fpm.out" 2>&1 &
fpm_pid=$!

probe=probe-$RANDOM$RANDOM$RANDOM

# Connections per worker: as many as the open-file limit allows (each may also hold a file and
# a php-fpm socket), so that hundreds of clients that never finish their request header cannot
# take every connection; the header timeout then lets them go.
nofile=$(ulimit -Hn)
[[ $nofile =~ ^[0-9]+$ ]] || nofile=16384
((nofile > 16384)) && nofile=16384
worker_connections=$((nofile / 2))

write_nginx_conf() {
    local port=$1
    {
        ((run_as_root)) && echo "user root root;"
        cat <<EOF
daemon off;
master_process on;
worker_processes 2;
worker_rlimit_nofile $nofile;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log warn;
events { worker_connections $worker_connections; }
http {
    access_log $tmp/nginx-access.log;
    # The example site's rules; the per-address limits are higher, as every client of this
    # server (a whole test suite) comes from 127.0.0.1.
    limit_conn_zone \$binary_remote_addr zone=addr:1m;
    limit_req_zone \$binary_remote_addr zone=batch:1m rate=100r/s;
    limit_conn addr 64;
    limit_conn_status 429;
    limit_req_status 429;
    client_header_timeout 10s;
    client_body_timeout 10s;
    send_timeout 30s;
    keepalive_timeout 15s;
    reset_timedout_connection on;
    client_body_temp_path $tmp/client_body;
    fastcgi_temp_path $tmp/fastcgi;
    proxy_temp_path $tmp/proxy;
    uwsgi_temp_path $tmp/uwsgi;
    scgi_temp_path $tmp/scgi;
    types { application/xml xml; }
    default_type application/octet-stream;
    sendfile on;
    server_tokens off;
    server {
        listen 127.0.0.1:$port;
        server_name localhost;
        root $tmp/root;
        # The root itself is a link; below it, a link (to a file outside, or to the script's
        # source) is never followed.
        disable_symlinks on from=\$document_root;
        autoindex off;
        client_max_body_size 16k;
        location = /.serve-local-$probe { return 200 "$probe"; }
        location = /download.php {
            limit_except POST { deny all; }
            limit_req zone=batch burst=400 nodelay;
            client_max_body_size 8m;
            fastcgi_buffering on;
            fastcgi_max_temp_file_size 64m;
            fastcgi_connect_timeout 10s;
            fastcgi_read_timeout 60s;
            fastcgi_pass unix:$tmp/php.sock;
            fastcgi_param SCRIPT_FILENAME \$document_root/download.php;
            fastcgi_param SCRIPT_NAME /download.php;
            fastcgi_param QUERY_STRING \$query_string;
            fastcgi_param REQUEST_METHOD \$request_method;
            fastcgi_param CONTENT_TYPE \$content_type;
            fastcgi_param CONTENT_LENGTH \$content_length;
            fastcgi_param REQUEST_URI \$request_uri;
            fastcgi_param DOCUMENT_ROOT \$document_root;
            fastcgi_param SERVER_PROTOCOL \$server_protocol;
            fastcgi_param GATEWAY_INTERFACE CGI/1.1;
            fastcgi_param REMOTE_ADDR \$remote_addr;
            fastcgi_param SERVER_ADDR \$server_addr;
            fastcgi_param SERVER_PORT \$server_port;
            fastcgi_param SERVER_NAME \$server_name;
            fastcgi_param REDIRECT_STATUS 200;
        }
        location ~ \.php\$ { return 404; }
        location = /files.xml { add_header Cache-Control no-store; }
        location = /files.xml.sig { add_header Cache-Control no-store; }
        location = /files.xml.sigs { add_header Cache-Control no-store; }
        location ~ \.bz2\$ { add_header Cache-Control "public, no-cache"; }
        location / { return 404; }
    }
}
EOF
    } >"$tmp/nginx.conf"
}

# True when our nginx (not some other listener) answers the probe on $1.
answers_probe() {
    local reply
    reply=$( (exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
        printf 'GET /.serve-local-%s HTTP/1.0\r\nHost: localhost\r\n\r\n' "$probe" >&3
        timeout 2 cat <&3) 2>/dev/null) || true
    [[ $reply == *"$probe"* ]]
}

port_taken() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

dump_logs() {
    for f in "$tmp"/nginx-error.log "$tmp"/php-fpm.log "$tmp"/php-fpm.out "$tmp"/nginx.out; do
        [[ -s $f ]] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
    done
    return 0
}

started=0
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if [[ -n $fixed_port ]]; then
        port=$fixed_port
    else
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        port_taken "$port" && continue
    fi
    write_nginx_conf "$port"
    : >"$tmp/nginx-error.log"
    "${timeout_args[@]}" "$nginx_bin" -p "$tmp" -e "$tmp/nginx-error.log" -c "$tmp/nginx.conf" \
        </dev/null >"$tmp/nginx.out" 2>&1 &
    nginx_pid=$!
    for _ in $(seq 100); do
        if ! kill -0 "$nginx_pid" 2>/dev/null; then
            break
        fi
        if answers_probe "$port"; then
            started=1
            break
        fi
        sleep 0.1
    done
    ((started)) && break
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
    # Only a port someone else took is worth another try.
    if [[ -n $fixed_port ]] || ! grep -q 'Address already in use' "$tmp/nginx-error.log" "$tmp/nginx.out"; then
        break
    fi
done
if ((!started)); then
    echo "serve-local: nginx did not start" >&2
    dump_logs
    exit 1
fi

for _ in $(seq 100); do
    [[ -S $tmp/php.sock ]] && break
    kill -0 "$fpm_pid" 2>/dev/null || break
    sleep 0.1
done
if ! [[ -S $tmp/php.sock ]]; then
    echo "serve-local: php-fpm did not start" >&2
    dump_logs
    exit 1
fi

if ((until_eof)); then
    exec {stdin_fd}<&0
    cat <&"$stdin_fd" >/dev/null &
    eof_pid=$!
fi

echo "http://127.0.0.1:$port/"
((keep_logs)) && echo "serve-local: configuration and logs in $tmp" >&2

# Whichever ends first (a server, the time limit through timeout(1), or standard input) ends all.
wait -n $nginx_pid $fpm_pid $eof_pid || true
exit 0
