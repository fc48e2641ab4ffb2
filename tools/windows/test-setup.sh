# The installers under Wine, as their users meet them: sourced by test.sh in
# its private namespace, with its prefix, work folder and `failed`.
#   - the setup, silently: its files, Start-menu entries, Apps and Features
#     entry, the installed tool and demo (a screenshot of the demo), PATH
#     left alone unless asked, then asked (/ADDTOPATH), a rebuild of the same
#     version over it, and removed leaving nothing;
#   - the .msi: installed, the same version rebuilt over it, a later version
#     over that, removed leaving nothing;
#   - the setup's pages, clicked through by keyboard on a virtual display, a
#     screenshot of each (docs/setup-*.png), ending by starting the console;
#   - signing with a throwaway certificate, verified.
version="$project_version.0"
setup="$build/quarvzt-console-$version-setup.exe"
msi="$build/quarvzt-console-$version.msi"
release="$build/quarvzt-console"
pf="$WINEPREFIX/drive_c/Program Files/quarvzt-console"
pf_windows='C:\Program Files\quarvzt-console'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'

# Wine puts the Start menu's entries of every user in the user's own folder.
menu() { find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Quarv-ZT Console/*' -name '*.lnk' 2>/dev/null | sed 's|.*/||' | sort | paste -sd '|'; }
entries() { wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | grep -c 'DisplayName.*Quarv-ZT Console' || true; }
system_path() { wine reg query "$environment_key" /v Path 2>/dev/null | tr -d '\r' | sed -n 's/^ *Path *REG_[A-Z_]* *//p'; }
files_of() { (cd "$1" && find . -type f | sort); }
same_files() { # the installed folder holds the release's files, and the file named, if one is
    diff <( (files_of "$release"; [ -z "${1:-}" ] || echo "./$1") | sort) <(files_of "$pf") >"$work/files.diff"
}
gone() { [ ! -e "$pf" ] && [ -z "$(menu)" ] && [ "$(entries)" -eq 0 ] && [ "$(system_path)" = "$path_before" ]; }
# The uninstaller copies itself away and returns at once: wait for what it does.
uninstall_setup() {
    wine "$pf/uninstall.exe" /S >>"$work/setup.log" 2>&1 || return 1
    for _ in $(seq 150); do gone && return 0; sleep 0.2; done
    return 1
}
i2c_version() { env -u WINEPATH wine "$1" --version 2>/dev/null | tr -d '\r'; }
sha() { sha256sum "$1" | cut -d' ' -f1; }

ok=1
why=""
check() { # what, command...
    local what=$1
    shift
    "$@" || { ok=0; why+="$what; "; }
}
# What a run that failed half-way may have left in the cached prefix would
# make every count below wrong.
if [ -e "$pf" ] || [ "$(entries)" -ne 0 ] || [ -n "$(menu)" ]; then
    fail "the Wine prefix already holds an installation (remove $WINEPREFIX to start anew)"
fi
touch "$work/before-installing"
path_before=$(system_path)
[ -n "$path_before" ] || fail "the setup: the system's PATH could not be read"

# A rebuild of the same version: the same folder but for one program, which
# differs as a rebuilt one does.
rebuilt="$work/rebuilt/quarvzt-console"
mkdir -p "$work/rebuilt"
cp -r "$release" "$rebuilt"
printf 'rebuilt' >>"$rebuilt/quarvzt-i2c.exe"
"$here/installers.sh" "$rebuilt" "$version" "$work/rebuilt" >"$work/installers.log" 2>&1 \
    && "$here/installers.sh" "$release" "$project_version.1" "$work/later" >>"$work/installers.log" 2>&1 \
    || { fail "the test installers' build"; cat "$work/installers.log"; }

check "setup.exe /S" wine "$setup" /S
check "every file in Program Files" same_files uninstall.exe
check "the Start menu entries" test "$(menu)" = "Quarv-ZT Console Demo.lnk|Quarv-ZT Console README.lnk|Quarv-ZT Console.lnk"
check "one entry in Apps and Features" test "$(entries)" -eq 1
check "its version there" grep -q "DisplayVersion *REG_SZ *$version\$" \
    <<<"$(wine reg query "$uninstall_key\\quarvzt-console" /v DisplayVersion 2>/dev/null | tr -d '\r')"
check "PATH left as it was" test "$(system_path)" = "$path_before"
check "the installed quarvzt-i2c" test "$(i2c_version "$pf/quarvzt-i2c.exe")" = "quarvzt-i2c version $project_version"

# The installed demo, on a virtual display: its two windows, Open pressed by
# the keyboard, then a picture of both, cut to them out of the desktop.
demo_shot="$QUARVZT_ROOT/docs/demo-windows.png"
(
    env -u WINEPATH xvfb-run -a -s "-screen 0 1800x560x24" bash -c '
        source "$3"
        before=$(screen_now)
        wine explorer /desktop=demo,1800x560 "$1" >/dev/null 2>&1 &
        for _ in $(seq 150); do
            xdotool search --name "Simulated Quarv/ZT: Conversation" >/dev/null 2>&1 \
                && xdotool search --name "Skorvel To Quarv/ZT App" >/dev/null 2>&1 && break
            sleep 0.2
        done
        console=$(xdotool search --name "Skorvel To Quarv/ZT App" 2>/dev/null | tail -n 1)
        [ -n "$console" ] && xdotool search --name "Simulated Quarv/ZT: Conversation" >/dev/null 2>&1 || exit 3
        settle "$before" || exit 4
        # A click on the console gives it the focus, on Open, its first button.
        xdotool mousemove --window "$console" 200 60 click 1
        sleep 0.5
        before=$(screen_now)
        xdotool key space
        settle "$before" || exit 5
        picture "$2"
        wine taskkill /im quarvzt-demo.exe >/dev/null 2>&1
    ' demo "$pf/quarvzt-demo.exe" "$work/demo.png" "$here/screen.sh"
) >"$work/demo.log" 2>&1 || true
check "the installed demo's two windows" test -s "$work/demo.png"
[ -s "$work/demo.png" ] && cp "$work/demo.png" "$demo_shot"

desktop_entries() { find "$HOME/.local/share/applications" "$HOME/.config/menus" -newer "$work/before-installing" 2>/dev/null; }
check "nothing in this machine's own desktop menus" test -z "$(desktop_entries)"
check "uninstall.exe /S" uninstall_setup
check "nothing left after the setup's removal" gone

check "setup.exe /S /ADDTOPATH" wine "$setup" /S /ADDTOPATH
check "the folder on PATH" test "$(system_path)" = "$path_before;$pf_windows"
got=$(cd "$work" && env -u WINEPATH wine cmd /c quarvzt-i2c --port sim get 0x50 0x10 4 2>/dev/null | tr -d '\r' || true)
check "quarvzt-i2c by its name alone" test "$got" = "0x10 0x11 0x12 0x13"
check "the same version rebuilt, over it" wine "$work/rebuilt/quarvzt-console-$version-setup.exe" /S
check "still one entry" test "$(entries)" -eq 1
check "the rebuilt program in place" test "$(sha "$pf/quarvzt-i2c.exe")" = "$(sha "$rebuilt/quarvzt-i2c.exe")"
check "still on PATH, once" test "$(system_path)" = "$path_before;$pf_windows"
check "uninstall.exe /S of the rebuild" uninstall_setup
check "nothing left, PATH as before" gone

check "msiexec /i" wine msiexec /i "$(winepath -w "$msi")" /qn
check "the .msi's files" same_files
check "the .msi's Start menu entries" test "$(menu)" = "Quarv-ZT Console Demo.lnk|Quarv-ZT Console.lnk"
check "one entry for the .msi" test "$(entries)" -eq 1
check "the same version rebuilt, msiexec /i" wine msiexec /i "$(winepath -w "$work/rebuilt/quarvzt-console-$version.msi")" /qn
check "one entry after the rebuild" test "$(entries)" -eq 1
check "the rebuilt program in place by the .msi" test "$(sha "$pf/quarvzt-i2c.exe")" = "$(sha "$rebuilt/quarvzt-i2c.exe")"
check "a later version, msiexec /i" wine msiexec /i "$(winepath -w "$work/later/quarvzt-console-$project_version.1.msi")" /qn
check "one entry after the upgrade" test "$(entries)" -eq 1
check "the later version in place" grep -q "$project_version.1" \
    <<<"$(wine reg query 'HKLM\Software\Quarv\quarvzt-console' /v Version 2>/dev/null | tr -d '\r')"
check "the release's program again" test "$(sha "$pf/quarvzt-i2c.exe")" = "$(sha "$release/quarvzt-i2c.exe")"
check "msiexec /x" wine msiexec /x "$(winepath -w "$work/later/quarvzt-console-$project_version.1.msi")" /qn
check "nothing left after the .msi's removal" gone

# The pages as a user sees them: Enter on each (Next, I Agree, Next, Install,
# Finish with the console to start ticked), a picture of each.
pages=(welcome licence components folder finish)
pages_rc=0
rm -f "$work"/page-*.png
(
    xvfb-run -a -s "-screen 0 560x400x24" bash -c '
        source "$1"
        setup=$2 work=$3
        shift 3
        before=$(screen_now)
        wine explorer /desktop=setup,560x400 "$setup" >/dev/null 2>&1 &
        for _ in $(seq 150); do xdotool search --name "Quarv-ZT Console Setup" >/dev/null 2>&1 && break; sleep 0.2; done
        settle "$before" || exit 3
        for page in "$@"; do
            xdotool search --name "Quarv-ZT Console Setup" >/dev/null 2>&1 || exit 3
            picture "$work/page-$page.png"
            before=$(screen_now)
            xdotool key Return
            # The folder page installs: the last page comes once the last
            # Start-menu entry is made.
            if [ "$page" = folder ]; then
                for _ in $(seq 300); do
                    [ -n "$(find "$WINEPREFIX/drive_c" -path "*Start Menu/Programs/Quarv-ZT Console/Quarv-ZT Console README.lnk" 2>/dev/null)" ] && break
                    sleep 0.2
                done
                sleep 1
            fi
            [ "$page" = finish ] || settle "$before" || exit 3
        done
        for _ in $(seq 100); do xdotool search --name "Skorvel To Quarv/ZT App" >/dev/null 2>&1 && break; sleep 0.2; done
        xdotool search --name "Skorvel To Quarv/ZT App" >/dev/null 2>&1 || exit 4
        wine taskkill /im quarvzt-console.exe >/dev/null 2>&1
    ' setup "$here/screen.sh" "$setup" "$work" "${pages[@]}"
) >"$work/pages.log" 2>&1 || pages_rc=$?
check "the setup's pages by keyboard, ending with the console started" test "$pages_rc" -eq 0
for page in "${pages[@]}"; do
    check "a picture of the $page page" test -s "$work/page-$page.png"
done
check "installed by its pages" same_files uninstall.exe
check "uninstall.exe /S after the pages" uninstall_setup
if [ "$pages_rc" -eq 0 ]; then
    i=1
    for page in "${pages[@]}"; do cp "$work/page-$page.png" "$QUARVZT_ROOT/docs/setup-$i-$page.png"; i=$((i + 1)); done
fi

# Signing, with a certificate made for this run alone (its password in a
# file, as sign.sh takes it), on copies of a program, the setup and the .msi.
signing="$work/signing"
mkdir -p "$signing"
signed_ok=1
openssl req -x509 -newkey rsa:2048 -keyout "$signing/key.pem" -out "$signing/cert.pem" -days 1 -nodes \
    -subj "/CN=quarvzt-console throwaway test signer" -addext "extendedKeyUsage=codeSigning" \
    -addext "keyUsage=digitalSignature" >"$signing/log" 2>&1 || signed_ok=0
head -c 24 /dev/urandom | base64 >"$signing/password"
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$signing/signer.p12" \
    -passout file:"$signing/password" >>"$signing/log" 2>&1 || signed_ok=0
cp "$release/quarvzt-i2c.exe" "$setup" "$msi" "$signing/"
to_sign=("$signing/quarvzt-i2c.exe" "$signing/$(basename "$setup")" "$signing/$(basename "$msi")")
for f in "${to_sign[@]}"; do
    osslsigncode verify -CAfile "$signing/cert.pem" -in "$f" >>"$signing/log" 2>&1 && { signed_ok=0; echo "signed before signing: $f" >>"$signing/log"; }
done
QUARVZT_SIGN_PKCS12="$signing/signer.p12" QUARVZT_SIGN_PASSWORD_FILE="$signing/password" \
    "$here/sign.sh" "${to_sign[@]}" >>"$signing/log" 2>&1 || signed_ok=0
for f in "${to_sign[@]}"; do
    out=$(osslsigncode verify -CAfile "$signing/cert.pem" -in "$f" 2>&1) && grep -q "Signature verification: ok" <<<"$out" \
        || { signed_ok=0; echo "$out" >>"$signing/log"; }
done
check "signed and verified (osslsigncode verify)" test "$signed_ok" -eq 1
check "the signed program runs" test "$(wine "$signing/quarvzt-i2c.exe" --version 2>/dev/null | tr -d '\r')" = "quarvzt-i2c version $project_version"

if [ "$ok" -eq 1 ]; then
    pass "the setup installed silently (files, Start menu, Apps and Features, PATH when asked and only then), its demo ran, a rebuild of the same version replaced it in place, removing it left nothing; the .msi likewise, then upgraded; the setup's ${#pages[@]} pages by keyboard; signed and verified"
else
    fail "the installers, at: $why"
    sed -n 1,10p "$work/files.diff" 2>/dev/null
    tail -n 5 "$work/demo.log" "$work/pages.log" "$signing/log" 2>/dev/null
    wine reg query "$uninstall_key\\quarvzt-console" 2>&1 | tr -d '\r' | sed -n 1,8p
fi
