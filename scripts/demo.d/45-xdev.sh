# The device sub-commands of -x against the disks of the previous step, served by disksim.
#
# Under several command names: drive, port and command-device scans, then mount, sync and
# umount of a volume, and the refusal of in-system copy mode.
set -u
. "$DUO_SRC/scripts/demo.d/common.bash"
w=$DUO_SYSROOT/disks
export PATH=$DUO_BIN:$PATH
printf '\n$ disksim scn &\n'
"$DUO_BIN/disksim" "$w/scn" >"$w/disksim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q ready "$w/disksim.out" 2>/dev/null && break; sleep 0.1; done
cat "$w/disksim.out"
run duoexpect -x drivescan 1-3
run duoprobe -x portscan 0
run duowatch -x findcmddev 0-3
run duoexpect -x mount
run duoprobe -x umount 'E:\logs'
run duoexpect -x mount F: 'Volume{7c1e0a52-0000-0000-0000-200000000000}'
note "expected to fail: drive F: is taken now"
run duoexpect -x mount F: 2 1
run sitegrab -x sync F: E:
run duoprobe -x umount F:
note "expected to be refused: the path would leave the root"
run duoexpect -x umount 'C:\..\..\etc'
note "expected to be refused: sitegrab cannot be used in in-system copy mode"
run QARNC_XALF=1 sitegrab -x drivescan 1-3
