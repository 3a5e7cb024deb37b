#!/bin/sh
# Runs the example host and checks its exit code and that every pattern (an
# extended regular expression) matches a line of what it printed: a pattern
# "err:P" matches a line of standard error only, "!P" no line at all.
#   RunHost.sh HOST PREFERENCES MODE EXIT [PATTERN...]
# PREFERENCES: a preference file given to the host in a fresh $XDG_CONFIG_HOME,
#   or "none" for no preferences at all.
# MODE: "beside" runs HOST where it was built, beside its plug-in and
#   resources; "alone" runs a copy of it in a fresh folder, without them;
#   "missing" runs HOST on a file that is not there.
host=$1 preferences=$2 mode=$3 expected=$4
shift 4
scratch=$(mktemp -d) || exit 1
trap 'rm -r "$scratch"' EXIT
mkdir -p "$scratch/config/Tesk/Preferences" "$scratch/app" || exit 1
[ "$preferences" = none ] || cp "$preferences" "$scratch/config/Tesk/Preferences/" || exit 1
case $mode in
    beside) out=$(XDG_CONFIG_HOME="$scratch/config" "$host" 2>"$scratch/stderr") ;;
    alone) cp "$host" "$scratch/app/" && out=$(XDG_CONFIG_HOME="$scratch/config" "$scratch/app/$(basename "$host")" 2>"$scratch/stderr") ;;
    missing) out=$(XDG_CONFIG_HOME="$scratch/config" "$host" /nonexistent/tesk-host-input 2>"$scratch/stderr") ;;
    *) echo "RunHost.sh: no mode $mode" >&2; exit 2 ;;
esac
rc=$?
err=$(cat "$scratch/stderr")
printf '%s\n(stderr)\n%s\n(exit %s)\n' "$out" "$err" "$rc"
[ "$rc" -eq "$expected" ] || { echo "exit $rc, expected $expected"; exit 1; }
for pattern in "$@"; do
    case $pattern in
        err:*) printf '%s\n' "$err" | grep -Eq -- "${pattern#err:}" || { echo "no line of stderr matches: ${pattern#err:}"; exit 1; } ;;
        !*) printf '%s\n%s\n' "$out" "$err" | grep -Eq -- "${pattern#!}" && { echo "a line matches: ${pattern#!}"; exit 1; } ;;
        *) printf '%s\n%s\n' "$out" "$err" | grep -Eq -- "$pattern" || { echo "no line matches: $pattern"; exit 1; } ;;
    esac
done
