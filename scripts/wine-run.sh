#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM.exe [ARGS...]: runs a Windows program under wine,
# headless (no display; wine's own messages off), in the wine prefix PREFIX,
# which the first call makes. The exit status is the program's.
#
# The prefix's sound goes through wine's PulseAudio driver only (the server
# that PULSE_SERVER names, or the user's); without a server DirectSound finds
# no device and the player runs silently.
set -euo pipefail
# Wine wants the prefix as an absolute path.
prefix=$(realpath -m "$1"); shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export DISPLAY=
# No Mono or Gecko installers.
export WINEDLLOVERRIDES="mscoree,mshtml="

wine=
for candidate in wine64 /usr/lib/wine/wine64 wine; do
    wine=$(command -v "$candidate" || true)
    [ -n "$wine" ] && break
done
[ -n "$wine" ] || { echo "wine-run.sh: wine is not installed (packages wine, wine64)" >&2; exit 127; }

if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    # One first start, however many tests ask for it at once; what wine says
    # meanwhile goes to a log beside the prefix.
    (
        flock 9
        if [ ! -f "$prefix/system.reg" ]; then
            : | "$wine" wineboot --init >>"$prefix.log" 2>&1 || true
            : | "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >>"$prefix.log" 2>&1 || true
            # Written out before anyone else starts in the prefix.
            wineserver -w >>"$prefix.log" 2>&1 || true
        fi
    ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
