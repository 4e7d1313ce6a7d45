# The link to the manager: without one a command gives up; with a manager it is answered.
#
# With a manager (mgrsim, over the array host) serving the instance the command connects,
# starts its debug package from the manager's debug reply and gets its answer.
set -u
. "$DUO_SRC/scripts/demo.d/common.bash"
scn=$DUO_SYSROOT/manager.scn
cat >"$scn" <<'SCN'
array serial=64015 type=0x21 grpreq=1 cmddev=\\.\CMD-64015-0
ldev serial=64015 ldev=256 port=CL1-A lun=1
instance units=64015
group name=G1 addr=127.0.0.2 service=31001
dev group=G1 name=d1 serial=64015 ldev=256 mu=h0
SCN
note "expected to fail: no manager serves the instance, so after its connect tries the command" \
     "reports EX_ATTQAR, and its log holds a SYSTEM ERROR block from the failed connect"
run duoexpect -g G1 -s pair -t 10
show_log

note "the array host and the manager of the unnumbered instance; the local volume is SMPL"
start_sites "$scn"
run duoexpect -g G1 -l -s smpl -t 10
show_log
stop_sites
