#!/usr/bin/env bash
# Takes the reference screens of every recording from tmux: the bytes are
# written with cat into a tmux pane of the recording's size (output
# processing and echo off, so the pane sees them unchanged), then the
# visible screen and the cursor are read with capture-pane and display.
# A recording with checkpoints gets one screen for the bytes up to each
# checkpoint and one for all its bytes; one with resizes ("resizes 60x20
# 100x30" in NAME.size) gets one more screen after each resize of the pane.
#
#   tools/conformance/reference.sh [NAME...]    # default: every recording
#
# Writes tests/conformance/recordings/NAME.ref, one block per screen:
#   "size COLS ROWS cursor X Y bytes N history H" (after the first N bytes)
#   then ROWS lines of capture-pane -p -e made plain by plain_capture.py
#   (line-drawing characters as Unicode, trailing blanks trimmed), then the
#   newest H rows of scrollback (at most 40), oldest first.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# How many rows of scrollback, the newest, each screen keeps for comparison.
HISTORY=40
dir=$root/tests/conformance/recordings
socket=vostra-conformance-$$
conf=$(mktemp)
part=$(mktemp)
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -f "$conf" "$part"' EXIT
printf 'set -g status off\nset -g history-limit 5000\nset -g scroll-on-clear off\n' >"$conf"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for bin in "$dir"/*.bin; do names+=("$(basename "$bin" .bin)"); done
fi

# screen FILE COLS ROWS BYTES [RESIZES]: one block of the reference, then
# one more for each "COLSxROWS" the pane is resized to afterwards.
screen() {
  local file=$1 cols=$2 rows=$3 bytes=$4 resizes=${5:-} done_file
  done_file=$(mktemp -u)
  tmux -u -L "$socket" -f "$conf" new-session -d -s ref -x "$cols" -y "$rows" \
    "stty raw -echo -opost; cat '$file'; touch '$done_file'; exec sleep 3600"
  for _ in $(seq 1 100); do [ -e "$done_file" ] && break; sleep 0.1; done
  [ -e "$done_file" ] || { echo "cat did not finish" >&2; exit 1; }
  rm -f "$done_file"
  # Wait until tmux has read everything: two equal captures in a row.
  local previous="" current
  for _ in $(seq 1 50); do
    sleep 0.2
    current=$(tmux -u -L "$socket" capture-pane -p -e -t ref; tmux -L "$socket" display -p -t ref '#{cursor_x} #{cursor_y}')
    [ "$current" = "$previous" ] && break
    previous=$current
  done
  block "$cols" "$rows" "$bytes"
  local resize
  for resize in $resizes; do
    tmux -L "$socket" resize-window -t ref -x "${resize%x*}" -y "${resize#*x}"
    sleep 0.3
    block "${resize%x*}" "${resize#*x}" "$bytes"
  done
  tmux -L "$socket" kill-session -t ref
}

# block COLS ROWS BYTES: the pane's screen, cursor and scrollback now.
block() {
  local cols=$1 rows=$2 bytes=$3 size cursor history
  size=$(tmux -L "$socket" display -p -t ref '#{pane_width} #{pane_height}')
  [ "$size" = "$cols $rows" ] || { echo "pane is $size, not $cols $rows" >&2; exit 1; }
  cursor=$(tmux -L "$socket" display -p -t ref '#{cursor_x} #{cursor_y}')
  history=$(tmux -L "$socket" display -p -t ref '#{history_size}')
  [ "$history" -gt "$HISTORY" ] && history=$HISTORY
  echo "size $cols $rows cursor $cursor bytes $bytes history $history"
  tmux -u -L "$socket" capture-pane -p -e -t ref | python3 "$root/tools/conformance/plain_capture.py"
  if [ "$history" -gt 0 ]; then
    tmux -u -L "$socket" capture-pane -p -e -t ref -S "-$history" -E -1 | python3 "$root/tools/conformance/plain_capture.py"
  fi
}

for name in "${names[@]}"; do
  bin=$dir/$name.bin
  checkpoints="" resizes=""
  while read -r key values; do
    case $key in
      checkpoints) checkpoints=$values ;;
      resizes) resizes=$values ;;
      *) cols=$key rows=$values ;;
    esac
  done <"$dir/$name.size"
  total=$(stat -c %s "$bin")
  {
    for bytes in ${checkpoints:-}; do
      head -c "$bytes" "$bin" >"$part"
      screen "$part" "$cols" "$rows" "$bytes"
    done
    screen "$bin" "$cols" "$rows" "$total" "$resizes"
  } >"$dir/$name.ref"
  echo "$name: $(grep -c '^size ' "$dir/$name.ref") screens"
done
