# The simulated disks and volumes: disksim describes them, mountvol lists and changes mounts.
#
# disksim describes them below the emulation root, and the mountvol stand-in lists and changes
# their mount points as the system's mountvol.exe would.
set -u
. "$DUO_SRC/scripts/demo.d/common.bash"
w=$DUO_SYSROOT/disks
mkdir -p "$w"
cat >"$w/scn" <<'SCN'
disk drive=1 family=S3 serial=64015 ldev=0x10 port=CL1-A cmddev=1
disk drive=2 family=S3 serial=64015 ldev=0x200 port=CL1-A
disk drive=3 family=V2 serial=410001 ldev=0x300 port=CL2-B
volume name=Volume{7c1e0a52-0000-0000-0000-100000000000} target=\Device\HarddiskVolume4 letter=E extent=2:1048576:1073741824 label=DATA fs=NTFS
volume name=Volume{7c1e0a52-0000-0000-0000-200000000000} target=\Device\HarddiskVolume5 extent=3:1048576:1073741824 label=LOGS fs=NTFS
SCN
run disksim -n "$w/scn"
echo "DOS names: $(ls "$DUO_SYSROOT/dosdevices" | tr '\n' ' ')"
mkdir -p "$DUO_SYSROOT/drives/e/logs"
run mountvol 'E:\logs\' '\\?\Volume{7c1e0a52-0000-0000-0000-200000000000}\'
printf '\n$ mountvol   (its list of the volumes)\n'
"$DUO_BIN/mountvol" | sed -n '/Possible values/,$p'
note "expected to be refused: the path would leave the root"
run mountvol 'E:\..\..\outside\' /D
