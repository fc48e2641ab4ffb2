#!/usr/bin/env bash
# Puts in the Windows release folder what its users read, in forms Windows
# opens, text with CRLF line ends:
#   README.html and docs/ (the README and the pages it links to, as HTML);
#   manual/ (each program's manual page as text);
#   licences/ (every part's licence, the texts that Debian's notices point to
#   in /usr/share/common-licenses, and the options Qt was built with).
# Usage: documents.sh FOLDER QT_VERSION CACHE
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../setup.sh"
folder=$1 qt_version=$2 cache=$3

crlf() { sed -i 's/\r$//; s/$/\r/' "$@"; }

# Markdown as HTML: links between the pages lead to the HTML pages.
html() { # source.md target.html title
    {
        printf '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>%s</title>\n' "$3"
        printf '<style>body{font-family:Segoe UI,sans-serif;max-width:52em;margin:2em auto;padding:0 1em;line-height:1.45}'
        printf 'pre,code{font-family:Consolas,monospace}pre{background:#f4f4f4;padding:.6em;overflow:auto}'
        printf 'table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.2em .5em}img{max-width:100%%}</style>\n'
        printf '</head>\n<body>\n'
        sed -E 's/\]\(([^):]*)\.md(#[^)]*)?\)/](\1.html\2)/g' "$1" | markdown_py -x tables -x fenced_code -x toc
        printf '</body>\n</html>\n'
    } >"$2"
    crlf "$2"
}
mkdir -p "$folder/docs"
html "$QUARVZT_ROOT/README.md" "$folder/README.html" "Quarv-ZT Console"
for page in "$QUARVZT_ROOT"/docs/*.md; do
    name=$(basename "$page" .md)
    html "$page" "$folder/docs/$name.html" "Quarv-ZT Console: $(sed -n '1s/^# //p' "$page")"
done
cp "$QUARVZT_ROOT"/docs/*.png "$folder/docs/"

# The manual pages of the programs it ships, as plain text.
mkdir -p "$folder/manual"
for page in quarvzt-console quarvzt-demo quarvzt-i2c; do
    groff -man -Tutf8 -P-cbou "$QUARVZT_ROOT/data/man/$page.1" >"$folder/manual/$page.txt"
    crlf "$folder/manual/$page.txt"
done

licences="$folder/licences"
mkdir -p "$licences/common-licenses"
cp "$QUARVZT_ROOT/LICENSE" "$licences/quarvzt-console-LICENSE.txt"
src_tree=$(find "$cache" -maxdepth 2 -mindepth 2 -type d -path "$cache/qt-src-$qt_version/qt6-base-*" -print -quit)
[ -n "$src_tree" ] || { echo "windows: the Qt source tree is missing from $cache"; exit 1; }
for f in LICENSES/LGPL-3.0-only.txt LICENSES/GPL-3.0-only.txt LICENSES/GPL-2.0-only.txt LICENSE.LGPL3 LICENSE.GPL3 LICENSE.GPL2; do
    [ -f "$src_tree/$f" ] && cp "$src_tree/$f" "$licences/Qt-$(basename "$f")"
done
ls "$licences"/Qt-*LGPL* >/dev/null 2>&1 || { echo "windows: no LGPL text in the Qt source"; exit 1; }
cp "$src_tree/debian/copyright" "$licences/Qt-copyright.txt"
cp "$here/qt-options.txt" "$licences/Qt-build-options.txt"
# The compiler's runtime: each library's licence as its Debian package states it.
for dll in "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)" \
           "$(x86_64-w64-mingw32-gcc-posix -print-file-name=libwinpthread-1.dll)"; do
    pkg=$(dpkg -S "$(readlink -f "$dll")" 2>/dev/null | awk -F: 'NR == 1 {print $1}')
    [ -n "$pkg" ] && [ -f "/usr/share/doc/$pkg/copyright" ] || { echo "windows: no licence found for $dll"; exit 1; }
    cp -L "/usr/share/doc/$pkg/copyright" "$licences/$(basename "$dll" .dll)-copyright.txt"
done
# The texts those notices point to on a Debian system, which Windows has not.
pointed=$(grep -ohE '/usr/share/common-licenses/[A-Za-z][A-Za-z0-9+._-]*[A-Za-z0-9+]' "$licences"/*-copyright.txt | sort -u)
for path in $pointed; do
    [ -f "$path" ] || { echo "windows: a notice points to $path, which this machine does not have"; exit 1; }
    cp -L "$path" "$licences/common-licenses/$(basename "$path").txt"
done
cat >"$licences/README.txt" <<TEXT
quarvzt-console for Windows ships these parts, each under its own licence:

- quarvzt-console.exe, quarvzt-demo.exe and quarvzt-i2c.exe: BSD 3-Clause
  (quarvzt-console-LICENSE.txt).
- Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms\\qwindows.dll and
  styles\\qwindowsvistastyle.dll: Qt Base (Debian's qt6-base $qt_version), under the GNU Lesser
  General Public License version 3 (Qt-*LGPL*; Qt-copyright.txt lists every
  part's terms). They were built unmodified from Debian's source package
  qt6-base $qt_version, which anyone can get with
      apt-get source qt6-base=$qt_version
  on Debian 12 (deb-src of Debian's archive), or from the Debian archive's
  pool/main/q/qt6-base/, with the options in Qt-build-options.txt. You may
  replace these DLLs with your own build of the same Qt version.
- libstdc++-6.dll and libgcc_s_seh-1.dll: GCC's runtime libraries, under the GNU
  General Public License version 3 with the GCC Runtime Library Exception
  (libstdc++-6-copyright.txt).
- libwinpthread-1.dll: the MinGW-w64 winpthreads library, under the terms in
  libwinpthread-1-copyright.txt.

Where these notices refer to a text in /usr/share/common-licenses/ (where
Debian keeps them), that text is in the folder common-licenses beside this
file: /usr/share/common-licenses/GPL-3 is common-licenses\\GPL-3.txt.
TEXT
crlf "$licences"/*.txt "$licences"/common-licenses/*.txt
