#!/usr/bin/env bash
# units_test.sh - the units that mount a player plugged in, as installed: present,
# naming the installed client; systemd-analyze verify finds nothing to say of them;
# the udev rule gives a player the unique id the library gives it and names the
# unit and the device unit the unit is bound to; and a simulated plug event: the
# mount unit's own command lines, run as the user's service manager runs them
# (start when the player comes, stop when it goes), show the second of two
# simulated players under $XDG_RUNTIME_DIR/qmx560/ID and give it back.
#   units_test.sh BUILD_DIR WORK_DIR
# Exits 77 (skipped) where systemd-analyze or FUSE cannot run, saying why.
set -euo pipefail
build=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
units=$prefix/lib/systemd/user
rules=$prefix/lib/udev/rules.d/71-qmx560-mount.rules
for f in "$units/qmx560-mount@.service" "$units/qmx560-automount.target" "$rules"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
grep -qx "ExecStart=$prefix/bin/qmx560 --device %i mount --foreground %t/qmx560/%i" "$units/qmx560-mount@.service" ||
  { echo "the mount unit does not run the installed client"; exit 1; }

# What systemd-analyze says of the units, an instance of the template among them.
skipped=""
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/verify" "$work/run" && chmod 700 "$work/run"
  cp "$units/qmx560-mount@.service" "$units/qmx560-automount.target" "$work/verify/"
  ln -s qmx560-mount@.service "$work/verify/qmx560-mount@12345.service"
  if XDG_RUNTIME_DIR=$work/run systemd-analyze --user --man=no verify \
       "$work/verify/qmx560-mount@12345.service" "$work/verify/qmx560-automount.target" >"$work/verify.log" 2>&1; then
    if [ -s "$work/verify.log" ]; then echo "systemd-analyze verify:"; cat "$work/verify.log"; exit 1; fi
  elif grep -q "Failed to initialize manager" "$work/verify.log"; then
    skipped="systemd-analyze cannot run here: $(head -1 "$work/verify.log")"
  else
    echo "systemd-analyze verify failed:"; cat "$work/verify.log"; exit 1
  fi
else
  skipped="systemd-analyze is not installed (Debian package systemd)"
fi

# The udev rule: the id of a player at bus 1, address 3 is 259 (0x103), as the
# library's own; the unit it asks for and the device unit name carry that id.
import=$(sed -n 's/^IMPORT{program}="\(.*\)"$/\1/p' "$rules")
[ -n "$import" ] || { echo "no unique id in the udev rule"; exit 1; }
command=$(printf '%s' "$import" | sed -e 's/\$attr{busnum}/1/; s/\$attr{devnum}/3/; s/\$\$/$/g' \
          -e "s|^/bin/sh -c '\\(.*\\)'\$|\\1|")
[ "$(sh -c "$command")" = "QMX560_UNIQUE_ID=259" ] || { echo "udev rule: $command gives $(sh -c "$command")"; exit 1; }
grep -q 'ENV{SYSTEMD_USER_WANTS}+="qmx560-mount@$env{QMX560_UNIQUE_ID}.service"' "$rules"
grep -q 'ENV{SYSTEMD_ALIAS}+="/sys/subsystem/qmx560/$env{QMX560_UNIQUE_ID}"' "$rules"
grep -q 'TAG+="systemd"' "$rules"
if command -v systemd-escape >/dev/null; then
  device=$(systemd-escape --path --suffix=device /sys/subsystem/qmx560/259)
  grep -qx "BindsTo=${device/259/%i}" "$units/qmx560-mount@.service" ||
    { echo "the unit is not bound to $device"; exit 1; }
fi

# A simulated plug event under FUSE.
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "skipped: FUSE is not usable here${skipped:+; $skipped}"
  exit 77
fi
qmx560=$prefix/bin/qmx560
export QMX560_SIM=$work/a:$work/b XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$qmx560" detect >/dev/null 2>&1
id=$(cat "$work/b/unique-id")
echo "only on b" >"$work/b-song.txt"
"$qmx560" --device "$id" put "$work/b-song.txt" / >/dev/null
# The lines as the manager runs them: %i the instance, %t the runtime folder, a
# leading "-" only lets the line fail.
line() {
  sed -n "s/^$1=//p" "$units/qmx560-mount@.service" | sed -e "s|%i|$id|g" -e "s|%t|$XDG_RUNTIME_DIR|g" -e 's/^-//'
}
mountpoint=$XDG_RUNTIME_DIR/qmx560/$id
$(line ExecStartPre)
$(line ExecStart) >"$work/mount.log" 2>&1 &
main=$!
for _ in $(seq 100); do
  grep -q " $mountpoint fuse" /proc/mounts && break
  kill -0 "$main" 2>/dev/null || break
  sleep 0.1
done
stop() { $(line ExecStop) || true; wait "$main" || true; $(line ExecStopPost) || true; }
grep -q " $mountpoint fuse" /proc/mounts || { echo "not mounted:"; cat "$work/mount.log"; stop; exit 1; }
[ "$(cat "$mountpoint/b-song.txt")" = "only on b" ] || { echo "the mount does not show player b"; stop; exit 1; }
refusal=$("$qmx560" --device "$id" ls 2>&1 >/dev/null || true)
case $refusal in
  *"in use by qmx560 mount (pid $main) at $mountpoint"*) ;;
  *) echo "the mounted player is not named as the mount's: $refusal"; stop; exit 1 ;;
esac

# The player goes: the manager stops the unit bound to it.
$(line ExecStop)
for _ in $(seq 100); do kill -0 "$main" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$main" 2>/dev/null; then echo "the mount did not end at its ExecStop"; kill "$main"; exit 1; fi
wait "$main" || { echo "the mount ended with a failure:"; cat "$work/mount.log"; exit 1; }
$(line ExecStopPost)
grep -q " $mountpoint " /proc/mounts && { echo "still mounted"; exit 1; }
[ ! -e "$mountpoint" ] || { echo "the mount point stays"; exit 1; }
"$qmx560" --device "$id" ls | grep -qx "b-song.txt" || { echo "player b is not free again"; exit 1; }
if [ -n "$skipped" ]; then echo "skipped: $skipped"; exit 77; fi
echo "units test passed"
