#!/usr/bin/env bash
# Runs the README's "Installing on Debian 12" section word for word, as a new
# user would on this machine, and checks what each step left behind:
#
#   - every command of the section's code blocks, in order, in one shell that
#     starts at the checkout's root (so a `cd` in one block holds for the
#     next, as it would for a person typing them);
#   - after the package is made: lintian (installed here when missing) finds
#     no error and no warning in it, pedantic tags included in what it shows;
#   - after the package is installed: the installed program opens its window
#     under a virtual display, the window's class is the desktop entry's
#     StartupWMClass, SIGTERM ends it with status 0, the desktop entry and
#     the AppStream metadata pass the desktop's validators, and `man kelmora`
#     shows its manual page without a formatting warning;
#   - after the package is removed and purged: none of its files is left;
#   - after the install into a prefix: the program and its entry are there,
#     and removing them again leaves the prefix as it was.
#
# The commands come from the README itself, so the two cannot drift apart: a
# README command that fails fails CI, and a section that lost one of the
# steps checked here fails it too. Runs as root (CI) or with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
readme=$root/README.md

# The section's code blocks: lines indented by four spaces, between its
# heading and the next heading of the same level.
mapfile -t commands < <(awk '
  /^## / { inside = ($0 == "## Installing on Debian 12") ; next }
  inside && /^    [^ ]/ { sub(/^    /, ""); print }
' "$readme")
if ((${#commands[@]} == 0)); then
  echo "readme-install: no commands under \"## Installing on Debian 12\" in README.md" >&2
  exit 1
fi

# The README says `sudo apt ...`. As root (CI) sudo is not needed and a
# fresh machine may not have it; otherwise the real sudo runs, keeping the
# apt settings below.
sudo() {
  if ((EUID == 0)); then "$@"; else command sudo --preserve-env=APT_CONFIG,DEBIAN_FRONTEND "$@"; fi
}
# apt asks before it installs or removes; a person answers yes, so does this.
apt_config=$(mktemp)
printf 'APT::Get::Assume-Yes "true";\nDpkg::Use-Pty "false";\n' >"$apt_config"
export APT_CONFIG=$apt_config DEBIAN_FRONTEND=noninteractive
# `~` in the install-to-a-prefix command lands in a home of this run's own.
home=$(mktemp -d)
trap 'rm -rf "$apt_config" "$home"' EXIT

package_files=()

check_lintian() {
  echo "== readme-install: checking the package with lintian"
  scripts/install-deps.sh lintian
  local deb
  deb=$(ls "$root"/build-release/kelmora_*.deb)
  # Every tag is shown (informational and pedantic ones too); only errors
  # and warnings fail.
  lintian --pedantic --display-info --fail-on error,warning "$deb"
}

check_installed() {
  echo "== readme-install: checking the installed package"
  mapfile -t package_files < <(dpkg-query -L kelmora | while read -r path; do [[ -f $path ]] && echo "$path"; done)
  local program=/usr/bin/kelmora
  local entry metainfo
  entry=$(printf '%s\n' "${package_files[@]}" | grep '^/usr/share/applications/.*\.desktop$')
  metainfo=$(printf '%s\n' "${package_files[@]}" | grep '^/usr/share/metainfo/.*\.metainfo\.xml$')
  [[ -x $program ]] || { echo "readme-install: $program is not installed" >&2; return 1; }
  desktop-file-validate "$entry"
  appstreamcli validate --no-net "$metainfo"
  # The manual page answers `man kelmora` and formats without a warning.
  local page warnings
  page=$(man -w kelmora)
  [[ $page == /usr/share/man/man1/kelmora.1.gz ]] || { echo "readme-install: man kelmora finds '$page'" >&2; return 1; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings kelmora 2>&1 >/dev/null)
  [[ -z $warnings ]] || { echo "readme-install: man kelmora warns: $warnings" >&2; return 1; }
  [[ -f /usr/share/doc/kelmora/copyright ]] || { echo "readme-install: no copyright file" >&2; return 1; }
  local wm_class
  wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
  [[ -n $wm_class ]] || { echo "readme-install: $entry has no StartupWMClass" >&2; return 1; }
  # The program on a display of its own: its window must appear with that
  # class, and SIGTERM must end it with status 0.
  xvfb-run -a -s "-screen 0 1440x900x24 -noreset" bash -c '
    set -u
    program=$1 wm_class=$2
    "$program" 2>/dev/null &
    pid=$!
    window=""
    for _ in $(seq 100); do
      window=$(xdotool search --onlyvisible --classname "^$wm_class\$" 2>/dev/null | head -n1) || true
      [[ -n $window ]] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [[ -z $window ]]; then
      echo "readme-install: no window of class $wm_class appeared" >&2
      kill -TERM "$pid" 2>/dev/null; wait "$pid"; exit 1
    fi
    class=$(xprop -id "$window" WM_CLASS)
    echo "window $window: $class"
    [[ $class == *"\"$wm_class\""* ]] || { echo "readme-install: WM_CLASS is not $wm_class" >&2; kill -TERM "$pid"; wait "$pid"; exit 1; }
    sleep 2
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    [[ $status == 0 ]] || { echo "readme-install: kelmora ended with status $status after SIGTERM" >&2; exit 1; }
  ' _ "$program" "$wm_class"
}

check_removed() {
  echo "== readme-install: checking that the package left nothing behind"
  if dpkg-query -W -f='${Status}' kelmora 2>/dev/null | grep -q "installed\|config-files"; then
    echo "readme-install: kelmora is still known to dpkg: $(dpkg-query -W -f='${Status}' kelmora)" >&2
    return 1
  fi
  local left=()
  for path in "${package_files[@]}"; do [[ -e $path ]] && left+=("$path"); done
  if ((${#left[@]})); then
    echo "readme-install: files left after removal: ${left[*]}" >&2
    return 1
  fi
}

prefix_files=()
check_prefix_install() {
  echo "== readme-install: checking the install into a prefix"
  local manifest=$root/build-release/install_manifest.txt
  mapfile -t prefix_files <"$manifest"
  [[ -x $home/.local/bin/kelmora ]] || { echo "readme-install: ~/.local/bin/kelmora is missing" >&2; return 1; }
  [[ -f $home/.local/share/man/man1/kelmora.1.gz ]] || { echo "readme-install: the manual page is missing" >&2; return 1; }
  for path in "${prefix_files[@]}"; do
    [[ $path == "$home"/.local/* ]] || { echo "readme-install: installed outside the prefix: $path" >&2; return 1; }
  done
}

check_prefix_removed() {
  local left=()
  for path in "${prefix_files[@]}"; do [[ -e $path ]] && left+=("$path"); done
  if ((${#left[@]})); then
    echo "readme-install: files left after removal from the prefix: ${left[*]}" >&2
    return 1
  fi
}

# Each check follows the command it belongs to; every one must have run.
declare -A ran=()
after_command() {
  case $1 in
    *"cpack -G DEB"*) check_lintian; ran[lintian]=1 ;;
    *"apt install ./"*) check_installed; ran[installed]=1 ;;
    *"apt remove"*) check_removed; ran[removed]=1 ;;
    *"cmake --install"*) check_prefix_install; ran[prefix]=1 ;;
    *install_manifest.txt*) check_prefix_removed; ran[prefix_removed]=1 ;;
  esac
}

export HOME=$home
for command in "${commands[@]}"; do
  echo "\$ $command"
  # A command runs in this shell, so `cd` carries over to the next one.
  eval "$command"
  after_command "$command"
done

for step in lintian installed removed prefix prefix_removed; do
  if [[ -z ${ran[$step]:-} ]]; then
    echo "readme-install: the README's installing section no longer has the step checked as '$step'" >&2
    exit 1
  fi
done
echo "readme-install: every command of the README's installing section worked"
