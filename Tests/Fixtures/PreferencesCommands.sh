#!/bin/sh
# Runs the tesk preference commands (defaults, registry, language) in a fresh
# temporary $XDG_CONFIG_HOME and checks their output, exit codes and files.
# The directory is removed at the end, whatever happens.
#
# Usage: PreferencesCommands.sh TESK GROUP    GROUP: defaults, registry, language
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
*)
    echo "unknown group $group" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
