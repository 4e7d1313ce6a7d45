# The emulation root that the demo runs under.
echo "emulation root: $DUO_SYSROOT"
mkdir -p "$DUO_SYSROOT/drives/c/QARNM/log"
echo "drive C: holds \\QARNM, so it is the install drive"
