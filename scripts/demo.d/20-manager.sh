# The link to the manager: a command with no manager gives up after its connect tries; with
# the stand-in manager serving the instance it connects and starts its debug package from
# the manager's debug reply.
set -u
log() { printf '\n$ %s\n' "$*"; }
scn=$DUO_SYSROOT/manager.scn
cat >"$scn" <<'SCN'
array serial=64015 type=0x21 grpreq=1 cmddev=\\.\CMD-64015-0
ldev serial=64015 ldev=256 port=CL1-A lun=1
instance units=64015 logdir=C:\QARNM\log\curlog\qarnmlog_demo
group name=G1 addr=127.0.0.2 service=31001
dev group=G1 name=d1 serial=64015 ldev=256 mu=h0
SCN
logfile() {
    local f=("$DUO_SYSROOT"/drives/c/QARNM/log/qarnc_*_log.txt)
    if [ -e "${f[0]}" ]; then cat "${f[@]}"; rm -f "${f[@]}"
    else echo "(no command log: a success is logged only when QARNC_LOGSZ is above 0)"; fi
}

log "duoexpect -g G1 -s pair -t 10   (no manager running)"
"$DUO_BIN/duoexpect" -g G1 -s pair -t 10 2>&1
echo "[exit status $?]"
logfile

log "mgrsim -s manager.scn &   (the stand-in manager)"
"$DUO_BIN/mgrsim" -s "$scn" &
mgr=$!
for _ in $(seq 100); do [ -S "$DUO_SYSROOT/mailslot/lcmep" ] && break; sleep 0.05; done

log "duoexpect -g G1 -l -s smpl -t 10   (the manager answers: the local volume is SMPL)"
"$DUO_BIN/duoexpect" -g G1 -l -s smpl -t 10 2>&1
echo "[exit status $?]"
logfile

kill -TERM "$mgr"
wait "$mgr"
echo "[mgrsim ended with $?]"
