# Wine's GetComputerNameA answers from the registry of the running wineserver.

# set_computer_name NAME: what the next program under Wine gets as the computer name.
set_computer_name() {
    "$WINE" reg add 'HKLM\System\CurrentControlSet\Control\ComputerName\ActiveComputerName' \
        /v ComputerName /d "$1" /f >/dev/null
}
