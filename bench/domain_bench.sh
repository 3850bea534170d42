#!/bin/bash
# Many chains over many hosts: N hosts in network namespaces behind one bridge
# (in a namespace of its own), one naming service, a chainnode on every host,
# and K chains deployed at once from a control host, each one's components
# placed automatically over all nodes. Every chain's samples must equal the single-host
# run's. Prints, per size, the time to deploy all K chains and the naming
# service's calls per chain, with ratios against the smallest size; then runs
# the chains under faults (a node killed, a node cut off, the naming service
# restarted, 50 +- 10 ms on every link).
#
# Needs root, iproute2 and omniNames; nftables for the cut-off node, vde2
# (vde_switch, wirefilter) for the delay. Exits 77 when root or iproute2 is
# missing; a fault whose tools are missing is skipped with a line saying so.
# Everything it makes (namespaces, bridges, taps, processes, files) is
# removed when it ends, also on failure or a signal, and checked gone.
#
# Usage: domain_bench.sh [--sizes "4 8 16 32"] [--faults N|none] [--frames F]
#                        [--repeats R] [--placement auto|spread] [--build DIR]
# (defaults: sizes 4 8, faults at 8, 3 frames a chain, 3 repeats a size,
# automatic placement; spread: by --node, round the hosts).
set -u

sizes="4 8"
fault_size=8
frames=3
repeats=3
placing=auto
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --faults) fault_size="$2"; shift 2 ;;
    --frames) frames="$2"; shift 2 ;;
    --repeats) repeats="$2"; shift 2 ;;
    --placement) placing="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "domain_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done

here=$(cd "$(dirname "$0")/.." && pwd)
build=${build:-$here/build}
bin=$build/bin

