# Helpers shared by the tesk tool tests, sourced after the test has set $tesk
# (the tool) and $scratch (its temporary directory). Failed checks are counted
# in $failures; the test reports them at its end.

failures=0
fail() {
    printf 'FAIL: %s\n' "$*"
    failures=$((failures + 1))
}

# run EXIT ARG...: runs tesk; its standard output lands in $out, its standard
# error in $err, and an exit code other than EXIT is a failure.
run() {
    expected=$1
    shift
    out=$("$tesk" "$@" 2>"$scratch/stderr")
    rc=$?
    err=$(cat "$scratch/stderr")
    printf '$ tesk %s    (exit %s)\n' "$*" "$rc"
    [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/  | /'
    [ -n "$err" ] && printf '%s\n' "$err" | sed 's/^/  ! /'
    [ "$rc" -eq "$expected" ] || fail "tesk $*: exit $rc, expected $expected"
    # A sanitizer report may end the process with an expected exit code.
    case $err in *Sanitizer* | *"runtime error:"*) fail "tesk $*: sanitizer report" ;; esac
}

# same WHAT ACTUAL EXPECTED
same() {
    [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]"
}

# Checks the standard error of the last run against an extended regular expression.
error_matches() {
    printf '%s\n' "$err" | grep -Eq -- "$1" || fail "error of the last command: [$err] does not match /$1/"
}
