# The gates before a command runs: a device named by serial and LDEV, and array logins.
#
# A -d device named by serial and LDEV is turned into its group; an array that asks for a user
# login refuses a command that has no certified user file for it, before any login is tried.
set -u
. "$DUO_SRC/scripts/demo.d/common.bash"
scn=$DUO_SYSROOT/auth.scn
cat >"$scn" <<'SCN'
array serial=64015 type=0x21 mver=1 hver=9
array serial=64016 type=0x21 mver=1 hver=3
ldev serial=64015 ldev=256 port=CL1-A lun=1
ldev serial=64016 ldev=256 port=CL2-A lun=1
instance units=64015,64016
group name=G2
dev group=G2 name=e1 serial=64016 ldev=256 mu=h0
SCN
start_sites "$scn"
note "expected to fail: the LDEV's group G2 is found, but its array (hver 3) is too old for duodrain"
run duodrain -d 64016 256 -t 10
show_log
stop_sites

sed -i 's/^array serial=64015 .*/& login=1/' "$scn"
echo 'login serial=64015 user=alice password=s3cret' >>"$scn"
start_sites "$scn"
note "expected to fail: array 64015 now asks for a login, and no certified user file exists"
run duodrain -g G2 -t 10
show_log
stop_sites
