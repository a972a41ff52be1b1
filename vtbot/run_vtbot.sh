#!/bin/sh
# Runs the bot under a small supervisor loop: the bot is started again when it ends with exit
# code 99 (/restart) and not after any other code (0 after /shutdown, 1 after an error or a
# signal, 2 when the configuration file is missing).
#
#   vtbot/run_vtbot.sh [configfile]        (default vtbot.ini; VTBOT names the program)
bot="${VTBOT:-$(dirname "$0")/../build/vtbot/vtbot}"
config="${1:-vtbot.ini}"
while :; do
    "$bot" -c "$config"
    code=$?
    if [ "$code" -ne 99 ]; then
        echo "vtbot ended with exit code $code"
        exit "$code"
    fi
    echo "vtbot asked for a restart (exit code 99), starting it again in 5 seconds ..."
    sleep 5
done
