#!/usr/bin/env bash
# An adapter unplugged during polling and plugged in again 2 s later, reached
# by its symbolic link as /dev/serial/by-id reaches a USB adapter, with a
# --log record and nobody at the keyboard: the error box at once, RX=Offline,
# the values greyed, the box gone by itself at the replug and values live
# again, with the log's offline and back rows at the times of the unplug and
# the replug. Then a second unplug with the box dismissed by Escape (which
# does not end the program): NO ADAPTER on Enter with nothing sent, and back
# again. The terminal is restored at the end.
# Usage: unplug.sh PMBUSMON [ADAPTER_SIM]
source "$(dirname "$0")/lib.bash"
LINK="$WORK/adapter"
now() { date -u +%s.%N; }
# The SGR colours of the cells of Vout Command's value: dark grey (90) while stale.
vout_colours() { t capture-pane -p -e -t e2e | sed -n 3p | grep -oE $'\e\\[[0-9;]*m *12\\.000' | head -1; }
vout_is_grey() { vout_colours | grep -qE $'\e\\[(90;47|90)m'; }

start_terminal 108 41
start_sim --link "$LINK"
run_pmbusmon --log "$WORK/run.csv" "$LINK"
wait_until "the screen" screen_has "Vout Command"
wait_until "two cycles" polled_cycles_reach 2

unplugged=$(now)
kill -USR1 "$SIM_PID"  # unplugged
wait_until "the error box" screen_has "TORV ERROR"
screen_has "(error code" || fail "no error code in the box"
wait_until "RX=Offline" screen_has "RX=Offline"
wait_until "the values greyed" vout_is_grey
sleep 2
replugged=$(now)
kill -USR1 "$SIM_PID"  # plugged in again, no key pressed: a new pseudo-terminal behind the link
cycles=$(sim_count SAAD5SAB)
wait_until "polling again" polled_cycles_reach $((cycles + 2))
screen_has "TORV ERROR" && fail "the box stayed after the replug"
screen_has "RX=Offline" && fail "still offline: $(row 37)"
value_is "Vout Command" 12.000 || fail "Vout Command after the replug: $(value_of "Vout Command")"
vout_is_grey && fail "Vout Command still grey after it was read again: $(vout_colours | cat -v)"
[[ "$(sim_count X5A)" == 2 ]] || fail "the adapter was greeted $(sim_count X5A) times, not twice"

# The second unplug: Escape dismisses the box and the program goes on.
kill -USR1 "$SIM_PID"
wait_until "the error box again" screen_has "TORV ERROR"
t send-keys -t e2e Escape
wait_until "the box dismissed" bash -c "! tmux -L '$SOCKET' capture-pane -p -t e2e | grep -q 'TORV ERROR'"
sleep 0.5
shell_is_back && fail "Escape at the box ended the program"
sent_offline=$(sim_received | wc -c)

# A write while offline: NO ADAPTER, and nothing reaches the device.
click_register "Vout Command"
wait_until "the selection" edit_name_is "Vout Command"
t send-keys -t e2e -l "5"
t send-keys -t e2e Enter
wait_until "NO ADAPTER" edit_text_is "NO ADAPTER█          "
sleep 1
screen_has "TORV ERROR" && fail "the error box came back"
[[ "$(sim_received | wc -c)" == "$sent_offline" ]] || fail "something was sent while offline"

kill -USR1 "$SIM_PID"
cycles=$(sim_count SAAD5SAB)
wait_until "polling again" polled_cycles_reach $((cycles + 2))
sim_has_received "SAA210014P" && fail "the write made offline reached the device"

t send-keys -t e2e Escape
expect_status 0
expect_terminal_restored
python3 - "$WORK/run.csv" "$unplugged" "$replugged" <<'PY' || fail "the log's offline and back times"
import csv, datetime, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
events = [(row[0], row[-1]) for row in rows[1:] if row[-1]]
def when(prefix, nth=0):
    stamps = [t for t, e in events if e.startswith(prefix)]
    assert len(stamps) > nth, (prefix, events)
    return datetime.datetime.strptime(stamps[nth], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp()
offline, back = when("adapter offline"), when("adapter back")
assert abs(offline - float(sys.argv[2])) < 1.0, ("offline row", offline - float(sys.argv[2]))
assert abs(back - float(sys.argv[3])) < 1.0, ("back row", back - float(sys.argv[3]))
assert len([e for t, e in events if e.startswith("adapter offline")]) == 2, events
PY
echo "unplug e2e: ok"
