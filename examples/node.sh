#!/bin/sh
# A node script for Linux, run after the door has exited: velta converts the
# node's files, and only when it succeeded does DOSBox run the new VELTA.BAT,
# with the node directory as drive C:. velta itself runs here, on the host,
# not inside DOSBox. As C: is the node directory, the paths in VELTA.SET are
# paths below it (C:\WORK, C:\QX\QXDOOR in examples/node/VELTA.SET); mount
# the doors' directory as another drive (-c "mount d /srv/bbs/doors") when
# they live elsewhere.
#
#   node.sh [NODE-DIRECTORY]      (default: the current directory)
#
# velta's exit status tells a failure (not 0), with one line on standard
# error saying why. A failed run empties VELTA.BAT only where it took the
# node's lock and could empty or remove the file; a run refused the lock
# (another run may be writing VELTA.BAT) touches no file. So VELTA.BAT may
# still hold the previous caller after a failure, and this script never runs
# it then. It also stops on a failure line in velta's output ("Error" and
# its code, or a full report naming the module), so that it stays safe with
# an older velta whose exit status was always 0. The output is captured, so
# velta writes nothing to the terminal (no screen clear, no cursor move) and
# waits for no key: the terminal may be a caller's connection.
#
# DOSBox mounts the directory velta ran in, by its physical name as it is
# after the run (the pwd utility asks the system; bash's own pwd -P gives
# the name it remembers from the cd): when the path given is a symbolic link, or the
# directory is renamed and another put in its place meanwhile, DOSBox still
# runs the VELTA.BAT that velta wrote, never another directory's.
#
# DOSBox takes the first case variant of VELTA.BAT that its directory
# listing meets, not the exact name, and a variant (Velta.Bat) can still be
# put in a shared node after velta has ended. So right after a clean run the
# script copies velta's own VELTA.BAT (the one file of that name in any case
# that is this user's and no link) into a folder of its own
# (made fresh by mktemp -d, mode 0700, removed when the script ends), which
# DOSBox mounts as drive V: and calls the batch from; the node stays C: and
# the current drive, so the batch's C:\ paths mean what they meant. V: must
# be a letter that no other mount takes.
if ! cd "${1:-.}"; then
  echo "node.sh: cannot change to ${1:-.}; VELTA.BAT not run" >&2
  exit 1
fi

output=$(velta </dev/null 2>&1)
status=$?
printf '%s\n' "$output" | tr -d '\r'
if [ "$status" -ne 0 ] || printf '%s\n' "$output" | grep -Eqi 'error| in module '; then
  echo "node.sh: velta failed in ${1:-.} (exit status $status); VELTA.BAT not run" >&2
  exit 1
fi

NODE=$(env pwd -P) || exit 1
BATCH=
trap 'rm -rf "$BATCH"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
BATCH=$(mktemp -d) || exit 1
# velta's batch is the one file of its name, in any case, that is this
# user's and no link: VELTA.BAT, or velta.bat where the sysop's file has
# that name. Another account's variant, put there since, is passed over;
# where this user has none or several, nothing is run.
OWN=
for f in [Vv][Ee][Ll][Tt][Aa].[Bb][Aa][Tt]; do
  if [ -f "$f" ] && [ ! -h "$f" ] && [ -O "$f" ]; then
    if [ -n "$OWN" ]; then
      echo "node.sh: more than one VELTA.BAT of this user's in ${1:-.}; VELTA.BAT not run" >&2
      exit 1
    fi
    OWN=$f
  fi
done
if [ -z "$OWN" ] || ! cp "$OWN" "$BATCH/VELTA.BAT"; then
  echo "node.sh: cannot copy VELTA.BAT from ${1:-.}; VELTA.BAT not run" >&2
  exit 1
fi
dosbox -c "mount c \"$NODE\"" -c "mount v \"$BATCH\"" -c "c:" \
  -c 'call v:\velta.bat' -c "exit"
