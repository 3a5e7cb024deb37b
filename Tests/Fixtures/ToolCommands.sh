#!/bin/sh
# Runs one group of tesk commands in a fresh temporary directory and checks
# their output, their exit codes and what they leave on disk. The directory is
# removed at the end, whatever happens.
#
# Usage: ToolCommands.sh TESK GROUP    GROUP: path, unique, df, ls, cp, mv, rm
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 TESK GROUP" >&2
    exit 2
fi
tesk=$1
group=$2
case $tesk in /*) ;; *) tesk=$(pwd)/$tesk ;; esac

other=""
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tesk-tool-XXXXXX") || exit 1
trap 'rm -rf "$scratch" ${other:+"$other"}' EXIT
trap 'exit 1' HUP INT TERM
mkdir "$scratch/work" || exit 1
cd "$scratch/work" || exit 1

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

# Checks the standard output of the last run line for line, in any order.
output_is() {
    same "output of the last command, sorted" "$(printf '%s\n' "$out" | LC_ALL=C sort)" \
        "$(printf '%s\n' "$@" | LC_ALL=C sort)"
}

# Checks the standard error of the last run against an extended regular expression.
error_matches() {
    printf '%s\n' "$err" | grep -Eq -- "$1" || fail "error of the last command: [$err] does not match /$1/"
}

# Every path below the directory $1, relative to it, sorted (links not followed).
tree_of() {
    (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
}

tree_is() {
    dir=$1
    shift
    same "tree of $dir" "$(tree_of "$dir")" "$(printf '%s\n' "$@" | LC_ALL=C sort)"
}

content_is() {
    if [ -f "$1" ]; then same "content of $1" "$(cat "$1")" "$2"; else fail "$1 is not a file"; fi
}

missing() {
    if [ -e "$1" ] || [ -L "$1" ]; then fail "$1 still exists"; fi
}

# A small tree: files with extensions of both cases, two levels of directories,
# a link to a file, a link to a directory outside and a link back up.
make_tree() {
    mkdir -p tree/sub/deep outside
    printf 'alpha' >tree/a.txt
    printf 'bravo' >tree/b.LOG
    printf 'charlie' >tree/c.log
    printf 'delta' >tree/sub/d.log
    printf 'echo' >tree/sub/e.txt
    printf 'foxtrot' >tree/sub/deep/f.log
    printf 'kept' >outside/kept.txt
    ln -s a.txt tree/file-link
    ln -s ../outside tree/dir-link
    ln -s .. tree/sub/up
}

# ---------------------------------------------------------------- path relative, path split

group_path() {
    # relative FROM TO EXPECTED
    relative() {
        run 0 path relative "$1" "$2"
        same "path relative $1 $2" "$out" "$3"
    }
    relative /u/me/docs/f.txt /u/me/pics/g.png ../pics/
    relative /a/ /a/b/c.txt ./b/
    relative /x/f /x/g .
    relative /a/b/ /c/ ../../c/
    relative /a/b/c/ /a/ ../..
    relative '/a//b/./c/f' /a/b/d/g ../d/

    run 1 path relative x /y
    same "output of a failed path relative" "$out" ""
    error_matches "^tesk path relative: no relative path from 'x' to '/y'$"

    # split PATH DIRECTORY FILE EXTENSION
    split() {
        run 0 path split "$1"
        same "path split $1" "$out" "$(printf 'directory: %s\nfile: %s\nextension: %s' "$2" "$3" "$4")"
    }
    split file.txt "" file .txt
    split /a.b/c /a.b/ c ""
    split /dir/.hidden /dir/ "" .hidden
    split /dir/ /dir/ "" ""
    split /a/b/c.tar.gz /a/b/ c.tar .gz
    split 'C:\dir\f.txt' C:/dir/ f .txt
    split 'a\b.txt' "" 'a\b' .txt
    # Names that are not UTF-8 pass through byte for byte.
    raw=$(printf 'caf\351')
    split "/d/$raw.txt" /d/ "$raw" .txt

    run 2 path
    error_matches "subcommand is required"
    run 2 path split
    error_matches "PATH is required"
}

# ---------------------------------------------------------------- path unique

group_unique() {
    printf 'x' >x.txt
    run 0 path unique "$PWD/free.txt"
    same "unique name of a free path" "$out" "$PWD/free.txt"
    run 0 path unique "$PWD/x.txt"
    same "unique name beside x.txt" "$out" "$PWD/x_1.txt"
    printf 'x' >x_1.txt
    run 0 path unique "$PWD/x.txt"
    same "unique name beside x.txt and x_1.txt" "$out" "$PWD/x_2.txt"
    rm x.txt
    run 0 path unique "$PWD/x.txt"
    same "unique name once x.txt is gone" "$out" "$PWD/x.txt"
    # An existing relative path gets an absolute answer; nothing is created.
    printf 'y' >y
    run 0 path unique y
    same "unique name of a relative path" "$out" "$PWD/y_1"
    missing y_1
    run 1 path unique ""
    error_matches "^tesk path unique: the path is empty$"
}

# ---------------------------------------------------------------- df

group_df() {
    printf 'x' >file.txt
    block=$(stat -f -c %S .)
    for target in . "$PWD/" "$PWD/file.txt"; do
        run 0 df "$target"
        printf '%s\n' "$out" | grep -Eq '^free space: [0-9]+ bytes$' || fail "df $target: no free space line"
        printf '%s\n' "$out" | grep -Eq '^largest file: [0-9]+ bytes$' || fail "df $target: no largest file line"
        same "block size of df $target" "$(printf '%s\n' "$out" | sed -n 's/^efficient block size: \([0-9]*\) bytes$/\1/p')" \
            "$block"
    done
    run 1 df "$PWD/missing/file"
    error_matches "^tesk df: cannot query the volume of '$PWD/missing/file'$"
    same "output of a failed df" "$out" ""
    run 1 df ""
    error_matches "cannot query the volume"
}

# ---------------------------------------------------------------- ls

# True when, in the listing $1, no directory comes before a path inside it.
contents_before_directories() {
    printf '%s\n' "$1" | awk '
        { seen[$0] = NR; line[NR] = $0 }
        END {
            for (i = 1; i <= NR; i++)
                for (j = i + 1; j <= NR; j++)
                    if (index(line[j], line[i] "/") == 1) { print "  " line[j] " after " line[i]; bad = 1 }
            exit bad
        }'
}

group_ls() {
    make_tree
    run 0 ls tree
    output_is tree/a.txt tree/b.LOG tree/c.log tree/sub tree/file-link tree/dir-link
    run 0 ls "$PWD/tree/"
    output_is "$PWD/tree/a.txt" "$PWD/tree/b.LOG" "$PWD/tree/c.log" "$PWD/tree/sub" \
        "$PWD/tree/file-link" "$PWD/tree/dir-link"

    # Recursive: the link to a directory outside is entered, the link back up is not.
    run 0 ls -r tree
    output_is tree/a.txt tree/b.LOG tree/c.log tree/file-link tree/dir-link tree/dir-link/kept.txt \
        tree/sub tree/sub/d.log tree/sub/e.txt tree/sub/up tree/sub/deep tree/sub/deep/f.log
    contents_before_directories "$out" || fail "ls -r lists a directory before its contents"
    run 0 ls --recursive tree
    same "count of ls --recursive" "$(printf '%s\n' "$out" | wc -l)" 12

    # The extension filter includes the dot and ignores case; in a recursive
    # listing it applies to every level.
    run 0 ls --ext .log tree
    output_is tree/b.LOG tree/c.log
    run 0 ls -r --ext .LOG tree
    output_is tree/b.LOG tree/c.log tree/sub/d.log tree/sub/deep/f.log
    run 0 ls --ext log tree
    output_is ""

    # The limit counts paths at every depth.
    for limit in 0 1 4 12 100; do
        run 0 ls -r --max "$limit" tree
        count=$(printf '%s' "$out" | grep -c '')
        expected=$limit
        [ "$limit" -gt 12 ] && expected=12
        same "count of ls -r --max $limit" "$count" "$expected"
        contents_before_directories "$out" || fail "ls -r --max $limit lists a directory before its contents"
    done
    run 0 ls --max 2 tree
    same "count of ls --max 2" "$(printf '%s\n' "$out" | wc -l)" 2

    # Names that are not UTF-8 come out byte for byte.
    mkdir raw
    raw=$(printf 'caf\351.txt')
    printf 'x' >"raw/$raw"
    run 0 ls raw
    same "listing of a name that is not UTF-8" "$out" "raw/$raw"

    mkdir empty
    run 0 ls -r empty
    same "listing of an empty directory" "$out" ""

    run 1 ls missing
    error_matches "^tesk ls: 'missing' is not a directory$"
    run 1 ls tree/a.txt
    error_matches "^tesk ls: 'tree/a.txt' is not a directory$"
    run 2 ls
    error_matches "DIR is required"
    run 2 ls --max many tree
    error_matches "many"
}

# ---------------------------------------------------------------- cp

group_cp() {
    make_tree
    run 0 cp tree/a.txt copy.txt
    content_is copy.txt alpha
    content_is tree/a.txt alpha
    same "progress on a pipe" "$err" ""

    # A copy replaces what is at the destination.
    run 0 cp tree/b.LOG copy.txt
    content_is copy.txt bravo

    # A destination ending with / puts the copy into that directory under its own name.
    mkdir into
    run 0 cp tree/sub/e.txt into/
    content_is into/e.txt echo

    # A directory is copied whole; links stay links.
    run 0 cp tree copied
    same "tree of the copy" "$(tree_of copied)" "$(tree_of tree)"
    content_is copied/sub/deep/f.log foxtrot
    same "link in the copy" "$(readlink copied/file-link)" a.txt
    same "link to a directory in the copy" "$(readlink copied/dir-link)" ../outside
    tree_is outside kept.txt

    # Copying a file onto itself keeps it.
    run 0 cp tree/c.log tree/c.log
    content_is tree/c.log charlie

    run 1 cp missing.txt copy.txt
    error_matches "^tesk cp: cannot copy 'missing.txt' to 'copy.txt': eFileNotFound$"
    content_is copy.txt bravo
    run 1 cp tree/a.txt no/such/dir/a.txt
    error_matches "^tesk cp: cannot copy 'tree/a.txt' to 'no/such/dir/a.txt': "
    missing no
    run 2 cp tree/a.txt
    error_matches "DST is required"
}

# ---------------------------------------------------------------- mv

group_mv() {
    make_tree
    run 0 mv tree/a.txt moved.txt
    content_is moved.txt alpha
    missing tree/a.txt

    # A destination ending with / moves into that directory under the own name.
    run 0 mv moved.txt tree/sub/
    content_is tree/sub/moved.txt alpha
    missing moved.txt

    # mv never replaces: both files stay as they were.
    run 1 mv tree/b.LOG tree/c.log
    error_matches "^tesk mv: cannot move 'tree/b.LOG' to 'tree/c.log': eFileAlreadyExists$"
    content_is tree/b.LOG bravo
    content_is tree/c.log charlie

    # A whole directory moves; links inside are moved, not followed.
    before=$(tree_of tree/sub)
    run 0 mv tree/sub renamed
    missing tree/sub
    same "tree of the moved directory" "$(tree_of renamed)" "$before"
    same "link in the moved directory" "$(readlink renamed/up)" ..

    run 1 mv missing.txt somewhere.txt
    error_matches "^tesk mv: cannot move 'missing.txt' to 'somewhere.txt': eFileNotFound$"
    missing somewhere.txt

    # Across file systems when a second one is at hand (a copy and a delete).
    if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d .)" ]; then
        other=$(mktemp -d /dev/shm/tesk-tool-XXXXXX) || { fail "mktemp in /dev/shm"; return; }
        run 0 mv renamed "$other/across"
        missing renamed
        content_is "$other/across/deep/f.log" foxtrot
        same "link moved across file systems" "$(readlink "$other/across/up")" ..
        run 0 mv "$other/across" back
        content_is back/e.txt echo
    else
        echo "(no second file system: the move across file systems is not tried)"
    fi
}

# ---------------------------------------------------------------- rm

group_rm() {
    make_tree
    run 0 rm tree/a.txt
    missing tree/a.txt

    # A link is removed, never what it points to.
    run 0 rm tree/file-link
    missing tree/file-link
    run 0 rm -r tree/dir-link
    missing tree/dir-link
    tree_is outside kept.txt

    # Without -r only an empty directory goes.
    run 1 rm tree/sub
    error_matches "^tesk rm: cannot remove 'tree/sub': "
    content_is tree/sub/deep/f.log foxtrot
    mkdir tree/empty
    run 0 rm tree/empty
    missing tree/empty

    # -r removes the whole tree, but nothing behind the links in it.
    ln -s ../../outside tree/sub/deep/out-link
    run 0 rm -r tree
    missing tree
    tree_is outside kept.txt
    content_is outside/kept.txt kept

    # -r on a file removes the file.
    run 0 rm -r outside/kept.txt
    missing outside/kept.txt

    run 1 rm missing.txt
    error_matches "^tesk rm: cannot remove 'missing.txt': eFileNotFound$"
    run 1 rm -r missing-dir
    error_matches "^tesk rm: cannot remove 'missing-dir': eFileNotFound$"
    run 2 rm
    error_matches "PATH is required"
}

case $group in
    path | unique | df | ls | cp | mv | rm) "group_$group" ;;
    *)
        echo "unknown group '$group'" >&2
        exit 2
        ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
