# A swap takeover at the secondary site: sitegrab's exit status is the takeover kind.
#
# The local volumes of group SITE are S-VOLs whose P-VOLs sit at the paired site (instance 1).
# sitegrab checks both sides, swap-suspends the local S-VOLs and swap-resyncs them, so the
# local side ends as the P-VOL; its exit status is the takeover kind (1: swap). duoprobe shows
# both sides before and after.
set -u
. "$DUO_SRC/scripts/demo.d/common.bash"
scn=$DUO_SYSROOT/takeover.scn
cat >"$scn" <<'SCN'
array serial=64016 type=0x21 mver=1 hver=9
array serial=64015 type=0x21 mver=1 hver=9
instance units=64016,64015
instance inst=1 units=64015,64016
ldev serial=64016 ldev=256 port=CL1-A lun=1
ldev serial=64016 ldev=257 port=CL1-A lun=2
ldev serial=64015 ldev=256 port=CL2-B lun=1
ldev serial=64015 ldev=257 port=CL2-B lun=2
group name=SITE addr=127.0.0.1 service=31002
dev group=SITE name=s1 serial=64016 ldev=256 mu=h0
dev group=SITE name=s2 serial=64016 ldev=257 mu=h0
group name=SITE inst=1 addr=127.0.0.1 service=31000
dev group=SITE inst=1 name=s1 serial=64015 ldev=256 mu=h0
dev group=SITE inst=1 name=s2 serial=64015 ldev=257 mu=h0
pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 status=pair fence=data
pair pserial=64015 pldev=257 sserial=64016 sldev=257 mu=h0 status=pair fence=data
SCN

note "the array host and a manager per site: this one (service 31000) and the paired site," \
     "instance 1 (31002); both reach the arrays through the array host"
start_sites "$scn"
run duoprobe -g SITE
run duoprobe -g SITE -c
run sitegrab -g SITE
run duoprobe -g SITE
run duoprobe -g SITE -c
note "the swap resync copies; wait until the new pairs are in PAIR"
run duoexpect -g SITE -s pair -t 30
run duoprobe -g SITE
note "again: the local side is the P-VOL now, so nothing is to be done"
run sitegrab -g SITE
stop_sites
