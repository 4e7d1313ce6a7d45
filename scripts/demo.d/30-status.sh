# Volume states: duoprobe's attribute and combined codes, duoexpect's waits, duodrain's Q-Marker.
#
# duoprobe reports a volume's attribute, fence and status (and with -ss a combined code as its
# exit status), duoexpect reports the status at once with -nowait or waits for a wanted status,
# and duodrain waits for a Q-Marker.
set -u
. "$DUO_SRC/scripts/demo.d/common.bash"
scn=$DUO_SYSROOT/status.scn
cat >"$scn" <<'SCN'
array serial=64015 type=0x21 mver=1 hver=9
array serial=64016 type=0x21 mver=1 hver=9
ldev serial=64015 ldev=256 port=CL1-A lun=1
ldev serial=64016 ldev=256 port=CL2-A lun=1
ldev serial=64015 ldev=257 port=CL1-A lun=2
ldev serial=64016 ldev=257 port=CL2-A lun=2
pair pserial=64015 pldev=256 sserial=64016 sldev=256 mu=h0 status=pair fence=data
pair pserial=64015 pldev=257 sserial=64016 sldev=257 mu=h0 status=copy copyreads=4 fence=async ctgid=3
qmarker serial=64015 ctgid=3 inc=1 qm=0x1000 pseq=0x1008 step=2
instance units=64015,64016
instance inst=1 units=64016,64015
group name=SYNC addr=127.0.0.1 service=31002
dev group=SYNC name=s1 serial=64015 ldev=256 mu=h0
group name=SYNC inst=1 addr=127.0.0.1 service=31000
dev group=SYNC inst=1 name=s1 serial=64016 ldev=256 mu=h0
group name=ASYNC addr=127.0.0.1 service=31002 ctqmint=100
dev group=ASYNC name=a1 serial=64015 ldev=257 mu=h0
group name=ASYNC inst=1 addr=127.0.0.1 service=31000 ctqmint=100
dev group=ASYNC inst=1 name=a1 serial=64016 ldev=257 mu=h0
SCN

note "the array host and a manager per site: the unnumbered instance (service 31000) and" \
     "instance 1 (31002), the paired site, whose groups name each other's address"
start_sites "$scn"
run duoprobe -g SYNC
run duoprobe -g SYNC -ss
note "-c asks the paired site: there the volume is the S-VOL"
run duoprobe -g SYNC -c
run duoexpect -g SYNC -nowait
run duoprobe -g ASYNC
note "the ASYNC pair copies for four status reads, then turns PAIR"
run duoexpect -g ASYNC -s pair -t 60
run duoexpect -g ASYNC -nowait
note "expected to time out: the SYNC pair never turns PSUS"
run duoexpect -g SYNC -s psus -t 5
note "-t of duodrain counts units of 100 ms: 100 is ten seconds"
run duodrain -g ASYNC -t 100 -fq
stop_sites
