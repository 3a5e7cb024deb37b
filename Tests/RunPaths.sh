#!/bin/sh
# Run paths of the programs and libraries the build makes.
#
#   RunPaths.sh tree BUILD_DIR
#       every ELF file under BUILD_DIR, and under a fresh prefix that BUILD_DIR
#       is installed into, has a run path (DT_RPATH / DT_RUNPATH) whose entries
#       all start with / or $ORIGIN: an empty entry is the current directory to
#       the loader, and a relative one is taken from the current directory too.
#   RunPaths.sh cwd PROGRAM LIB_DIR C_COMPILER
#       PROGRAM --version, run from a folder that holds a library under the name
#       of each library it and the libraries in LIB_DIR need, loads none of
#       them: each would write a marker file when loaded (checked first with
#       LD_PRELOAD), and the program answers its version as usual.
set -u

die() {
    echo "FAIL: $*"
    exit 1
}

# The offending entries of the run paths of the ELF files under $1, one line each.
check_run_paths() {
    find "$1" -type f -size +63c | while IFS= read -r file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
        readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p' |
        while IFS= read -r run_path; do
            # Each entry on a line of its own; the colons at the ends count as empty entries.
            printf '%s\n' "$run_path" | awk -v file="$file" -v path="$run_path" 'BEGIN { FS = ":" } {
                bad = ""
                for (i = 1; i <= NF; ++i)
                    if ($i !~ /^\// && $i !~ /^\$(ORIGIN|\{ORIGIN\})(\/|$)/)
                        bad = bad " \"" $i "\""
                if (bad != "")
                    printf "%s: run path [%s] has the entries%s\n", file, path, bad
            }'
        done
    done
}

case "${1:-}" in
tree)
    build="$2"
    [ -d "$build" ] || die "no build tree $build"
    bad=$(check_run_paths "$build")
    [ -z "$bad" ] || die "build tree:
$bad"
    prefix=$(mktemp -d)
    trap 'rm -rf -- "$prefix"' EXIT
    cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; die "install"; }
    rm -f "$prefix.log"
    installed=$(find "$prefix" -type f -name '*.so*' | wc -l)
    [ "$installed" -gt 0 ] || die "the install holds no shared library"
    bad=$(check_run_paths "$prefix")
    [ -z "$bad" ] || die "installed tree:
$bad"
    echo "run paths of the build tree and of the installed tree ($installed libraries): no empty or relative entry"
    ;;
cwd)
    program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
    lib_dir="$3"
    cc="$4"
    work=$(mktemp -d)
    trap 'rm -rf -- "$work"' EXIT
    cat > "$work/planted.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
/* Leaves a marker file when the loader loads this library. */
__attribute__((constructor)) static void Planted(void) {
    const char* marker = getenv("TESK_PLANTED_MARKER");
    FILE* file = fopen(marker ? marker : "planted-library-loaded", "w");
    if (file) {
        fputs("loaded\n", file);
        fclose(file);
    }
}
EOF
    "$cc" -shared -fPIC -o "$work/planted.so" "$work/planted.c" || die "cannot build the planted library"
    export TESK_PLANTED_MARKER="$work/marker"
    env LD_PRELOAD="$work/planted.so" sh -c :
    [ -f "$work/marker" ] || die "the planted library leaves no marker when it is loaded"
    rm -f "$work/marker"

    # The names the program needs, and those the libraries of its tree need.
    names=$( { readelf -d "$program"; find "$lib_dir" -type f -name 'lib*.so*' -exec readelf -d {} \; ; } 2>/dev/null |
        sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort -u)
    [ -n "$names" ] || die "$program needs no library"
    mkdir "$work/cwd"
    for name in $names; do
        cp "$work/planted.so" "$work/cwd/$name"
    done
    out=$(cd "$work/cwd" && "$program" --version 2>&1)
    rc=$?
    [ ! -f "$work/marker" ] || die "$program loaded a library from the current directory (one of: $(echo $names))"
    [ $rc -eq 0 ] || die "$program --version from a folder of planted libraries: exit $rc
$(printf '%s\n' "$out" | tail -n 5)"
    printf '%s\n' "$out" | grep -Eq '^[a-z-]+ [0-9]+\.[0-9]+\.[0-9]+$' || die "unexpected output: $out"
    echo "$program --version loads none of the $(echo "$names" | wc -l) libraries planted in its current directory"
    ;;
*)
    die "usage: $0 tree BUILD_DIR | cwd PROGRAM LIB_DIR C_COMPILER"
    ;;
esac
