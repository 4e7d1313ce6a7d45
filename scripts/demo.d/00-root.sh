# The emulation root: every Windows name of the run lives below one directory.
#
# Drive C: holds \QARNM, so it is the install drive where the commands keep their logs.
echo "emulation root: $DUO_SYSROOT (DUO_SYSROOT)"
mkdir -p "$DUO_SYSROOT/drives/c/QARNM/log"
echo "drive C: is $DUO_SYSROOT/drives/c; it holds \\QARNM, so it is the install drive"
