#!/bin/sh
# Runs one group of tesk commands in a fresh temporary directory and checks
# their output, their exit codes and what they leave on disk. The directory is
# removed at the end, whatever happens.
#
# Usage: ToolCommands.sh TESK GROUP
#   GROUP: path, unique, df, ls, cp, mv, rm, usage, output, read, signals, users, keystore
set -u
. "$(dirname "$0")/ToolTestSupport.sh"

tool_test_arguments GROUP "$@"
group=$operand

other=""
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tesk-tool-XXXXXX") || exit 1
trap 'rm -rf "$scratch" ${other:+"$other"}' EXIT
trap 'exit 1' HUP INT TERM
mkdir "$scratch/work" || exit 1
cd "$scratch/work" || exit 1

# Checks the standard output of the last run line for line, in any order.
output_is() {
    same "output of the last command, sorted" "$(printf '%s\n' "$out" | LC_ALL=C sort)" \
        "$(printf '%s\n' "$@" | LC_ALL=C sort)"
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

# Checks that the standard output of the last run matches an extended regular expression.
output_matches() {
    printf '%s\n' "$out" | grep -Eq -- "$1" || fail "output of the last command: [$out] does not match /$1/"
}

# No hidden temporary of a copy left in the directory $1.
no_temporaries() {
    left=$(find "$1" -maxdepth 1 -name '.tesk-*' | head -n 3)
    [ -z "$left" ] || fail "temporaries left in $1: $left"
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
    # A relative path gets a relative answer, in the form it was given; nothing is created.
    printf 'y' >y
    mkdir sub && printf 'z' >sub/z.txt
    run 0 path unique y
    same "unique name of a relative path" "$out" "y_1"
    run 0 path unique ./sub/z.txt
    same "unique name of a relative path with folders" "$out" "./sub/z_1.txt"
    run 0 path unique sub/free
    same "unique name of a free relative path" "$out" "sub/free"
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
    error_matches "^tesk df: cannot query the volume of '$PWD/missing/file': no such file or directory$"
    same "output of a failed df" "$out" ""
    run 1 df ""
    error_matches "^tesk df: cannot query the volume of '': no such file or directory$"

    # Several operands: a block each, headed by its path; a failure does not stop the others.
    run 1 df . missing file.txt
    same "headers of df with several paths" "$(printf '%s\n' "$out" | grep -c ':$')" 2
    output_matches '^file\.txt:$'
    error_matches "^tesk df: cannot query the volume of 'missing': "

    run 0 df --human-readable .
    output_matches '^free space: [0-9]+(\.[0-9] [KMGTPE]iB| B)$'
    output_matches '^largest file: [0-9]+(\.[0-9] [KMGTPE]iB| B)$'
    # -h is help, as in every command.
    run 0 df -h
    output_matches '^  --human-readable'

    # --json: one array, read by Python's own parser; a failed path is left out and reported.
    run 1 df --json . missing "$PWD/file.txt"
    error_matches "^tesk df: cannot query the volume of 'missing': "
    same "df --json" "$(printf '%s' "$out" | python3 -c '
import json, sys
volumes = json.load(sys.stdin)
print(len(volumes), volumes[1]["path"], all(v["free_space"] >= 0 and v["largest_file"] > 0 for v in volumes),
      volumes[0]["block_size"])')" "2 $PWD/file.txt True $block"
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
    # With or without its dot, the extension means the same.
    run 0 ls --ext log tree
    output_is tree/b.LOG tree/c.log
    run 2 ls --ext . tree
    error_matches "extension is empty"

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

    # -0 ends each path with a NUL byte; -F marks directories; --sort sorts by bytes.
    "$tesk" ls -0 --sort tree >"$scratch/nul" || fail "ls -0 failed"
    same "ls -0 --sort" "$(tr '\0' '\n' <"$scratch/nul")" "$(printf '%s\n' tree/a.txt tree/b.LOG tree/c.log tree/dir-link tree/file-link tree/sub | LC_ALL=C sort)"
    same "NUL bytes of ls -0" "$(tr -cd '\0' <"$scratch/nul" | wc -c)" 6
    run 0 ls -F tree
    output_is tree/a.txt tree/b.LOG tree/c.log tree/sub/ tree/file-link tree/dir-link
    run 0 ls --sort -r tree/sub
    same "ls --sort -r" "$out" "$(printf '%s\n' "$out" | LC_ALL=C sort)"

    # Several directories, one after the other; a failure does not stop the others.
    run 1 ls tree/sub missing tree/sub/deep
    output_is tree/sub/d.log tree/sub/e.txt tree/sub/up tree/sub/deep tree/sub/deep/f.log
    error_matches "^tesk ls: 'missing': no such file or directory$"

    # On a terminal a name with a control character is quoted; in a pipe it is as it is.
    mkdir ctl
    nl=$(printf 'a\nb')
    printf 'x' >"ctl/$nl"
    run 0 ls ctl
    same "name with a new line in a pipe" "$out" "ctl/$nl"
    if script -qec true /dev/null >/dev/null 2>&1; then
        shown=$(script -qec "'$tesk' ls ctl" /dev/null </dev/null | tr -d '\r')
        same "name with a new line on a terminal" "$shown" "\$'ctl/a\\nb'"
    else
        echo "(no script(1): the terminal case is not tried)"
    fi

    run 1 ls missing
    error_matches "^tesk ls: 'missing': no such file or directory$"
    run 1 ls tree/a.txt
    error_matches "^tesk ls: 'tree/a.txt': not a directory$"
    # Without DIR, as ls: the current directory.
    (
        cd tree/sub/deep || exit 1
        run 0 ls
        same "ls without DIR" "$out" "./f.log"
        exit "$failures"
    ) || failures=$((failures + 1))
    # A path spelled otherwise, or a link to a directory, lists as it is written.
    run 0 ls ./tree/sub/../sub/deep
    same "ls of a path with .." "$out" "./tree/sub/../sub/deep/f.log"
    run 0 ls tree/dir-link
    same "ls of a link to a directory" "$out" "tree/dir-link/kept.txt"
    run 2 ls --max many tree
    error_matches "many"
    run 2 ls --help-me tree
    error_matches "^tesk ls: unknown option '--help-me'"

    # An empty subdirectory is no failure; -F marks directories at every depth.
    mkdir -p nest/void nest/full
    printf 'x' >nest/full/f
    run 0 ls -r -F nest
    output_is nest/void/ nest/full/f nest/full/
    same "errors of ls -r of an empty subdirectory" "$err" ""

    # A listing that runs out of descriptors says where, after what it printed.
    mkdir -p deep/a/b/c/d/e/f/g/h/i/j/k
    printf 'x' >deep/a/b/c/d/e/f/g/h/i/j/k/bottom
    out=$( (ulimit -n 8 && exec "$tesk" ls -r deep) 2>"$scratch/stderr")
    rc=$?
    err=$(cat "$scratch/stderr")
    same "exit of ls -r without descriptors" "$rc" 1
    error_matches "^tesk ls: 'deep/a/[a-k/]+': too many open files \\(eUnknown\\)$"
    case $out in *bottom*) fail "ls -r without descriptors reached the bottom: [$out]" ;; esac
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

    # So does an existing directory without the slash: nothing in it is lost.
    run 0 cp tree/a.txt into
    content_is into/a.txt alpha
    content_is into/e.txt echo

    # Several sources go into a directory; -v says what was copied.
    mkdir many
    run 0 cp -v tree/a.txt tree/b.LOG tree/sub many
    content_is many/a.txt alpha
    content_is many/b.LOG bravo
    content_is many/sub/deep/f.log foxtrot
    output_is "'tree/a.txt' -> 'many/a.txt'" "'tree/b.LOG' -> 'many/b.LOG'" "'tree/sub' -> 'many/sub'"
    run 1 cp tree/a.txt tree/b.LOG copy.txt
    error_matches "^tesk cp: 'copy.txt': not a directory, for several SRC to go into$"
    content_is copy.txt bravo

    # Replacing an item of another kind, or a directory, needs --force.
    mkdir -p kinds/dir/inside kinds/dir2
    printf 'keep' >kinds/dir/inside/k
    printf 'file' >kinds/file
    run 1 cp kinds/dir kinds/file
    error_matches "^tesk cp: 'kinds/file': cannot replace a file by the directory 'kinds/dir' \(--force replaces it\)$"
    content_is kinds/file file
    run 0 cp kinds/dir kinds/dir2
    content_is kinds/dir2/dir/inside/k keep
    run 1 cp kinds/dir kinds/dir2
    error_matches "^tesk cp: 'kinds/dir2/dir': cannot replace a directory and everything in it \(--force replaces it\)$"
    mkdir -p kinds/dest/file/inside
    run 1 cp kinds/file kinds/dest
    error_matches "^tesk cp: 'kinds/dest/file': cannot replace a directory by the file 'kinds/file' \(--force replaces it\)$"
    same "tree kept" "$(tree_of kinds/dest)" "$(printf 'file\nfile/inside')"
    run 0 cp --force kinds/file kinds/dest
    content_is kinds/dest/file file
    run 0 cp --force kinds/dir kinds/dir2
    content_is kinds/dir2/dir/inside/k keep

    # -n never replaces.
    run 1 cp -n tree/a.txt copy.txt
    error_matches "^tesk cp: 'copy.txt': exists; not replaced \(--no-clobber\)$"
    content_is copy.txt bravo
    run 2 cp -n -f tree/a.txt copy.txt
    run 0 cp --help
    output_matches "needs --force"

    # A directory is never copied into itself.
    run 1 cp tree tree/sub
    error_matches "^tesk cp: 'tree': cannot copy a directory into itself, 'tree/sub/tree'$"
    missing tree/sub/tree

    # A directory is copied whole; links stay links.
    run 0 cp tree copied
    same "tree of the copy" "$(tree_of copied)" "$(tree_of tree)"
    content_is copied/sub/deep/f.log foxtrot
    same "link in the copy" "$(readlink copied/file-link)" a.txt
    same "link to a directory in the copy" "$(readlink copied/dir-link)" ../outside
    tree_is outside kept.txt

    # An item is never copied onto itself, however the two are spelled: the
    # same path, another spelling, a hard link, a link.
    run 1 cp tree/c.log tree/c.log
    error_matches "^tesk cp: 'tree/c.log' and 'tree/c.log' are the same file$"
    content_is tree/c.log charlie
    run 1 cp tree/c.log ./tree/sub/../c.log
    error_matches "^tesk cp: 'tree/c.log' and './tree/sub/../c.log' are the same file$"
    ln tree/c.log hard.log
    run 1 cp -f tree/c.log hard.log
    error_matches "^tesk cp: 'tree/c.log' and 'hard.log' are the same file$"
    run 1 cp tree/c.log tree/
    error_matches "^tesk cp: 'tree/c.log' and 'tree/c.log' are the same file$"
    ln -s c.log tree/c-link
    run 1 cp tree/c.log tree/c-link
    error_matches "^tesk cp: 'tree/c.log' and 'tree/c-link' are the same file$"
    same "a link copied onto stays a link" "$(readlink tree/c-link)" c.log
    content_is tree/c.log charlie
    content_is hard.log charlie

    # -r, -R and -a ask for what every copy does: the whole tree, links kept, mode and time kept.
    for option in -r -R -a --recursive --archive; do
        run 0 cp "$option" tree/sub "sub$option"
        same "tree of cp $option" "$(tree_of "sub$option")" "$(tree_of tree/sub)"
        same "mode kept by cp $option" "$(stat -c %a "sub$option/d.log")" "$(stat -c %a tree/sub/d.log)"
        same "time kept by cp $option" "$(stat -c %Y "sub$option/d.log")" "$(stat -c %Y tree/sub/d.log)"
    done
    run 0 cp -r tree/a.txt copy-r.txt
    content_is copy-r.txt alpha
    run 0 cp --help
    output_matches "^Usage: tesk cp \[OPTIONS\] SRC\.\.\. DST$"
    output_matches "^  SRC\.\.\. DST REQUIRED"
    output_matches "-r,-R,--recursive"
    run 0 mv --help
    output_matches "^Usage: tesk mv \[OPTIONS\] SRC\.\.\. DST$"
    run 0 help --man
    output_matches '^\.SS "tesk cp \[OPTIONS\] SRC\.\.\. DST"$'
    output_matches '^\.SS "tesk mv \[OPTIONS\] SRC\.\.\. DST"$'

    run 1 cp missing.txt copy.txt
    error_matches "^tesk cp: 'missing.txt': no such file or directory$"
    content_is copy.txt bravo
    run 1 cp tree/a.txt no/such/dir/a.txt
    error_matches "^tesk cp: 'no/such/dir': no such file or directory \(eFileNotFound\)$"
    missing no
    run 2 cp tree/a.txt
    error_matches "destination is required"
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
    error_matches "^tesk mv: 'tree/c.log': file exists \(eFileAlreadyExists\)$"
    content_is tree/b.LOG bravo
    content_is tree/c.log charlie

    # A whole directory moves; links inside are moved, not followed.
    before=$(tree_of tree/sub)
    run 0 mv tree/sub renamed
    missing tree/sub
    same "tree of the moved directory" "$(tree_of renamed)" "$before"
    same "link in the moved directory" "$(readlink renamed/up)" ..

    run 1 mv missing.txt somewhere.txt
    error_matches "^tesk mv: 'missing.txt': no such file or directory \(eFileNotFound\)$"
    missing somewhere.txt

    # Into an existing directory, several at once, -v says each; never into itself.
    mkdir box
    printf '1' >one
    printf '2' >two
    run 0 mv -v one two box
    output_is "renamed 'one' -> 'box/one'" "renamed 'two' -> 'box/two'"
    content_is box/two 2
    mkdir -p box/inner
    run 1 mv box box/inner
    error_matches "^tesk mv: 'box': cannot move a directory into itself, 'box/inner/box'$"
    run 1 mv box/one box/two nothere
    error_matches "^tesk mv: 'nothere': not a directory, for several SRC to go into$"
    run 1 mv box/one no/such/place
    error_matches "^tesk mv: 'no/such': no such file or directory \(eFileNotFound\)$"
    content_is box/one 1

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
    error_matches "^tesk rm: 'tree/sub': directory not empty \(-r removes it with everything in it\)$"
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
    error_matches "^tesk rm: 'missing.txt': no such file or directory \(eFileNotFound\)$"
    run 1 rm -r missing-dir
    error_matches "^tesk rm: 'missing-dir': no such file or directory \(eFileNotFound\)$"
    run 1 rm -r tree/a.txt/inner
    error_matches "^tesk rm: 'tree/a.txt/inner': no such file or directory \(eFileNotFound\)$"
    run 2 rm
    error_matches "PATH is required"

    # Several operands, -v, -f; a name is taken as it is, brackets and all.
    mkdir -p several/d
    printf 'x' >several/a
    printf 'x' >'several/[a,b]'
    run 0 rm -v several/a 'several/[a,b]' several/d
    output_is "removed 'several/a'" "removed 'several/[a,b]'" "removed directory 'several/d'"
    tree_is several
    run 0 rm -f several/none
    run 0 rm -f
    run 1 rm several/none several
    error_matches "^tesk rm: 'several/none': no such file or directory \(eFileNotFound\)$"
    missing several

    # . and .. as the last name, and the root, are refused before anything goes.
    mkdir -p guard/inner
    printf 'x' >guard/kept
    printf 'x' >guard/inner/kept
    (
        cd guard/inner || exit 1
        run 1 rm -r ..
        error_matches "^tesk rm: '\.\.': refusing to remove '\.' or '\.\.' directory: skipping$"
        run 1 rm -r .
        run 1 rm -r ./ ../.
        # The root is refused the same way; tried without -r, so that even a
        # broken check could remove nothing there.
        run 1 rm / //
        error_matches "^tesk rm: '/': refusing to remove the root directory$"
        error_matches "^tesk rm: '//': refusing to remove the root directory$"
        exit "$failures"
    ) || failures=$((failures + 1))
    content_is guard/kept x
    content_is guard/inner/kept x
    run 1 rm -r guard/inner/..
    content_is guard/kept x

    # A failing operand names the item and the reason.
    mkdir -p full/sub
    printf 'x' >full/sub/f
    run 1 rm full
    error_matches "^tesk rm: 'full': directory not empty "
    content_is full/sub/f x
}

