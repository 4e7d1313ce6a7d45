# VXSRA as an orchestrator drives it: discoverArrays, then a failover run by the real sitegrab.
#
# The world of examples/: the array host serves the arrays of two-site.scn and a manager runs
# for each of its sites (instance 1 is the secondary site); the programs that VXSRA reads
# (arrayinfo, duoshow) are stand-ins answering from tools.scn, while sitegrab is the real
# command, so the failover takes the S-VOL over through the managers, as duoprobe shows
# before and after.
set -u
. "$DUO_SRC/scripts/demo.d/common.bash"
w=$DUO_SYSROOT/vxsra
mkdir -p "$w/QARNM/etc"
for t in arrayinfo duoshow duobreak duomend guardarm mgrlaunch mgrhalt sitegrab; do
  ln -sf "$DUO_BIN/$t" "$w/QARNM/etc/$t.exe"
done
note "VXSRA runs the programs of \\QARNM\\etc below QARNMROOT: $(cd "$w/QARNM/etc" && echo *)"
export QARNMROOT=$w SRATOOLS_SCENARIO=$DUO_SRC/examples/tools.scn
start_sites "$DUO_SRC/examples/two-site.scn"
export QARNMINST=1
note "QARNMINST=1: the commands talk to instance 1, where the volume is the S-VOL"
run duoprobe -g ORA
run duoprobe -g ORA -c
unset QARNMINST

vxsra() {
  printf '\n$ VXSRA -XMLSTDOUT sralog=vxsra.log < examples/vxsra/%s.xml\n' "$1"
  local rc=0
  (cd "$w" && "$DUO_BIN/VXSRA" -XMLSTDOUT sralog=vxsra.log <"$DUO_SRC/examples/vxsra/$1.xml") || rc=$?
  printf '[exit status %d: %s]\n' "$rc" "$(meaning VXSRA "$rc" "")"
}
vxsra discoverArrays
vxsra failover
note "what VXSRA ran, from its log (level info); sitegrab's exit status 1 is a swap takeover"
sed -n 's/^\[VXSRA\]\[[^]]*\]: //p' "$w/vxsra.log" | grep -E 'qarnmconn_exe|failover_exe'

export QARNMINST=1
run duoprobe -g ORA
run duoprobe -g ORA -c
unset QARNMINST
stop_sites
