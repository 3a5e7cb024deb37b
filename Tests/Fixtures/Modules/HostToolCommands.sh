#!/bin/sh
# Runs the host commands of tesk (rc, module, dirs) in a fresh temporary
# directory on the fixture modules and checks output, exit codes and files.
# The directory is removed at the end, whatever happens.
#
# Usage: HostToolCommands.sh TESK APPLICATION_FOLDER
set -u
. "$(dirname "$0")/../ToolTestSupport.sh"

tool_test_arguments APPLICATION_FOLDER "$@"
app=$operand
bundle=$app/Frameworks/TeskFixtureBundle.bundle

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tesk-host-tool-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
cd "$scratch" || exit 1

output_has() {
    printf '%s\n' "$out" | grep -Eq -- "$1" || fail "output [$out] has no line matching /$1/"
}

# rc build and list: a manifest with text, escapes and a file, read back.
printf 'Root = /r\nSub = $(Root)s\n' > table.txt
printf '# fixture\nTEXT 128 text:hi\\n\nTESKDIRECTORYTABLE 128 file:table.txt\nicon -3 text:\\x00\\x01\n' > ok.manifest
mkdir sub
run 0 rc build ok.manifest sub/out.rsrc
output_has '^wrote sub/out.rsrc: 3 resources, [0-9]+ bytes$'
run 0 rc list sub/out.rsrc
output_has '^TEXT +128 +3 bytes$'
output_has '^TKdt +128 +25 bytes$'
output_has '^icon +-3 +2 bytes$'
# Built from another folder: file: paths count from the manifest's folder.
(cd sub && "$tesk" rc build ../ok.manifest again.rsrc >/dev/null) || fail "rc build from another folder"
cmp -s sub/out.rsrc sub/again.rsrc || fail "the two builds differ"
if [ -w /dev/full ]; then
    "$tesk" rc list sub/out.rsrc >/dev/full 2>"$scratch/stderr"
    [ $? -eq 1 ] || fail "rc list >/dev/full: not exit 1"
    [ "$(cat "$scratch/stderr")" = "tesk: write error: no space left on device" ] ||
        fail "rc list >/dev/full: error [$(cat "$scratch/stderr")]"
fi

# rc failures: each names the path and why, and leaves OUT alone.
printf 'TEXT 1 text:a\nTOOLONG 2 text:b\n' > bad.manifest
run 1 rc build bad.manifest sub/out.rsrc
error_matches "^tesk rc build: 'bad.manifest': line 2: 'TOOLONG' is not a resource type"
run 0 rc list sub/out.rsrc
run 1 rc build missing.manifest x.rsrc
error_matches "'missing.manifest': no file at this path"
run 1 rc build ok.manifest sub
error_matches "'sub': is a directory"
run 1 rc build ok.manifest ..
run 1 rc list table.txt
error_matches "'table.txt': not a resource file"
run 1 rc list missing.rsrc
run 2 rc build ok.manifest
run 2 rc

# module info on the fixture bundle and a plain shared object.
run 0 module info "$bundle" --function TeskFixtureBundleAnswer
output_has "^folder: $bundle$"
output_has '^own resource file: .*/TeskFixtureBundle.rsrc \(6 resources\)$'
output_has '^localized file \(English\): .*/English.lproj/Localized.rsrc \(2 resources\)$'
output_has '^localized file \(German\): .*/German.res \(1 resources\)$'
output_has '^function TeskFixtureBundleAnswer: exported$'
run 1 module info "$bundle" -f TeskFixtureBundleHidden
output_has '^function TeskFixtureBundleHidden: not exported$'
run 0 module info "$app/PlugIns/libTeskFixturePlain.so"
output_has "^folder: $app/PlugIns$"
run 1 module info "$app/PlugIns/libTeskFixtureBroken.so"
error_matches "no module loads here: .*TeskFixtureNowhere"
# A missing module is the user's missing file, not a library fault.
run 1 module info "$scratch/Missing.bundle"
error_matches "^tesk module info: '$scratch/Missing.bundle': no such file or directory \(eFileNotFound\)$"
run 1 module info "$scratch/table.txt"
error_matches "'$scratch/table.txt': no module loads here"

# dirs: a text table, a resource file's table, a cycle, a bad table.
run 0 dirs table.txt Sub
output_has '^/r/s/$'
run 0 dirs sub/out.rsrc Sub
output_has '^/r/s/$'
run 0 dirs "$bundle/Contents/Resources/TeskFixtureBundle.rsrc" FixtureCache
output_has '^/fixture/root/Cache/$'
run 1 dirs sub/out.rsrc Sub --id 5
error_matches 'holds no directory table 5'
run 1 dirs table.txt Nobody
error_matches "'table.txt': no directory named Nobody"
# A cycle and a line that is not NAME = PATH are the table's faults: named, exit 1.
printf 'A = $(B)a\nB = $(A)b\n' > cycle.txt
run 1 dirs cycle.txt A
error_matches "^tesk dirs: 'cycle.txt': the directory A refers to itself through \\\$\\(A\\); the reference is left unexpanded$"
printf 'A = /a\nC =\n' > empty.txt
run 1 dirs empty.txt A
error_matches "^tesk dirs: 'empty.txt': line 2: 'C =' is not NAME = PATH \\(a syntax error: no path after '='\\)$"
printf 'A = /a\n\nB = /b\n' > blank.txt
run 1 dirs blank.txt B
error_matches "'blank.txt': line 2: an empty line is not NAME = PATH"
run 2 dirs table.txt

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all host commands behaved"