# ---------------------------------------------------------------- usage

group_usage() {
    run 2 lss
    error_matches "^tesk: unknown command 'lss' \(did you mean 'ls'\?\)$"
    run 2 ""
    error_matches "^tesk: unknown command ''$"
    run 2 --bogus
    error_matches "^tesk: unknown option '--bogus'$"
    run 2 ls --bogus
    error_matches "^tesk ls: unknown option '--bogus'$"
    run 2 rm -rz x
    error_matches "^tesk rm: unknown option '-z'$"
    run 2 path relativ a b
    error_matches "^tesk path: unknown command 'relativ' \(did you mean 'relative'\?\)$"
    run 2 read /dev/null --depth 0
    error_matches "^tesk read: --depth: 0 is not from 1 to 4096$"
    run 2 read /dev/null --depth 99999999999999999999
    run 2 ls --max 99999999999 .
    # The tool's own words, not the parser's.
    run 2 ls --max x .
    error_matches "^tesk ls: --max: 'x' is not a whole number$"
    run 2 read /dev/null --block 12zz
    error_matches "^tesk read: --block: '(12)?zz' is not a size "
    run 2 path relative a b 'c d' e
    error_matches "^tesk path relative: unexpected arguments 'c d' 'e'$"
    run 2 timecode 1 --rate
    error_matches "^tesk timecode: --rate needs a value$"
    for command in ls cp mv rm df read result dirs "path relative" "defaults write" "registry create"; do
        # shellcheck disable=SC2086
        run 0 $command --help
        printf '%s\n' "$out" | grep -Eq '^  [^ ]+ (TEXT|UINT|INT|FLOAT)( |$)|INT in \[| \[b, kb' && fail "$command --help shows the parser's type names"
    done

    # tesk help [COMMAND] and COMMAND --version.
    run 0 help
    output_matches "^  ls +List the paths"
    run 0 help cp
    output_matches "^Usage: tesk cp "
    run 0 help path split
    output_matches "^Usage: tesk path split "
    run 2 help nothing
    error_matches "unknown command 'nothing'"
    for command in ls cp mv rm df read result help "path split"; do
        # shellcheck disable=SC2086
        run 0 $command --version
        same "$command --version" "$out" "$("$tesk" --version)"
    done

    # The manual page and the completion come from the same text as --help.
    run 0 help --man
    output_matches '^\.TH TESK 1 '
    for command in ls cp mv rm df read result "path relative"; do
        printf '%s\n' "$out" | grep -q "^\.SS \"tesk $command " || fail "no manual section for $command"
    done
    output_matches '^\.B \\-n, \\-\\-no\\-clobber$'
    run 0 help --bash-completion
    printf '%s\n' "$out" >"$scratch/completion"
    if command -v bash >/dev/null; then
        complete_words() {
            bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tesk; printf "%s\n" "${COMPREPLY[@]}"' \
                sh "$scratch/completion" "$@"
        }
        same "completion of 'tesk l'" "$(complete_words tesk l | sort)" "$(printf 'language\nls')"
        same "completion of 'tesk path s'" "$(complete_words tesk path s)" split
        same "completion of 'tesk ls --e'" "$(complete_words tesk ls --e)" --ext
        same "completion of 'tesk cp --no'" "$(complete_words tesk cp --no)" --no-clobber
    fi

    # tesk result: the documented code syntax only; numbers out of range are usage errors.
    run 2 result -- '[1,0xA00F0003]'
    error_matches "^tesk result: '\[1,0xA00F0003\]' is not a result code"
    same "output for a bracketed list" "$out" ""
    run 2 result '[a]'
    error_matches "'\[a\]' is not a result code"
    run 2 result --errno 4294967298
    error_matches "^tesk result: --errno '4294967298' is not a decimal error number"
    same "output for an errno out of range" "$out" ""
    run 0 result 0 -- -1
    output_matches '^0xFFFFFFFF \(-1\): kNothingAtPath'
}