skip() { echo "domain_bench: skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root to create network namespaces"
command -v ip >/dev/null || skip "iproute2 (ip) is not installed"
command -v omniNames >/dev/null || skip "omniNames is not installed"
for program in chainrun chainnode bitfeed wavemold symdump; do
  [ -x "$bin/$program" ] || { echo "domain_bench: no $bin/$program: build first" >&2; exit 1; }
done

# Programs started in the background are run by ip netns exec itself (not a
# function), so that $! is the program's own pid.
# Names and addresses of this run only: namespaces scd<pid>-*, 10.214.<pid%250>.0/24.
prefix=scd$(( $$ % 100000 ))
subnet=10.214.$(( $$ % 250 ))
work=$(mktemp -d "${TMPDIR:-/tmp}/domain-bench.XXXXXX")
pids=()          # every process started and not yet ended, ended by its pid
started=()      # every process started, as "pid start-time", checked gone at the end
namespaces=()    # every namespace made, in the order made

quiet() { "$@" >/dev/null 2>&1; }
# A pid with its start time, so that a later process given the same pid is not
# taken for ours.
start_time() { awk '{ print $22 }' "/proc/$1/stat" 2>/dev/null; }
track() {
  pids+=("$1")
  started+=("$1 $(start_time "$1")")
}
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

cleanup() {
  local pid ns
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  pids=()
  # The delay's daemons detach: ended by the pid files they wrote.
  for pid in $(cat "$work"/*.pid 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  for ns in "${namespaces[@]}"; do
    # What runs inside a namespace goes with it.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    quiet ip netns del "$ns"
  done
  namespaces=()
}

finish() {
  local status=$?
  trap - EXIT INT TERM HUP
  cleanup
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
  local left
  left=$(ip netns list 2>/dev/null | grep -c "^$prefix-")
  if [ "$left" != 0 ]; then
    echo "domain_bench: $left namespaces of $prefix are left" >&2
    status=1
  fi
  local entry pid time
  for entry in "${started[@]}"; do
    read -r pid time <<<"$entry"
    if [ -n "$time" ] && [ "$(start_time "$pid")" = "$time" ]; then
      echo "domain_bench: process $pid ($(cat /proc/"$pid"/comm 2>/dev/null)) is left" >&2
      status=1
    fi
  done
  # The components the nodes started, known by their usage names.
  if pgrep -f "^$bin/(bitfeed|wavemold|symdump) .* (bitfeed|wavemold|symdump)1c[0-9]+\$" >/dev/null; then
    echo "domain_bench: components are left: $(pgrep -af "(bitfeed|wavemold|symdump)1c[0-9]+\$")" >&2
    status=1
  fi
  exit "$status"
}
trap finish EXIT
trap 'echo "domain_bench: stopped by SIGINT" >&2; exit 130' INT
trap 'echo "domain_bench: stopped by SIGTERM" >&2; exit 143' TERM
trap 'echo "domain_bench: stopped by SIGHUP" >&2; exit 129' HUP

fail() { echo "domain_bench: FAILED: $*" >&2; exit 1; }

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
address_of() { # host index (0 naming, 1 control, 2.. nodes) -> address
  echo "$subnet.$(( $1 + 1 ))"
}

# One host: a namespace with eth0 on the bridge, at its own address. With a
# delay, its link passes a wirefilter: eth0's peer sits on a bridge of its own
# with tap A, which a hub switch ties to the wirefilter, which sends on through
# tap B on the shared bridge.
add_host() { # name index delay_ms
  local ns=$prefix-$1 outer=${prefix}v$2 address
  address=$(address_of "$2")
  quiet ip netns add "$ns" || fail "cannot create namespace $ns"
  namespaces+=("$ns")
  quiet ip link add "$outer" type veth peer name eth0 netns "$ns" &&
    quiet ip link set "$outer" netns "$switch" &&
    quiet ip -n "$ns" addr add "$address/24" dev eth0 &&
    quiet ip -n "$ns" link set eth0 up &&
    quiet ip -n "$ns" link set lo up || fail "cannot link $ns"
  if [ "$3" = 0 ]; then
    quiet ip -n "$switch" link set "$outer" master br0 up || fail "cannot bridge $ns"
    return
  fi
  local a=ta$2 b=tb$2 sock=$work/vde$2
  quiet ip -n "$switch" link add "bh$2" type bridge &&
    quiet ip -n "$switch" link set "bh$2" up &&
    quiet ip -n "$switch" link set "$outer" master "bh$2" up &&
    quiet ip -n "$switch" tuntap add "$a" mode tap &&
    quiet ip -n "$switch" link set "$a" master "bh$2" up &&
    quiet ip -n "$switch" tuntap add "$b" mode tap &&
    quiet ip -n "$switch" link set "$b" master br0 up || fail "cannot make the taps of $ns"
  in_ns "$switch" vde_switch --daemon --hub --tap "$a" --sock "$sock" \
    --pidfile "$work/vde$2.pid" </dev/null >"$work/vde$2.log" 2>&1 ||
    fail "vde_switch for $ns: $(cat "$work/vde$2.log")"
  in_ns "$switch" setsid -f sh -c "sleep infinity |
    wirefilter -v $sock:tap://$b -d $3+10" </dev/null >"$work/wf$2.log" 2>&1
}

# The network of one size: naming host, control host and nodes h1..hN.
# Starts omniNames and a chainnode on every node host.
build_network() { # nodes delay_ms
  local nodes=$1 delay=$2 i
  cleanup
  switch=$prefix-switch
  quiet ip netns add "$switch" || fail "cannot create namespace $switch"
  namespaces+=("$switch")
  quiet ip -n "$switch" link add br0 type bridge && quiet ip -n "$switch" link set br0 up ||
    fail "cannot make the bridge"
  add_host naming 0 "$delay"
  add_host control 1 "$delay"
  for i in $(seq 1 "$nodes"); do add_host "h$i" $(( i + 1 )) "$delay"; done
  naming_address=$(address_of 0)
  corbaloc=corbaloc::$naming_address:2809/NameService
  rm -rf "$work/names" && mkdir -p "$work/names"
  start_naming -start 2809
  for i in $(seq 1 "$nodes"); do start_node "$i"; done
  for i in $(seq 1 "$nodes"); do wait_for_node "$i"; done
}

# omniNames on the naming host, every call it dispatches written to its log
# (omniORB's traceInvocations): the calls of a deployment are counted there.
start_naming() {
  ip netns exec "$prefix-naming" omniNames "$@" -always -datadir "$work/names" \
    -ORBendPoint "giop:tcp:$naming_address:2809" -ORBtraceInvocations 1 -ORBtraceLevel 0 \
    </dev/null >>"$work/names.log" 2>&1 &
  naming_pid=$!
  track "$naming_pid"
}
naming_calls() { grep -c "Dispatching remote call" "$work/names.log"; }

declare -A node_pid
start_node() { # index
  local i=$1 attempt
  ip netns exec "$prefix-h$i" env ORBendPoint="giop:tcp:$(address_of $(( i + 1 ))):" \
    "$bin/chainnode" --naming "$corbaloc" "h$i" </dev/null >/dev/null 2>"$work/node$i.log" &
  node_pid[$i]=$!
  track "${node_pid[$i]}"
}
wait_for_node() { # index: started again while omniNames is not up yet (a node then exits 1)
  local i=$1 attempt
  for attempt in $(seq 1 100); do
    grep -qs ": bound in the naming service" "$work/node$i.log" && return
    if ! kill -0 "${node_pid[$i]}" 2>/dev/null; then sleep 0.1; start_node "$i"; fi
    sleep 0.05
  done
  fail "chainnode h$i never bound: $(tail -3 "$work/node$i.log")"
}

# Chain c's profiles: the shipped waveform with its usage names made its own.
make_waveforms() { # count
  mkdir -p "$work/profiles/waveforms"
  for component in bitfeed wavemold symdump; do
    mkdir -p "$work/profiles/$component"
    cp -r "$here/$component/profile" "$work/profiles/$component/"
  done
  local c
  for c in $(seq 1 "$1"); do
    sed -e "s|<usagename>\([a-z]*\)1</usagename>|<usagename>\11c$c</usagename>|" \
      "$here/waveforms/bitchain.sad.xml" >"$work/profiles/waveforms/c$c.sad.xml"
  done
}

# The samples of the single-host run, for comparing every chain with.
reference_run() {
  in_ns "$prefix-control" "$bin/chainrun" --frames "$1" --output "$work/reference.txt" \
    >/dev/null 2>"$work/reference.log" || fail "the single-host run: $(cat "$work/reference.log")"
}

# Chain c's placement: automatic over every node bound (chainrun --nodes all:
# processor, OS, room, least loaded first), or by hand on three hosts turned
# round the n nodes.
placement() { # c nodes
  if [ "$placing" = auto ]; then
    echo "--nodes all"
    return
  fi
  local c=$1 n=$2 first=$(( (3 * ($1 - 1)) % $2 ))
  local b=h$(( first + 1 )) w=h$(( (first + 1) % n + 1 )) s=h$(( (first + 2) % n + 1 ))
  echo "--node bitfeed1c$c=$b --node wavemold1c$c=$w --node symdump1c$c=$s"
}

# The hosts chain c runs on, one a line, as its chainrun placed them.
hosts_of() { # c
  if [ "$placing" = auto ]; then
    grep -h "^chainrun: placed " "$work/run$1.log" | head -1 | grep -oE ' on h[0-9]+' | grep -oE 'h[0-9]+'
  else
    placement "$1" "$nodes_now" | grep -oE '=h[0-9]+' | grep -oE 'h[0-9]+'
  fi
}

# The host that runs components of the most chains from..to.
busiest_host() { # from to
  local c
  for c in $(seq "$1" "$2"); do hosts_of "$c" | sort -u; done | sort | uniq -c | sort -rn |
    awk 'NR == 1 { print $2 }'
}

declare -A chain_pid
start_chains() { # from to frames nodes [options...]
  local from=$1 to=$2 count=$3 nodes=$4 c
  shift 4
  for c in $(seq "$from" "$to"); do
    rm -f "$work/out$c.txt"
    # shellcheck disable=SC2046
    ip netns exec "$prefix-control" env ORBendPoint="giop:tcp:$(address_of 1):" \
      "$bin/chainrun" --naming "$corbaloc" --frames "$count" --output "$work/out$c.txt" \
      $(placement "$c" "$nodes") "$@" "$work/profiles/waveforms/c$c.sad.xml" \
      </dev/null >/dev/null 2>"$work/run$c.log" &
    chain_pid[$c]=$!
    track "${chain_pid[$c]}"
  done
}

# Waits until every chain from..to has printed its first sample: deployed and
# running. Sets deployed to the seconds since began.
wait_deployed() { # from to began limit_s
  local c deadline
  # printf: print would round a time since the epoch to six digits ("1.79789e+09").
  deadline=$(awk -v b="$3" -v l="$4" 'BEGIN { printf "%.6f", b + l }')
  for c in $(seq "$1" "$2"); do
    while [ ! -s "$work/out$c.txt" ]; do
      kill -0 "${chain_pid[$c]}" 2>/dev/null || fail "chain c$c ended before printing: $(cat "$work/run$c.log")"
      awk -v d="$deadline" -v n="$(now)" 'BEGIN { exit !(n > d) }' && fail "chain c$c not deployed within $4 s"
      sleep 0.01
    done
  done
  deployed=$(seconds_since "$3")
}

# Every chain from..to ended with status 0 and printed what the single-host
# run printed (its first `frames` frames, when that is more).
check_chains() { # from to frames what
  local c frame_bytes
  frame_bytes=$(( $(stat -c %s "$work/reference.txt") / reference_frames ))
  for c in $(seq "$1" "$2"); do
    wait "${chain_pid[$c]}" || fail "$4: chain c$c ended with status $?: $(tail -3 "$work/run$c.log")"
    cmp -s <(head -c $(( frame_bytes * $3 )) "$work/reference.txt") "$work/out$c.txt" ||
      fail "$4: chain c$c printed other samples than the single-host run"
    [ "$(stat -c %s "$work/out$c.txt")" = $(( frame_bytes * $3 )) ] ||
      fail "$4: chain c$c printed $(stat -c %s "$work/out$c.txt") bytes, not $3 frames"
  done
}

# The chains of from..to that used host, and those that say they restarted.
chains_on() { # from to host
  local c
  for c in $(seq "$1" "$2"); do
    hosts_of "$c" | grep -qx "$3" && echo "$c"
  done
}
restarted_chains() { # from to host
  local c
  for c in $(seq "$1" "$2"); do
    grep -q "^chainrun: node $3 lost: .* restarted on h[0-9]* after [0-9.]* s; [0-9]* frames\? not printed$" \
      "$work/run$c.log" && echo "$c"
  done
}

expect_restarts() { # from to host what
  local expected said
  expected=$(chains_on "$1" "$2" "$3" | tr '\n' ' ')
  said=$(restarted_chains "$1" "$2" "$3" | tr '\n' ' ')
  [ "$expected" = "$said" ] ||
    fail "$4: chains on $3: $expected; chains that said they restarted: $said"
  local c
  for c in $(seq "$1" "$2"); do
    grep -q "lost" "$work/run$c.log" && ! grep -qw "$c" <<<"$expected" &&
      fail "$4: chain c$c used nothing on $3 but says: $(grep lost "$work/run$c.log")"
  done
  echo "  $4: $(wc -w <<<"$expected") chains restarted elsewhere, the other $(( $2 - $1 + 1 - $(wc -w <<<"$expected") )) untouched"
  for c in $(seq "$1" "$2"); do grep -h "lost:" "$work/run$c.log"; done | head -2 | sed 's/^/    /'
  for c in $(seq "$1" "$2"); do grep -h "holds it" "$work/run$c.log"; done | head -1 | sed 's/^/    /'
}

reference_frames=0
results=()

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# K = n chains deployed at once on n hosts, `repeats` times on one network:
# the medians of the deployment time and of the naming calls per chain.
measure_size() { # n = k
  local n=$1 began calls_before calls_deployed calls_after r
  local times="" deploys="" runs=""
  nodes_now=$n
  build_network "$n" 0
  make_waveforms "$n"
  for r in $(seq 1 "$repeats"); do
    calls_before=$(naming_calls)
    began=$(now)
    start_chains 1 "$n" "$frames" "$n"
    wait_deployed 1 "$n" "$began" 120
    calls_deployed=$(naming_calls)
    check_chains 1 "$n" "$frames" "N = K = $n"
    calls_after=$(naming_calls)
    times+=" $deployed"
    deploys+=" $(awk -v a="$calls_before" -v b="$calls_deployed" -v k="$n" 'BEGIN { print (b - a) / k }')"
    runs+=" $(awk -v a="$calls_before" -v b="$calls_after" -v k="$n" 'BEGIN { print (b - a) / k }')"
  done
  local t d u
  t=$(median <<<"$times"); d=$(median <<<"$deploys"); u=$(median <<<"$runs")
  results+=("$n $t $d $u")
  echo "N = K = $n: all $n chains deployed and exact $repeats times; deployment times$times s; naming calls per chain$deploys"
}

print_table() {
  local base_time base_calls
  read -r _ base_time base_calls _ <<<"${results[0]}"
  echo
  echo "Medians of $repeats repeats; x smallest: the ratio against N = K = ${results[0]%% *} of this run."
  echo "| N = K | deploy all K (s) | x smallest | naming calls per deployment | x smallest | with teardown |"
  echo "|---|---|---|---|---|---|"
  local row n t calls run
  for row in "${results[@]}"; do
    read -r n t calls run <<<"$row"
    awk -v n="$n" -v t="$t" -v c="$calls" -v r="$run" -v bt="$base_time" -v bc="$base_calls" \
      'BEGIN { printf "| %d | %.2f | %.2f | %.1f | %.2f | %.1f |\n", n, t, t / bt, c, c / bc, r }'
  done
}

# ---- faults, on one network of fault_size hosts, fault_size chains -----------

long_frames=40   # a run long enough for a fault to land in its middle

fault_killed_node() {
  local k=$1 began host
  began=$(now)
  start_chains 1 "$k" "$long_frames" "$k" --restart-lost
  wait_deployed 1 "$k" "$began" 120
  host=$(busiest_host 1 "$k")
  { kill -KILL "${node_pid[${host#h}]}"; wait "${node_pid[${host#h}]}"; } 2>/dev/null
  check_chains 1 "$k" "$long_frames" "kill -9 of node $host"
  expect_restarts 1 "$k" "$host" "kill -9 of node $host"
}

# A node cut off: its peers' calls into it are held as long as TCP retries;
# chainrun restarts those peers in place once they send nothing.
fault_cut_off_node() {
  local k=$1 began cut
  command -v nft >/dev/null || { echo "  cut-off node: skipped, nftables (nft) is not installed"; return; }
  began=$(now)
  start_chains 1 "$k" "$long_frames" "$k" --restart-lost
  wait_deployed 1 "$k" "$began" 120
  cut=$(busiest_host 1 "$k")
  in_ns "$prefix-$cut" nft -f - <<'EOF' || fail "nft cannot cut off $cut"
table inet cut {
  chain in { type filter hook input priority 0; policy drop; }
  chain out { type filter hook output priority 0; policy drop; }
}
EOF
  check_chains 1 "$k" "$long_frames" "$cut cut off"
  expect_restarts 1 "$k" "$cut" "$cut cut off"
}

fault_naming_restart() {
  local k=$1 half=$(( $1 / 2 )) began
  began=$(now)
  start_chains 1 "$half" "$long_frames" "$k"
  wait_deployed 1 "$half" "$began" 120
  { kill -KILL "$naming_pid"; wait "$naming_pid"; } 2>/dev/null
  began=$(now)
  start_chains $(( half + 1 )) "$k" "$frames" "$k"
  sleep 1
  start_naming
  check_chains 1 "$half" "$long_frames" "running while the naming service restarted"
  check_chains $(( half + 1 )) "$k" "$frames" "deployed while the naming service restarted"
  local c
  for c in $(seq $(( half + 1 )) "$k"); do
    grep -q "^chainrun: waiting up to [0-9]* s for the naming service at " "$work/run$c.log" ||
      fail "chain c$c did not say it waited: $(cat "$work/run$c.log")"
  done
  echo "  naming service restarted: $half running chains went on, $(( k - half )) new ones waited and ran, all exact"
  grep -h "answers after" "$work"/run*.log | head -1 | sed 's/^/    /'
}

# The median time of a TCP connect (one round trip) from ns to address:port.
round_trip_ms() { # ns address port
  local i
  for i in 1 2 3 4 5; do
    in_ns "$1" bash -c 'began=$(date +%s%N); exec 3<>"/dev/tcp/$0/$1" &&
      echo $(( ($(date +%s%N) - began) / 1000000 ))' "$2" "$3"
  done | sort -n | sed -n 3p
}

fault_delay() {
  local k=$1 began
  if ! command -v vde_switch >/dev/null || ! command -v wirefilter >/dev/null; then
    echo "  delay: skipped, vde2 (vde_switch, wirefilter) is not installed"
    return
  fi
  build_network "$k" 50
  local round_trip
  round_trip=$(round_trip_ms "$prefix-control" "$naming_address" 2809)
  began=$(now)
  start_chains 1 "$k" "$frames" "$k"
  wait_deployed 1 "$k" "$began" 300
  check_chains 1 "$k" "$frames" "50 +- 10 ms on every link"
  echo "  50 +- 10 ms on every link (control to naming: $round_trip ms to connect, the median of 5): all $k chains deployed in $deployed s, exact"
}

run_faults() {
  local k=$1
  echo
  echo "Faults, N = K = $k:"
  nodes_now=$k
  build_network "$k" 0
  make_waveforms "$k"
  fault_killed_node "$k"
  build_network "$k" 0
  fault_cut_off_node "$k"
  build_network "$k" 0
  fault_naming_restart "$k"
  fault_delay "$k"
}

# ---- the run ------------------------------------------------------------------

largest=0
for n in $sizes; do [ "$n" -gt "$largest" ] && largest=$n; done
[ "$fault_size" != none ] && [ "$fault_size" -gt "$largest" ] && largest=$fault_size
reference_frames=$long_frames
nodes_now=1
build_network 0 0
reference_run "$reference_frames"
for n in $sizes; do measure_size "$n"; done
[ ${#results[@]} -gt 0 ] && print_table
[ "$fault_size" != none ] && run_faults "$fault_size"
echo
echo "domain_bench: passed"
