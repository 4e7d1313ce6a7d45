# Execute's gates against the stand-in manager: a -d device named by serial and LDEV is
# turned into its group; an array that asks for a user login refuses a command that has no
# certified user file for it, before any login is tried.
set -u
log() { printf '\n$ %s\n' "$*"; }
scn=$DUO_SYSROOT/auth.scn
logfile() { cat "$DUO_SYSROOT"/drives/c/QARNM/log/qarnc_*_log.txt; rm -f "$DUO_SYSROOT"/drives/c/QARNM/log/qarnc_*_log.txt; }
start_mgr() {
  "$DUO_BIN/mgrsim" -s "$scn" &
  mgr=$!
  for _ in $(seq 100); do [ -S "$DUO_SYSROOT/mailslot/lcmep" ] && break; sleep 0.05; done
}
stop_mgr() { kill -TERM "$mgr"; wait "$mgr"; rm -f "$DUO_SYSROOT/mailslot/lcmep"; }

cat >"$scn" <<'SCN'
array serial=64015 type=0x21 mver=1 hver=9
array serial=64016 type=0x21 mver=1 hver=3
ldev serial=64015 ldev=256 port=CL1-A lun=1
ldev serial=64016 ldev=256 port=CL2-A lun=1
instance units=64015,64016
group name=G2
dev group=G2 name=e1 serial=64016 ldev=256 mu=h0
SCN
start_mgr
log "duodrain -d 64016 256 -t 10   (the LDEV's group is found; its array is too old for duodrain)"
"$DUO_BIN/duodrain" -d 64016 256 -t 10 2>&1
echo "[exit status $?]"
logfile
stop_mgr

sed -i 's/^array serial=64015 .*/& login=1/' "$scn"
echo 'login serial=64015 user=alice password=s3cret' >>"$scn"
start_mgr
log "duodrain -g G2 -t 10   (array 64015 now asks for a login; no certified user file exists)"
"$DUO_BIN/duodrain" -g G2 -t 10 2>&1
echo "[exit status $?]"
logfile
stop_mgr
