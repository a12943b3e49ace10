#!/bin/sh
# Packs the folder STAGE/TOP into the zip OUT, the same bytes whatever the
# time, the time zone, the umask and the order the file system lists the
# files in: folders 0755 and files 0644 (velta.exe 0755), every time the
# source date EPOCH (as UTC: a zip holds local times, and the zip tool
# takes them in TZ), the entries in byte order of their names, and no
# extra fields (owner, other times).
#   pack-zip.sh ZIP-TOOL STAGE TOP OUT EPOCH
set -eu
zip=$1 stage=$2 top=$3 out=$4 epoch=$5
cd "$stage"
find "$top" -type d -exec chmod 0755 {} +
find "$top" -type f -exec chmod 0644 {} +
find "$top" -type f -name '*.exe' -exec chmod 0755 {} +
find "$top" -exec touch -h -d "@$epoch" {} +
rm -f "$out"
find "$top" -type f | LC_ALL=C sort | TZ=UTC0 "$zip" -X -D -q -9 "$out" -@