# ---------------------------------------------------------------- output

group_output() {
    make_tree
    if [ -w /dev/full ]; then
        for command in "ls -r tree" "--help" "help ls" "result 0" "df ." "path split a/b"; do
            # shellcheck disable=SC2086
            "$tesk" $command >/dev/full 2>"$scratch/stderr"
            rc=$?
            same "exit of tesk $command >/dev/full" "$rc" 1
            same "error of tesk $command >/dev/full" "$(cat "$scratch/stderr")" "tesk: write error: no space left on device"
        done
    else
        echo "(no /dev/full: write errors are not tried)"
    fi
}

# ---------------------------------------------------------------- read

group_read() {
    printf 'hello' >small
    run 0 read small
    output_matches '^read 5 bytes in [0-9.]+ s: [0-9.]+ (B|KiB|MiB|GiB)/s \(block 1048576, depth 8\)$'
    : >empty
    run 0 read empty
    output_matches '^read 0 bytes '
    # Files whose status gives no size are read to their end.
    if [ -r /proc/self/status ]; then
        run 0 read /proc/self/status
        output_matches '^read [1-9][0-9]* bytes '
    fi
    mkdir dir
    run 1 read dir
    error_matches "^tesk read: cannot read 'dir': is a directory$"
    run 1 read missing
    error_matches "^tesk read: cannot read 'missing': no such file or directory$"
    # A FIFO has no offsets: refused at once, never waiting for a writer (the
    # timeout ends a tool that would wait).
    mkfifo fifo
    out=$(timeout 20 "$tesk" read fifo 2>"$scratch/stderr")
    rc=$?
    err=$(cat "$scratch/stderr")
    printf '$ tesk read fifo    (exit %s)\n  ! %s\n' "$rc" "$err"
    same "exit of tesk read of a FIFO" "$rc" 1
    error_matches "^tesk read: cannot read 'fifo': is a FIFO, which cannot be read by offset$"
}

