#!/usr/bin/env bash
# The Windows zip as a user unpacks it:  zip_test.sh PACKAGES VERSION [WINDOWS_BUILD]
# Its files, their CR LF line ends, its programs' headers and version resources, and each program
# started under Wine with WINDOWS_BUILD's wine.sh. Where this machine cannot run 32-bit code, the
# 64-bit twins in WINDOWS_BUILD (the windows64 preset) are started instead.
set -euo pipefail
packages=$1
version=$2
windowsBuild=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
name=kelbrin-$version-win32
work=$(mktemp -d /tmp/kelbrin-zip-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

unzip -q "$packages/$name.zip" -d "$work"
folder=$work/$name
programs=(kelbrin kelbrin-ctl kelbrin-send kelbrin-watch kelbrin-mqtt)
listing=$(cd "$folder" && ls | sort)
expected=$(printf '%s\n' "${programs[@]/%/.exe}" README.txt xpl-settings.reg LICENSE.txt | sort)
[[ "$listing" == "$expected" ]] || fail "the zip holds: $listing"
for text in README.txt xpl-settings.reg LICENSE.txt; do
  if grep -qv $'\r$' "$folder/$text"; then fail "$text has a line without CR LF"; fi
done
grep -q "^Kelbrin $version, " "$folder/README.txt" || fail "README.txt names the version"
firewallRule=$(grep -o 'netsh advfirewall [^`]*' "$here/../../docs/settings.md" || true)
[[ -n "$firewallRule" ]] || fail "docs/settings.md gives no firewall rule"
grep -qF "  $firewallRule"$'\r' "$folder/README.txt" || fail "README.txt lacks the firewall rule: $firewallRule"
grep -q '^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL\]'$'\r$' "$folder/xpl-settings.reg" || fail "xpl-settings.reg holds the key"

for program in "${programs[@]}"; do
  info=$("$here/peInfo.py" "$folder/$program.exe")
  for line in machine=i386 subsystem=console ProductName=Kelbrin "FileVersion=$version" "ProductVersion=$version" \
              "OriginalFilename=$program.exe"; do
    grep -qx "$line" <<< "$info" || fail "$program.exe: no $line in"$'\n'"$info"
  done
  grep -q '^FileDescription=Kelbrin .' <<< "$info" || fail "$program.exe has no file description"
done

# Each program's first words: the companions' version, the hub's usage text (its command line has
# no version option).
run() {
  local folderOfPrograms=$1
  echo "starting the programs of $folderOfPrograms under Wine"
  local output status
  for program in kelbrin-ctl kelbrin-send kelbrin-watch kelbrin-mqtt; do
    output=$("$windowsBuild/wine.sh" "$folderOfPrograms/$program.exe" --version | tr -d '\r') || fail "$program.exe --version failed"
    [[ "$output" == "$program $version" ]] || fail "$program.exe --version printed: $output"
  done
  status=0
  output=$("$windowsBuild/wine.sh" "$folderOfPrograms/kelbrin.exe" /? | tr -d '\r') || status=$?
  [[ $status -eq 255 ]] || fail "kelbrin.exe /? ended with $status"
  grep -q "To Install this as a service use .*kelbrin.exe /install" <<< "$output" || fail "kelbrin.exe /? printed: $output"
}
if [[ -z "$windowsBuild" ]]; then
  echo "no Windows build named (KELBRIN_WINDOWS_BUILD): the programs were read, not started"
elif /usr/lib/wine/wine --version > /dev/null 2>&1; then
  run "$folder"
else
  echo "this machine cannot run 32-bit programs: their 64-bit twins run instead"
  run "$windowsBuild"
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "the zip's files and programs: every check passed"
