#!/usr/bin/env bash
# The two installers of a Windows release folder, for version X.Y.Z:
#   OUT/quarvzt-console-X.Y.Z-setup.exe  the setup that people run (NSIS, setup.nsi);
#   OUT/quarvzt-console-X.Y.Z.msi        the package administrators deploy (wixl, installer.wxs).
# Usage: installers.sh FOLDER X.Y.Z OUT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
folder=$(cd "$1" && pwd) version=$2 out=$(mkdir -p "$3" && cd "$3" && pwd)
icon="$here/../../data/quarvzt-console.ico"
IFS=. read -r major minor patch <<<"$version"
below="$major.$minor.$((patch + 1))"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The setup's lists: what it puts in place, folder by folder, and what its
# uninstaller takes away, file by file, then each folder if it is empty.
(
    cd "$folder"
    find . -type d | sort | while read -r dir; do
        rel=${dir#.}
        echo "SetOutPath \"\$INSTDIR${rel//\//\\}\""
        find "$dir" -maxdepth 1 -type f | sort | while read -r f; do echo "File \"$folder/${f#./}\""; done
    done
    echo 'SetOutPath "$INSTDIR"'
) >"$work/files.nsh"
(
    cd "$folder"
    find . -type f | sort | while read -r f; do rel=${f#.}; echo "Delete \"\$INSTDIR${rel//\//\\}\""; done
    find . -mindepth 1 -type d | sort -r | while read -r d; do rel=${d#.}; echo "RMDir \"\$INSTDIR${rel//\//\\}\""; done
) >"$work/unfiles.nsh"
makensis -V2 -DVERSION="$version" -DFILES="$work/files.nsh" -DUNFILES="$work/unfiles.nsh" \
    -DICON="$icon" -DLICENCE="$folder/licences/quarvzt-console-LICENSE.txt" -DOUTFILE="$out/quarvzt-console-$version-setup.exe" \
    "$here/setup.nsi" >"$work/makensis.log" 2>&1 || { echo "windows: the setup could not be built:"; cat "$work/makensis.log"; exit 1; }

(cd "$work" && cp "$icon" quarvzt-console.ico && ln -s "$folder" quarvzt-console \
    && find quarvzt-console/ -type f | sort \
        | wixl-heat --prefix quarvzt-console/ --directory-ref INSTALLDIR --component-group Files --var var.SourceDir >files.wxs \
    && wixl -a x64 -D SourceDir=quarvzt-console -D Version="$version" -D Below="$below" -D Icon=quarvzt-console.ico \
        -o "$out/quarvzt-console-$version.msi" "$here/installer.wxs" files.wxs 2>"$work/wixl.log") \
    || { echo "windows: the .msi could not be built:"; cat "$work/wixl.log"; exit 1; }