# ---------------------------------------------------------------- signals

group_signals() {
    # Beyond the limit of ulimit -f a copy fails (EFBIG) instead of the tool
    # being killed by SIGXFSZ, and leaves no temporary.
    dd if=/dev/zero of=big bs=1024 count=2048 2>/dev/null
    mkdir limited
    (ulimit -f 512 && "$tesk" cp big limited/copy) >"$scratch/stdout" 2>"$scratch/stderr"
    rc=$?
    err=$(cat "$scratch/stderr")
    printf '$ (ulimit -f 512; tesk cp big limited/copy)    (exit %s)\n  ! %s\n' "$rc" "$err"
    same "exit of a copy beyond ulimit -f" "$rc" 1
    error_matches "^tesk cp: 'limited/copy': file too large \(eDiskFull\)$"
    missing limited/copy
    no_temporaries limited
}

# ---------------------------------------------------------------- users

# Runs tesk as an unprivileged user when the suite runs as root (where
# permissions do not bind), as the user itself otherwise. The tool and its
# libraries are copied to a place that user can reach.
as_user() {
    expected=$1
    shift
    if [ "$(id -u)" -eq 0 ]; then
        if [ ! -x "$scratch/bin/tesk" ]; then
            mkdir -p "$scratch/bin"
            cp "$tesk" "$scratch/bin/tesk"
            # Every library of the build tree the tool loads (the library and its stand-ins).
            built=$(cd "$(dirname "$tesk")/.." && pwd)
            ldd "$tesk" | awk -v built="$built/" 'index($3, built) == 1 { print $3 }' | while read -r library; do
                cp "$library" "$scratch/bin/"
            done
            chmod -R a+rX "$scratch/bin"
        fi
        out=$(cd "$PWD" && LD_LIBRARY_PATH="$scratch/bin" setpriv --reuid=nobody --regid=nogroup --clear-groups \
            "$scratch/bin/tesk" "$@" 2>"$scratch/stderr")
    else
        out=$("$tesk" "$@" 2>"$scratch/stderr")
    fi
    rc=$?
    err=$(cat "$scratch/stderr")
    printf '$ tesk %s    (as %s, exit %s)\n' "$*" "$( [ "$(id -u)" -eq 0 ] && echo nobody || id -un)" "$rc"
    [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/  | /'
    [ -n "$err" ] && printf '%s\n' "$err" | sed 's/^/  ! /'
    [ "$rc" -eq "$expected" ] || fail "tesk $* as a user: exit $rc, expected $expected"
}

group_users() {
    if [ "$(id -u)" -eq 0 ] && ! command -v setpriv >/dev/null; then
        fail "running as root without setpriv: the permission cases cannot run"
        return
    fi
    # The user must reach the scratch tree; what it holds sets the rules.
    chmod 755 "$scratch" "$scratch/work"
    mkdir -p open/closed/inner open/readable locked
    printf 'x' >open/readable/f
    printf 'x' >open/closed/inner/f
    printf 'secret' >open/unreadable
    chmod 000 open/closed open/unreadable
    printf 'x' >locked/f
    chmod 555 locked

    as_user 1 ls open/closed
    error_matches "^tesk ls: 'open/closed': permission denied$"
    same "output of ls of an unreadable directory" "$out" ""
    as_user 1 ls --json open/closed/ open/readable
    error_matches "^tesk ls: 'open/closed/': permission denied$"
    same "ls --json of an unreadable directory and a readable one" "$out" '[{"path":"open/readable/f","directory":false}]'

    as_user 1 ls -r open
    printf '%s\n' "$out" | grep -qx 'open/readable/f' || fail "ls -r stopped at the unreadable directory"
    printf '%s\n' "$out" | grep -qx 'open/closed' || fail "ls -r left out the unreadable directory itself"
    error_matches "^tesk ls: 'open/closed': permission denied$"
    # Sorted, the same report (the listing's order, not the sorted one, tells an empty directory).
    as_user 1 ls -r --sort open
    same "ls -r --sort as a user" "$out" "$(printf '%s\n' open/closed open/readable open/readable/f open/unreadable)"
    error_matches "^tesk ls: 'open/closed': permission denied$"

    as_user 1 read open/unreadable
    error_matches "^tesk read: cannot read 'open/unreadable': .*permission denied"
    as_user 1 read open/closed/inner/f
    error_matches "^tesk read: cannot read 'open/closed/inner/f': permission denied$"

    as_user 1 rm locked/f
    error_matches "^tesk rm: 'locked/f': permission denied \(eAccessDenied\)$"
    content_is locked/f x
    as_user 1 cp open/readable/f locked/g
    error_matches "^tesk cp: 'locked/g': permission denied \(eAccessDenied\)$"
    missing locked/g

    # A recursive remove that cannot finish names the item and the reason;
    # what holds it stays. The user owns the tree but one directory in it.
    mkdir -p nest/owned/a nest/owned/theirs
    printf 'x' >nest/owned/a/1
    printf 'x' >nest/owned/theirs/f
    if [ "$(id -u)" -eq 0 ]; then
        chown -R nobody:nogroup nest
        chown root:root nest/owned/theirs nest/owned/theirs/f
    else
        chmod 555 nest/owned/theirs
    fi
    as_user 1 rm -r nest/owned
    error_matches "^tesk rm: 'nest/owned(/theirs/f)?': permission denied \\(eAccessDenied\\)$"
    content_is nest/owned/theirs/f x
    chmod 755 nest/owned/theirs

    chmod 755 open/closed locked
    chmod 644 open/unreadable
}

# tesk registry on a key store file that several processes share and that may
# be damaged: the store's own report, read back with a JSON reader we did not write.
group_keystore() {
    store="$scratch/work/store.json"
    run 1 registry list "$store"
    error_matches "^tesk registry list: no key store at '.*store.json'$"
    run 0 registry create "$store" a.b
    run 0 registry create "$store" top
    run 0 registry list "$store"
    output_is a top
    # Eight processes at once, fifty keys each, one process per key.
    for process in 1 2 3 4 5 6 7 8; do
        (
            key=0
            while [ $key -lt 50 ]; do
                "$tesk" registry create "$store" "a.p${process}_$key" 2>>"$scratch/parallel.err" ||
                    echo "p${process}_$key" >>"$scratch/parallel.failed"
                key=$((key + 1))
            done
        ) &
    done
    wait
    [ -s "$scratch/parallel.failed" ] && fail "parallel creates failed: $(cat "$scratch/parallel.err")"
    run 0 registry list "$store" a
    same "keys under a after 8 x 50 creates" "$(printf '%s\n' "$out" | grep -c '^p[1-8]_')" 400
    if command -v python3 >/dev/null 2>&1; then
        same "keys under a, read by Python" \
            "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["a"]))' "$store")" 401
    fi
    tree_is "$scratch/work" store.json store.json.lock

    # Damaged files: the store says where it set them aside, and no raw trace line shows.
    printf 'not json' >"$store"
    printf 'older' >"$store.corrupt"
    run 1 registry create "$store" x
    error_matches "^tesk registry create: '.*store.json' is not a key store: the store moved it to '.*store.json.corrupt.2'; no key was created$"
    case $err in *"<Tesk."*) fail "a raw trace line: $err" ;; esac
    content_is "$store.corrupt.2" "not json"
    content_is "$store.corrupt" "older"
    # A lone 0xEF that is no byte-order mark, before 200,000 brackets.
    { printf '\357"'; head -c 200000 /dev/zero | tr '\0' '['; } >"$store"
    run 1 registry list "$store" a
    error_matches "is not a key store: the store moved it to '.*store.json.corrupt.3'"
    # A real byte-order mark is skipped.
    printf '\357\273\277{"m":{"n":""}}' >"$store"
    run 0 registry list "$store" m
    output_is n
    run 2 registry create "$store"
}

case $group in
    path | unique | df | ls | cp | mv | rm | usage | output | read | signals | users | keystore) "group_$group" ;;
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
