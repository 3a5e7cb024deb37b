#!/bin/sh
# Runs the tesk preference commands (defaults, registry, language) in a fresh
# temporary $XDG_CONFIG_HOME and checks their output, exit codes and files.
# The directory is removed at the end, whatever happens.
#
# Usage: PreferencesCommands.sh TESK GROUP    GROUP: defaults, registry, language, files
# The files group writes and reads the domains' files with Python's plistlib,
# a reader we did not write.
set -u
. "$(dirname "$0")/ToolTestSupport.sh"

tool_test_arguments GROUP "$@"
group=$operand

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tesk-prefs-tool-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
export XDG_CONFIG_HOME="$scratch/config"
export NUVA_SETTINGS="Tesk.MachinePreferencesFolder=$scratch/machine"
unset TESK_APP_NAME TESK_APP_VERSION TESK_APP_TYPE
cd "$scratch" || exit 1

output_is() {
    same "output of the last command" "$out" "$(printf '%s\n' "$@")"
}

domain=com.Norvane.Editor.2.0
user_file="$XDG_CONFIG_HOME/Tesk/Preferences/$domain.plist"

case $group in
defaults)
    run 0 defaults write $domain Width -int 640
    run 0 defaults write $domain Big -int 18446744073709551615
    run 0 defaults write $domain Title -string 'Cut "one"'
    run 0 defaults write 'Software\Norvane\Editor\2.0\Settings' Loop -bool yes
    run 0 defaults write $domain Blob -data 00ff10
    [ -f "$user_file" ] || fail "no file at $user_file"
    grep -q '<integer>640</integer>' "$user_file" || fail "640 is not an integer in the file"
    run 0 defaults read
    output_is $domain
    run 0 defaults read $domain Width
    output_is 640
    run 0 defaults read $domain Big
    output_is -1
    run 0 defaults read $domain Title
    output_is '"Cut \"one\""'
    run 0 defaults read $domain Settings
    output_is '{' '    Loop = 1;' '}'
    run 0 defaults read $domain
    output_is '{' '    Big = -1;' '    Blob = <00ff10>;' '    Title = "Cut \"one\"";' '    Width = 640;' \
        '    Settings = {' '        Loop = 1;' '    };' '}'
    run 1 defaults read $domain Missing
    error_matches '^tesk defaults read: the domain/default pair of \(com.Norvane.Editor.2.0, Missing\) does not exist$'
    run 2 defaults write $domain Width -float 1
    error_matches 'unknown type -float'
    run 2 defaults write $domain Width -int 12x
    error_matches '12x is not a whole number'
    run 2 defaults write $domain Width -bool maybe
    run 2 defaults write $domain Width
    run 2 defaults read nodots
    error_matches 'neither an application identifier'
    run 0 defaults delete $domain Width
    run 1 defaults read $domain Width
    run 1 defaults delete $domain Width
    run 0 defaults write --machine $domain Shared -string yes
    [ -f "$scratch/machine/$domain.plist" ] || fail "no machine file"
    run 0 defaults read --machine $domain Shared
    output_is '"yes"'
    run 1 defaults read $domain Shared
    run 0 defaults delete $domain
    run 1 defaults read $domain
    # A folder the tool may not write (as nobody when the tests run as root):
    # the file is kept and the reason named.
    before=$(cat "$user_file")
    chmod 555 "$XDG_CONFIG_HOME/Tesk/Preferences"
    chmod 755 "$scratch" "$XDG_CONFIG_HOME" "$XDG_CONFIG_HOME/Tesk"
    chmod 644 "$user_file"
    real_tesk=$tesk
    refused=1
    if [ "$(id -u)" -eq 0 ] && ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$real_tesk"; then
        echo "note: nobody cannot run $real_tesk here; the library's own tests cover the refused write"
        refused=0
    elif [ "$(id -u)" -eq 0 ]; then
        chmod 711 "$scratch"
        tesk_dir=$(dirname "$real_tesk")
        wrapper="$scratch/as-nobody"
        printf '#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups "%s" "$@"\n' "$real_tesk" > "$wrapper"
        chmod 755 "$wrapper"
        tesk=$wrapper
    fi
    if [ $refused -eq 1 ]; then
        run 1 defaults write $domain Width -int 1
        error_matches "cannot write Width in com.Norvane.Editor.2.0 .*: eAccessDenied"
    fi
    tesk=$real_tesk
    chmod 755 "$XDG_CONFIG_HOME/Tesk/Preferences"
    same "file after the refused write" "$(cat "$user_file")" "$before"
    ;;
