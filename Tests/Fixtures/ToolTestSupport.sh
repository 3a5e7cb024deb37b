# Helpers shared by the tesk tool tests, sourced at their start. The test sets
# $tesk (the tool, see tool_test_arguments) and $scratch (its temporary
# directory) before it runs tesk. Failed checks are counted in $failures; the
# test reports them at its end.

# tool_test_arguments OPERAND ARG...: the test's command line, exactly TESK and
# OPERAND (the usage's name for the second one), else the usage and exit 2.
# Sets $tesk, absolute so that it still works after a cd, and $operand.
tool_test_arguments() {
    name=$1
    shift
    if [ $# -ne 2 ]; then
        echo "usage: $0 TESK $name" >&2
        exit 2
    fi
    tesk=$1
    operand=$2
    case $tesk in /*) ;; *) tesk=$(pwd)/$tesk ;; esac
}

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
