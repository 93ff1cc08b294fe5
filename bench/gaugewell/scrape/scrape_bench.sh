#!/usr/bin/env bash
# Scrape benchmark: the exporter's HTTP endpoint against nginx serving the same bytes as a static
# file (one worker, keep-alive; the machine's ceiling), measured side by side in one run.
#
#   bench/gaugewell/scrape/scrape_bench.sh [BUILD_DIR]       (default: build)
#
# Subject: BUILD_DIR/bin/gaugewell inside a simulated host (npusim run) when both exist and
# SCRAPE_SUBJECT is not "stand-in"; otherwise BUILD_DIR/bin/scrape_server, which serves a synthetic
# body of fixed size (28500 bytes up to 8 cards, 174000 above) through the same HTTP server. Card
# counts: SCRAPE_CARDS (default "8 64").
# Durations: SCRAPE_SECONDS per wrk run (default 10), SCRAPE_H2_REQUESTS per h2load run (default
# 100000), SCRAPE_SOAK requests for the memory check (default 100000).
# Prints one table of figures and ratios; every figure comes from this run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${1:-$root/build}
[[ $build = /* ]] || build=$root/$build
cards_list=${SCRAPE_CARDS:-"8 64"}
seconds=${SCRAPE_SECONDS:-10}
h2_requests=${SCRAPE_H2_REQUESTS:-100000}
soak=${SCRAPE_SOAK:-100000}

for tool in wrk h2load nginx curl python3; do
    command -v "$tool" >/dev/null || { echo "scrape_bench: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/scrape-bench.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_http() { # url
    for _ in $(seq 100); do
        curl -sf -o /dev/null "$1" && return 0
        sleep 0.1
    done
    echo "scrape_bench: nothing answers at $1" >&2
    return 1
}

# CPU seconds (user + system) used so far by a process and its threads.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
tick=$(getconf CLK_TCK)

# The first process named $2 among the descendants of $1.
descendant() {
    local queue=("$1") pid child
    while ((${#queue[@]})); do
        pid=${queue[0]}
        queue=("${queue[@]:1}")
        for child in $(pgrep -P "$pid"); do
            [[ $(cat "/proc/$child/comm" 2>/dev/null) == "$2" ]] && { echo "$child"; return; }
            queue+=("$child")
        done
    done
    echo "scrape_bench: no $2 under $1" >&2
    return 1
}

# The server process whose CPU and memory are measured: the subject's own pid, or for gaugewell
# inside npusim, the gaugewell process.
subject_pid=""

start_nginx() { # body_file -> sets nginx_http nginx_h2
    local dir=$work/nginx
    mkdir -p "$dir/www" "$dir/tmp"
    cp "$1" "$dir/www/metrics"
    nginx_http=$(free_port)
    nginx_h2=$(free_port)
    cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
user root;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log error;
events { worker_connections 4096; }
http {
    access_log off;
    tcp_nodelay on;
    keepalive_timeout 60s;
    keepalive_requests 100000000;
    client_body_temp_path $dir/tmp;
    proxy_temp_path $dir/tmp;
    fastcgi_temp_path $dir/tmp;
    uwsgi_temp_path $dir/tmp;
    scgi_temp_path $dir/tmp;
    types { }
    default_type "application/openmetrics-text;version=1.0.0;charset=utf-8";
    # Each protocol gets nginx's fastest setting: sendfile for HTTP/1.1; none for HTTP/2, where
    # nginx 1.22 with sendfile stalls on delayed ACKs.
    server {
        listen 127.0.0.1:$nginx_http;
        sendfile on;
        tcp_nopush on;
        root $dir/www;
        location / { try_files /metrics =404; }
    }
    server {
        listen 127.0.0.1:$nginx_h2 http2;
        sendfile off;
        root $dir/www;
        location / { try_files /metrics =404; }
    }
}
CONF
    nginx -p "$dir" -c "$dir/nginx.conf" &
    pids+=($!)
    nginx_pid=$!
    wait_http "http://127.0.0.1:$nginx_http/"
    # The master only forwards; the worker does the serving.
    nginx_worker=$(pgrep -P "$nginx_pid" | head -1)
}

stop_nginx() {
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work/nginx"
}

# Runs wrk and prints "req_per_s p99_ms requests"; CPU of $2 during the run goes to $work/cpu.
run_wrk() { # url pid
    local before after out
    before=$(cpu_ticks "$2")
    out=$(wrk -t2 -c16 -d"${seconds}s" --latency "$1")
    after=$(cpu_ticks "$2")
    echo $((after - before)) >"$work/cpu"
    awk '
        /Requests\/sec:/ { rps = $2 }
        / 99%/ { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } p99 = v }
        / requests in / { n = $1 }
        END { printf "%.0f %.2f %d\n", rps, p99, n }' <<<"$out"
}

run_h2load() { # url streams -> req/s
    h2load -c16 -n"$h2_requests" -m"$2" "$1" | awk '
        /^finished in/ { gsub(",", "", $4); rps = $4 }
        END { printf "%.0f\n", rps }'
}

start_subject() { # cards -> sets subject_url subject_pid, writes $work/body
    local cards=$1 port
    port=$(free_port)
    if [[ ${SCRAPE_SUBJECT:-} != stand-in && -x $build/bin/gaugewell && -x $build/bin/npusim ]]; then
        subject=gaugewell
        rm -rf "$work/host"
        "$build/bin/npusim" create "$work/host" --cards "$cards" >/dev/null
        "$build/bin/npusim" run "$work/host" -- "$build/bin/gaugewell" --listen-address "127.0.0.1:$port" \
            >"$work/subject.log" 2>&1 &
        pids+=($!)
        subject_outer=$!
        subject_url="http://127.0.0.1:$port/metrics"
        wait_http "$subject_url"
        subject_pid=$(descendant "$subject_outer" gaugewell)
        # Let the first collection cycle fill the registry before the body is copied for nginx.
        sleep 1
        curl -sf -o "$work/body" "$subject_url"
    else
        subject=stand-in
        # A synthetic body; its size only grows with the card count (the table prints it).
        local size=$((cards <= 8 ? 28500 : 174000))
        python3 - "$size" >"$work/body" <<'PY'
import sys
size = int(sys.argv[1])
out, i = [], 0
while sum(map(len, out)) < size:
    out.append(f'corvane_npu_hw_temperature{{device="npu{i % 64}",sensor="temp{i}"}} {45000 + i}.0\n')
    i += 1
text = "".join(out)[: size - 6]
sys.stdout.write(text[: text.rfind("\n") + 1].ljust(size - 6, "#") + "# EOF\n")
PY
        "$build/bin/scrape_server" "$work/body" "127.0.0.1:$port" >"$work/subject.log" &
        pids+=($!)
        subject_outer=$!
        subject_pid=$!
        subject_url="http://127.0.0.1:$port/metrics"
        wait_http "$subject_url"
    fi
}

stop_subject() {
    kill -TERM "$subject_outer" 2>/dev/null || true
    wait "$subject_outer" 2>/dev/null || true
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
per_thousand_ms() { awk -v t="$1" -v n="$2" -v hz="$tick" 'BEGIN { if (n > 0) printf "%.1f", t / hz * 1000 / (n / 1000); else print "n/a" }'; }

start_node_exporter() { # -> sets ne_url ne_pid, or leaves ne_url empty
    ne_url=""
    [[ $subject == gaugewell ]] && command -v prometheus-node-exporter >/dev/null || return 0
    local port
    port=$(free_port)
    prometheus-node-exporter --collector.disable-defaults --collector.hwmon --path.sysfs="$work/host/sys" \
        --web.listen-address="127.0.0.1:$port" >"$work/node_exporter.log" 2>&1 &
    pids+=($!)
    ne_pid=$!
    ne_url="http://127.0.0.1:$port/metrics"
    wait_http "$ne_url"
}

stop_node_exporter() {
    [[ -n $ne_url ]] || return 0
    kill "$ne_pid" 2>/dev/null || true
    wait "$ne_pid" 2>/dev/null || true
}

rows=()
row() { rows+=("$(printf '%-46s %12s %10s %8s %14s %12s' "$@")"); }

for cards in $cards_list; do
    start_subject "$cards"
    start_nginx "$work/body"
    start_node_exporter
    bytes=$(stat -c %s "$work/body")
    nginx_url="http://127.0.0.1:$nginx_http/metrics"
    nginx_h2_url="http://127.0.0.1:$nginx_h2/metrics"

    read -r s_rps s_p99 s_n < <(run_wrk "$subject_url" "$subject_pid")
    s_cpu=$(cat "$work/cpu")
    read -r n_rps n_p99 n_n < <(run_wrk "$nginx_url" "$nginx_worker")
    n_cpu=$(cat "$work/cpu")
    e_rps="" e_p99="" e_cpu_k="" e_rss=""
    if [[ -n $ne_url ]]; then
        read -r e_rps e_p99 e_n < <(run_wrk "$ne_url" "$ne_pid")
        e_cpu_k=$(per_thousand_ms "$(cat "$work/cpu")" "$e_n")
        e_rss=$(rss_kb "$ne_pid")
    fi
    stop_node_exporter
    s_h2_1=$(run_h2load "$subject_url" 1)
    n_h2_1=$(run_h2load "$nginx_h2_url" 1)
    s_h2_10=$(run_h2load "$subject_url" 10)
    n_h2_10=$(run_h2load "$nginx_h2_url" 10)
    stop_nginx

    row "$cards cards, ${bytes} B body" "$subject" nginx ratio node_exporter ratio
    row "  HTTP/1.1 req/s (wrk -t2 -c16)" "$s_rps" "$n_rps" "$(ratio "$s_rps" "$n_rps")" "$e_rps" "$(ratio "$s_rps" "$e_rps")"
    row "  HTTP/1.1 p99 ms" "$s_p99" "$n_p99" "$(ratio "$s_p99" "$n_p99")" "$e_p99" "$(ratio "$s_p99" "$e_p99")"
    s_cpu_k=$(per_thousand_ms "$s_cpu" "$s_n")
    n_cpu_k=$(per_thousand_ms "$n_cpu" "$n_n")
    row "  CPU ms per 1000 requests" "$s_cpu_k" "$n_cpu_k" "$(ratio "$s_cpu_k" "$n_cpu_k")" "$e_cpu_k" "$(ratio "$s_cpu_k" "$e_cpu_k")"
    row "  h2c req/s, 1 stream/conn (h2load -c16 -m1)" "$s_h2_1" "$n_h2_1" "$(ratio "$s_h2_1" "$n_h2_1")"
    row "  h2c req/s, 10 streams/conn (-m10)" "$s_h2_10" "$n_h2_10" "$(ratio "$s_h2_10" "$n_h2_10")"
    row "  h2c -m10 over -m1" "" "" "$(ratio "$s_h2_10" "$s_h2_1")"

    # Memory: resident size after a warm-up, and after a long run of scrapes on top.
    h2load -c16 -n10000 -m1 -p http/1.1 "$subject_url" >/dev/null
    rss_start=$(rss_kb "$subject_pid")
    h2load -c16 -n"$soak" -m1 -p http/1.1 "$subject_url" >/dev/null
    rss_end=$(rss_kb "$subject_pid")
    row "  RSS kB after 10k scrapes" "$rss_start" "" "" "$e_rss"
    row "  RSS kB after $soak more (ratio: growth)" "$rss_end" "" "$(ratio "$rss_end" "$rss_start")"
    stop_subject
done

printf '%s\n' "${rows[@]}"