registry)
    store="$scratch/keys.json"
    run 1 registry list "$store" a
    error_matches "no key store at '.*keys.json'"
    run 0 registry create "$store" a.b.c
    run 0 registry create "$store" a.b.d
    run 0 registry create "$store" top
    same "key store file" "$(cat "$store")" '{"a":{"b":{"c":"","d":""}},"top":""}'
    run 0 registry list "$store" a.b
    output_is c d
    run 0 registry delete "$store" a.b.c
    run 1 registry delete "$store" a.b.zz
    error_matches "no key a.b.zz in"
    run 0 registry delete "$store" top
    same "key store file" "$(cat "$store")" '{"a":{"b":{"d":""}}}'
    run 2 registry create "$store" a..b
    printf 'not json' > "$scratch/bad.json"
    run 1 registry create "$scratch/bad.json" x
    error_matches "is not a key store: the store moved it to '.*bad.json.corrupt'; no key was created"
    same "kept file" "$(cat "$scratch/bad.json.corrupt")" "not json"
    ;;
language)
    run 0 language
    output_is 'identifier 0x0409' 'code en_US' 'resource folder English' 'code page 10000'
    TESK_APP_NAME=Viewer TESK_APP_VERSION=3.1 run 0 defaults write 'Software\Norvane\Viewer\3.1\' Language -string ja_JP
    TESK_APP_NAME=Viewer TESK_APP_VERSION=3.1 run 0 language
    output_is 'identifier 0x0411' 'code ja_JP' 'resource folder Japanese' 'code page 932'
    # Output that cannot be written fails with the tool's one write error.
    if [ -w /dev/full ]; then
        for command in "language" "defaults read"; do
            # shellcheck disable=SC2086
            "$tesk" $command >/dev/full 2>"$scratch/stderr"
            same "exit of tesk $command >/dev/full" "$?" 1
            same "error of tesk $command >/dev/full" "$(cat "$scratch/stderr")" "tesk: write error: no space left on device"
        done
    fi
    ;;
files)
    folder="$XDG_CONFIG_HOME/Tesk/Preferences"
    mkdir -p "$folder"
    # Values other programs write, in both forms: rewriting the domain keeps
    # each one's type and value exactly as plistlib reads them.
    python3 - "$folder" <<'PY' || fail "could not write the plistlib files"
import datetime, plistlib, sys
folder = sys.argv[1]
values = {'u': 2**64 - 1, 'top': 2**63, 'n': -1, 'low': -2**63, 'later': datetime.datetime(2200, 1, 1),
          'earlier': datetime.datetime(1800, 6, 1, 12, 30, 5), 'z': -0.0, 'nan': float('nan'), 'inf': float('-inf'),
          'pi': 3.141592653589793, 'cr': 'a\rb', 'crlf': 'x\r\ny', 'text': '<&>"\' \u00e9\U0001F600 \t',
          'blob': b'\x00\x01\xff' * 50, 'none': b'', 'yes': True, 'no': False,
          'list': [1, 'two', [], {}, {'deep': [2**64 - 2, -0.0]}], 'dict': {'k': datetime.datetime(2001, 1, 1)}}
with open(folder + '/com.Files.Xml.plist', 'wb') as out: plistlib.dump(values, out)
with open(folder + '/com.Files.Binary.plist', 'wb') as out: plistlib.dump(values, out, fmt=plistlib.FMT_BINARY)
PY
    cat > "$scratch/same.py" <<'PY'
import math, plistlib, sys
def same(a, b):
    if type(a) is not type(b): return False
    if isinstance(a, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if isinstance(a, dict): return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list): return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b
before = plistlib.loads(open(sys.argv[1], 'rb').read())
raw = open(sys.argv[2], 'rb').read()
after = plistlib.loads(raw)
if not raw.startswith(b'<?xml'): sys.exit('not written as XML')
added = after.pop('Added', None)
if added != 7: sys.exit('the new value is missing')
for key in sorted(set(before) | set(after)):
    if not same(before.get(key), after.get(key)): print('%s: %r became %r' % (key, before.get(key), after.get(key)))
