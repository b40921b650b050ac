# Sourced by the tests that need a display: start_xvfb LOG [WIDTHxHEIGHT] starts a virtual display of its own
# (1280x1024 unless told), waits until it is ready, and sets DISPLAY and xvfb_pid. The number is taken far from :0, because JUCE connects a
# program with no DISPLAY to :0; a headless test running beside this one would attach to it and end when it
# closes. A number another run holds already is refused at once, and another one is tried.
start_xvfb() {
    local log=$1 size=${2:-1280x1024} fd display= try tick
    exec {fd}<> <(:)
    for try in $(seq 20); do
        Xvfb ":$((RANDOM % 900 + 100))" -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp >"$log" 2>&1 &
        xvfb_pid=$!
        for tick in $(seq 200); do
            read -r -t 0.1 display <&"$fd" && break
            kill -0 "$xvfb_pid" 2>/dev/null || break
        done
        [ -n "$display" ] && break
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    done
    exec {fd}>&-
    if [ -z "$display" ]; then
        echo "Xvfb did not start"
        cat "$log"
        return 1
    fi
    export DISPLAY=:$display
}
