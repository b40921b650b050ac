# Sourced by the tests that need a JACK server: start_jackd LOG JACKD-DRIVER-OPTIONS... starts a server on
# the dummy driver, waits until a client is let in, and sets JACK_DEFAULT_SERVER and jackd_pid.
# JACK registers at most eight servers on a machine, and the entry of a server that did not end cleanly
# stays until a server of the same name takes it again. So the names come from a pool of eight, each held
# by a lock for as long as this shell runs, which no other test run can share: a name left behind by a
# server that died is taken again rather than filling the machine's eight. While other runs hold all eight,
# it tries again a little later.
start_jackd() {
    local log=$1 round slot tick lock
    shift
    export JACK_NO_START_SERVER=1
    for round in $(seq 60); do
        for slot in $(seq 8); do
            exec {lock}>"${TMPDIR:-/tmp}/vortaki-jack-$slot.lock"
            if ! flock -n "$lock"; then
                exec {lock}>&-
                continue
            fi
            export JACK_DEFAULT_SERVER=vortaki-test-$slot
            jackd -n "$JACK_DEFAULT_SERVER" "$@" >"$log" 2>&1 &
            jackd_pid=$!
            # A client that comes while the server is still starting is turned away, so ask until one is let in.
            for tick in $(seq 150); do
                timeout 10 jack_lsp >/dev/null 2>&1 && return 0
                kill -0 "$jackd_pid" 2>/dev/null || break
                sleep 0.1
            done
            if kill -0 "$jackd_pid" 2>/dev/null; then
                kill "$jackd_pid"
                wait "$jackd_pid" 2>/dev/null || true
                echo "jackd did not start within 15 s"
            else
                wait "$jackd_pid" 2>/dev/null || true
                exec {lock}>&-
                # Servers of other programs may fill the eight too.
                grep -q "Too many servers already active" "$log" && break
                echo "jackd ended at start"
            fi
            cat "$log"
            return 1
        done
        sleep 0.5
    done
    echo "all eight JACK servers a machine may have were taken for 30 s"
    return 1
}