if not same(before, after): sys.exit(1)
PY
    for form in Xml Binary; do
        cp "$folder/com.Files.$form.plist" "$scratch/$form.before"
        run 0 defaults write com.Files.$form Added -int 7
        [ -e "$folder/com.Files.$form.plist.corrupt" ] && fail "the $form file was set aside"
        python3 "$scratch/same.py" "$scratch/$form.before" "$folder/com.Files.$form.plist" ||
            fail "rewriting the $form file changed values"
    done
    # The binary file's carriage return is written as a reference, not raw.
    grep -q '<string>a&#13;b</string>' "$folder/com.Files.Binary.plist" || fail "no &#13; for the carriage return"
    run 0 defaults write com.Files.Cr Text -string "$(printf 'one\rtwo\r\nthree')"
    same "string with carriage returns" \
        "$(python3 -c 'import plistlib,sys; print(repr(plistlib.load(open(sys.argv[1],"rb"))["Text"]))' "$folder/com.Files.Cr.plist")" \
        "'one\\rtwo\\r\\nthree'"
    # Real numbers and dates are printed, not shown as empty sub-keys.
    run 0 defaults read com.Files.Xml pi
    output_is 3.141592653589793
    run 0 defaults read com.Files.Xml later
    output_is '2200-01-01 00:00:00 +0000'
    run 0 defaults read com.Files.Xml dict
    output_is '{' '    k = 2001-01-01 00:00:00 +0000;' '}'
    run 0 defaults read com.Files.Xml z
    output_is -0
    # A byte-order mark is allowed before the XML.
    printf '\357\273\277' > "$folder/com.Files.Bom.plist"
    python3 -c 'import plistlib,sys; sys.stdout.buffer.write(plistlib.dumps({"Width": 640}))' >> "$folder/com.Files.Bom.plist"
    run 0 defaults read com.Files.Bom Width
    output_is 640
    [ -e "$folder/com.Files.Bom.plist.corrupt" ] && fail "the file with a byte-order mark was set aside"
    # An integer beyond 64 bits is refused, never read as another number: the
    # file is set aside byte for byte and the domain starts empty.
    python3 -c 'import plistlib,sys; sys.stdout.buffer.write(plistlib.dumps({"Huge": 1, "Other": 1}).replace(b"<integer>1</integer>", b"<integer>18446744073709551616</integer>", 1))' \
        > "$folder/com.Files.Huge.plist"
    grep -q 18446744073709551616 "$folder/com.Files.Huge.plist" || fail "no 2^64 in the file"
    cp "$folder/com.Files.Huge.plist" "$scratch/huge.before"
    run 1 defaults read com.Files.Huge Huge
    cmp -s "$folder/com.Files.Huge.plist.corrupt" "$scratch/huge.before" || fail "the file with 2^64 was not kept aside"
    # Closing tags in a comment or a CDATA section do not hide deep nesting:
    # the file is set aside and every later read answers, no crash.
    for wrapper in comment cdata; do
        python3 - "$folder/com.Files.Deep$wrapper.plist" "$wrapper" <<'PY'
import sys
levels = 200000
if sys.argv[2] == 'comment': hide = '<!-- ' + '</array>' * levels + ' -->'
else: hide = '<key>hide</key><string><![CDATA[' + '</array>' * levels + ']]></string>'
text = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>' + hide + '<key>deep</key>' +
        '<array>' * levels + '</array>' * levels + '</dict></plist>\n')
open(sys.argv[1], 'w').write(text)
PY
        run 1 defaults read com.Files.Deep$wrapper
        [ -e "$folder/com.Files.Deep$wrapper.plist.corrupt" ] || fail "the deep file ($wrapper) was not set aside"
        run 1 defaults read com.Files.Deep$wrapper
    done
    # A FIFO where a file should be is refused at once, not waited on; a
    # timer ends the command should it wait.
    mkfifo "$folder/com.Files.Fifo.plist"
    for command in "defaults read com.Files.Fifo" "defaults write com.Files.Fifo A -int 1"; do
        # shellcheck disable=SC2086
        timeout 20 "$tesk" $command > /dev/null 2> "$scratch/stderr"
        rc=$?
        [ $rc -eq 124 ] && fail "tesk $command waited on a FIFO"
        [ $rc -eq 1 ] || fail "tesk $command: exit $rc on a FIFO, expected 1"
    done
    [ -p "$folder/com.Files.Fifo.plist" ] || fail "the FIFO was replaced"
    mkfifo "$scratch/keys.fifo"
    timeout 20 "$tesk" registry list "$scratch/keys.fifo" a > /dev/null 2>&1
    [ $? -eq 124 ] && fail "tesk registry list waited on a FIFO"
    mkdir -p "$XDG_CONFIG_HOME/Tesk/Preferences"
    TESK_APP_NAME=Fifo TESK_APP_VERSION=1.0 timeout 20 "$tesk" language > /dev/null 2>&1
    rc=$?
    [ $rc -eq 124 ] && fail "tesk language waited on a FIFO"
    rm -f "$folder/com.Norvane.Fifo.1.0.plist"
    mkfifo "$folder/com.Norvane.Fifo.1.0.plist"
    TESK_APP_NAME=Fifo TESK_APP_VERSION=1.0 timeout 20 "$tesk" language > /dev/null 2>&1
    rc=$?
    [ $rc -eq 124 ] && fail "tesk language waited on the domain's FIFO"
    [ $rc -eq 0 ] || fail "tesk language: exit $rc with the domain's file a FIFO"
    # A link at the lock's name is not followed: nothing is made where it points.
    ln -s "$scratch/outside" "$folder/com.Files.Link.plist.lock"
    run 1 defaults write com.Files.Link A -int 1
    [ -e "$scratch/outside" ] && fail "the lock's link was followed"
    [ -e "$folder/com.Files.Link.plist" ] && fail "written without the lock"
    ;;
*)
    echo "unknown group $group" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
