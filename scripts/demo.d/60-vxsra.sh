# VXSRA as an orchestrator drives it: discoverArrays, then a failover of two secondary
# volumes (one alone, one in consistency group 5), on the tool stand-ins. sitegrab here is
# the scripted stand-in.
set -euo pipefail
w=$DUO_SYSROOT/vxsra
mkdir -p "$w/QARNM/etc"
for t in arrayinfo duoshow duobreak duomend guardarm mgrlaunch mgrhalt; do
  ln -sf "$DUO_BIN/$t" "$w/QARNM/etc/$t.exe"
done
ln -sf "$DUO_BIN/sitegrab_stub" "$w/QARNM/etc/sitegrab.exe"
cat >"$w/scn" <<'SCN'
sra_array serial=64034 model=DUO_M900
sra_array serial=64035 model=DUO_M900
sra_group name=ORA kind=REMOTE
sra_vol group=ORA serial=64034 ldev=100 pwwn=5AC0FFEE12345600 ps=P-VOL peer_serial=64035 peer_ldev=200
sra_vol group=ORA serial=64035 ldev=200 pwwn=5AC0FFEE12345610 ps=S-VOL peer_serial=64034 peer_ldev=100
sra_vol serial=64035 ldev=200 mu=0 ps=S-VOL status=PAIR fence=NEVER lwwn=6ac0ffee000000000000000000000200
sra_vol serial=64035 ldev=201 mu=0 ps=S-VOL status=PAIR fence=ASYNC ctg=5 lwwn=6ac0ffee000000000000000000000201
SCN
export QARNMROOT=$w SRATOOLS_SCENARIO=$w/scn SRATOOLS_RECORD=$w/rec
cd "$w"
req() {
  cat <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Command>
  <Name>$1</Name>
  <OutputFile>$1.xml</OutputFile>
  <LogLevel>info</LogLevel>
  <ConnectSpec><Name>site-b</Name><Address>QARNMINST=1</Address></ConnectSpec>
  $2
</Command>
XML
}
echo "--- discoverArrays"
req discoverArrays "" | "$DUO_BIN/VXSRA" sralog=vxsra.log
echo "status $?"; cat discoverArrays.xml
echo "--- failover of LDEVs 200 and 201 on array 64035"
req failover "<ArrayId>64035</ArrayId>
  <ReplicaLunKeyList><ReplicaLunKey>200</ReplicaLunKey><ReplicaLunKey>201</ReplicaLunKey></ReplicaLunKeyList>
  <InitiatorGroupList><InitiatorGroup id=\"hg0\"><Initiator>10:00:00:00:c9:00:00:01</Initiator></InitiatorGroup></InitiatorGroupList>" \
  | "$DUO_BIN/VXSRA" sralog=vxsra.log
echo "status $?"; cat failover.xml
echo "--- what VXSRA ran"
sed 's/\t--env--.*//; s/\t/ /g' rec
echo "--- its log (level info)"
grep -E 'qarnmconn_exe|failover_exe' vxsra.log | sed 's/^\[VXSRA\]\[[^]]*\]: //'
