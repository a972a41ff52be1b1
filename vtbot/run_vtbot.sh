#!/bin/sh
# Runs the bot under a small supervisor loop: the bot is started again when it ends with exit
# code 99 (/restart) and not after any other code (0 after /shutdown, 1 after an error or a
# signal, 2 when the configuration file is missing).
#
#   /path/to/veltrane/vtbot/run_vtbot.sh [configfile]        (default vtbot.ini)
#
# Run it in the folder that holds the configuration: the configuration file and the relative
# file names in it are taken from there. The program is found through the script's own place
# (also through a symbolic link to the script), wherever it is called from.
# Environment: VTBOT names the program (default: the build's vtbot of the checkout that holds
# this script), VTBOT_RESTART_DELAY the seconds to wait before a restart (a whole number, default 5).
here=$(dirname "$(readlink -f "$0")")
bot="${VTBOT:-$here/../build/vtbot/vtbot}"
config="${1:-vtbot.ini}"
delay="${VTBOT_RESTART_DELAY:-5}"
case "$delay" in
    '' | *[!0-9]*)
        echo "VTBOT_RESTART_DELAY must be a whole number of seconds, not '$delay'"
        exit 2
        ;;
esac
if [ ! -x "$bot" ]; then
    echo "no vtbot program at '$bot': build it (scripts/setup.sh vtbot in the checkout) or name it in VTBOT"
    exit 2
fi
while :; do
    "$bot" -c "$config"
    code=$?
    if [ "$code" -ne 99 ]; then
        echo "vtbot ended with exit code $code"
        exit "$code"
    fi
    echo "vtbot asked for a restart (exit code 99), starting it again in $delay seconds ..."
    sleep "$delay"
done
