#!/usr/bin/env bash
# Starts or stops a wine session for a batch of test runs.
#
#   tests/windows/wine-session.sh start   # before the runs
#   tests/windows/wine-session.sh stop    # after them
#
# Without a session every wine run starts a wine server and its service
# processes and shuts them down again: about 2 s a run. Worse, the service
# processes inherit the standard output and error of the run that started
# them and keep them open until the server ends, so a caller reading a run's
# output through a pipe (CTest does) waits for the server as well.
#
# `start` makes the server persistent and brings the services up from here
# with their output sent to /dev/null, so later runs take about 0.1-0.4 s and
# their pipes close when they end. The persistent server never ends by itself
# (its services keep it alive): `stop` ends it. Same prefix rules as
# wine-run.sh: WINEPREFIX, else build-windows/wineprefix in this checkout.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
require_wine_prefix wine-session 1
case "${1:-}" in
  start)
    # Exit status 2: a server is running already, which is fine.
    wineserver -p </dev/null >/dev/null 2>&1
    timeout 60 wine cmd /c exit 0 </dev/null >/dev/null 2>&1
    ;;
  stop)
    timeout 60 wineserver -k </dev/null >/dev/null 2>&1
    timeout 60 wineserver -w </dev/null >/dev/null 2>&1
    exit 0
    ;;
  *)
    echo "usage: wine-session.sh start|stop" >&2
    exit 2
    ;;
esac
