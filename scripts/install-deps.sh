#!/usr/bin/env bash
# Installs the Debian packages that the named purposes need (build, test,
# run), each listed one a line in scripts/packages-<purpose>.txt. Only what
# is missing is installed, so a second run costs a few dpkg queries. A line
# "PACKAGE command:NAME" is skipped where the command NAME already exists:
# a machine whose Node.js comes from elsewhere has npm with it, and Debian's
# npm package cannot be installed beside that Node.js.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wanted=()
for purpose in "$@"; do
  while read -r pkg condition _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    [[ "$condition" == command:* ]] && command -v "${condition#command:}" > /dev/null && continue
    wanted+=("$pkg")
  done < "$here/packages-$purpose.txt"
done
# One query for all of them: a query per package cost seconds on a loaded
# machine, on every ./run.sh.
declare -A installed=()
while read -r pkg state; do
  [[ "$state" == "install ok installed" ]] && installed["$pkg"]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [[ -n "${installed[${pkg%%:*}]:-}" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
