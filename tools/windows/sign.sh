#!/usr/bin/env bash
# Signs Windows programs, libraries and installers in place (Authenticode, by
# osslsigncode) with a publisher's certificate:
#   QUARVZT_SIGN_PKCS12         the certificate with its key and chain, a .pfx/.p12 file;
#   QUARVZT_SIGN_PASSWORD_FILE  a file whose first line is its password (read by
#                               osslsigncode itself, never on a command line);
#   QUARVZT_SIGN_TIMESTAMP      optional: a time-stamping server's URL, so that the
#                               signature stays good after the certificate expires.
# Usage: sign.sh FILE...
set -euo pipefail
[ -n "${QUARVZT_SIGN_PKCS12:-}" ] || { echo "sign: QUARVZT_SIGN_PKCS12 is not set"; exit 2; }
[ -r "$QUARVZT_SIGN_PKCS12" ] || { echo "sign: cannot read $QUARVZT_SIGN_PKCS12"; exit 2; }
command -v osslsigncode >/dev/null || { echo "sign: osslsigncode is missing (apt-get install osslsigncode)"; exit 2; }
options=(-pkcs12 "$QUARVZT_SIGN_PKCS12" -h sha256 -n "Quarv-ZT Console")
[ -n "${QUARVZT_SIGN_PASSWORD_FILE:-}" ] && options+=(-readpass "$QUARVZT_SIGN_PASSWORD_FILE")
[ -n "${QUARVZT_SIGN_TIMESTAMP:-}" ] && options+=(-ts "$QUARVZT_SIGN_TIMESTAMP")
for file in "$@"; do
    osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >"$file.sign-log" 2>&1 \
        || { echo "sign: $file could not be signed:"; cat "$file.sign-log"; rm -f "$file.signed" "$file.sign-log"; exit 1; }
    mv "$file.signed" "$file"
    rm -f "$file.sign-log"
done
