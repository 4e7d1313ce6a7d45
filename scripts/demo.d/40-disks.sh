# The simulated disks and volumes: disksim describes them below the emulation root, and the
# mountvol stand-in lists and changes their mount points as the system's mountvol.exe would.
set -euo pipefail
log() { printf '\n$ %s\n' "$*"; }
w=$DUO_SYSROOT/disks
mkdir -p "$w"
cat >"$w/scn" <<'SCN'
disk drive=1 family=S3 serial=64015 ldev=0x10 port=CL1-A cmddev=1
disk drive=2 family=S3 serial=64015 ldev=0x200 port=CL1-A
disk drive=3 family=V2 serial=410001 ldev=0x300 port=CL2-B
volume name=Volume{7c1e0a52-0000-0000-0000-100000000000} target=\Device\HarddiskVolume4 letter=E extent=2:1048576:1073741824 label=DATA fs=NTFS
volume name=Volume{7c1e0a52-0000-0000-0000-200000000000} target=\Device\HarddiskVolume5 extent=3:1048576:1073741824 label=LOGS fs=NTFS
SCN
log disksim -n scn
"$DUO_BIN/disksim" -n "$w/scn"
echo "DOS names: $(ls "$DUO_SYSROOT/dosdevices" | tr '\n' ' ')"
mkdir -p "$DUO_SYSROOT/drives/e/logs"
log 'mountvol E:\logs\ \\?\Volume{...200000000000}\'
"$DUO_BIN/mountvol" 'E:\logs\' '\\?\Volume{7c1e0a52-0000-0000-0000-200000000000}\'
log mountvol
"$DUO_BIN/mountvol" | sed -n '/Possible values/,$p'
log 'mountvol E:\..\..\outside\ /D   (refused: the path would leave the root)'
"$DUO_BIN/mountvol" 'E:\..\..\outside\' /D 2>&1 || echo "[exit status $?]"
