# A command's usage, an option error, and what the command log keeps of it.
set -u
log() { printf '\n$ %s\n' "$*"; }

log duodrain -h
"$DUO_BIN/duodrain" -h
echo "[exit status $?]"

log duoexpect -g grp -t 10x
"$DUO_BIN/duoexpect" -g grp -t 10x 2>&1
echo "[exit status $?: the result -12 leaves as 256 - 12]"

log "the command log"
cat "$DUO_SYSROOT"/drives/c/QARNM/log/qarnc_*_log.txt
