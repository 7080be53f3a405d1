# Wine's GetComputerNameA answers from the registry of the running wineserver.

# Debian 13's Wine (10.0~repack-6) aborts at start ("free(): invalid pointer") wherever TMPDIR
# is set, as GNU parallel sets it for cases run side by side.
unset TMPDIR

# set_computer_name NAME: what the next program under Wine gets as the computer name.
set_computer_name() {
    "$WINE" reg add 'HKLM\System\CurrentControlSet\Control\ComputerName\ActiveComputerName' \
        /v ComputerName /d "$1" /f >/dev/null
}
