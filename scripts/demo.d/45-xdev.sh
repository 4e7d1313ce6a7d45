# The device sub-commands of -x, under several command names, against the disks of the
# previous step served by disksim: drive, port and command-device scans, then mount, sync
# and umount of a volume, and the refusal of in-system copy mode.
set -euo pipefail
log() { printf '\n$ %s\n' "$*"; }
w=$DUO_SYSROOT/disks
export PATH=$DUO_BIN:$PATH
"$DUO_BIN/disksim" "$w/scn" >"$w/disksim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q ready "$w/disksim.out" 2>/dev/null && break; sleep 0.1; done
run() { log "$*"; "$DUO_BIN/$@" 2>&1 || echo "[exit status $?]"; }
run duoexpect -x drivescan 1-3
run duoprobe -x portscan 0
run duowatch -x findcmddev 0-3
run duoexpect -x mount
run duoprobe -x umount 'E:\logs'
run duoexpect -x mount F: 'Volume{7c1e0a52-0000-0000-0000-200000000000}'
run duoexpect -x mount F: 2 1
run sitegrab -x sync F: E:
run duoprobe -x umount F:
run duoexpect -x umount 'C:\..\..\etc'
log 'QARNC_XALF=1 sitegrab -x drivescan 1-3'
QARNC_XALF=1 "$DUO_BIN/sitegrab" -x drivescan 1-3 2>&1 || echo "[exit status $?]"
