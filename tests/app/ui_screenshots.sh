#!/bin/sh
# Starts the real program under Xvfb inside a private keyring, takes a screenshot of the first
# screen, presses the demo button with the keyboard (from the first card past GMX) and takes one of the chat list. The PNGs stay
# in OUT as build artefacts; the checks are that the window is the dark theme's background and
# that the demo button changed the screen.
#   ui_screenshots.sh PROGRAM OUT WITH_KEYRING
set -eu
program=$1 out=$2 with_keyring=$3
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export BRIVOLAN_HOME="$home" BRIVOLAN_PUSH_HOST=127.0.0.1:1 BRIVOLAN_UPDATE_URL=https://127.0.0.1:1 LANG=en_US.UTF-8 OUT="$out" PROGRAM="$program"
xvfb-run -a -s "-screen 0 1280x900x24" "$with_keyring" sh -eu -c '
  "$PROGRAM" >"$OUT/program.log" 2>&1 &
  pid=$!
  window=$(timeout 20 xdotool search --sync --name "^Brivolan$" | head -n 1)
  sleep 2
  import -window root -crop 1100x720+0+0 "$OUT/first-screen.png"
  xdotool windowfocus --sync "$window" key Tab key Tab key space
  sleep 2
  import -window root -crop 1100x720+0+0 "$OUT/demo-chat-list.png"
  xdotool search --name "demo.brivolan@gmail.com" >/dev/null || { echo "the title does not name the demo account"; kill $pid; exit 1; }
  kill $pid
'
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info:; }
for shot in first-screen demo-chat-list; do
    corner=$(pixel "$out/$shot.png" 5 5)
    [ "$corner" = "0A0B0D" ] || { echo "$shot: background is #$corner, not #0A0B0D"; exit 1; }
done
if [ "$(compare -metric AE "$out/first-screen.png" "$out/demo-chat-list.png" null: 2>&1 || true)" = "0" ]; then
    echo "the demo button did not change the screen"
    exit 1
fi
echo "screenshots in $out"
