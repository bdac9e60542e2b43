#!/usr/bin/env bash
# Makes the twenty voice clips in assets/clips/ with espeak-ng and sox: RIFF WAVE, unsigned 8-bit
# PCM, mono, 11,025 Hz. The index prefix of each file name is the clip's index in the program.
# Deterministic (no dither, fixed noise seed), so running it again gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
out=assets/clips
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# index|file name|spoken line
clips=(
  "00|lets-rock|Let's rock!"
  "01|ready|Ready!"
  "02|who-want-some|Who wants some?"
  "03|hail-to-the-king|Hail to the king, baby!"
  "04|born-to-be-wild|Born to be wild!"
  "05|shake-it-baby|Shake it, baby!"
  "06|piece-of-cake|Piece of cake."
  "07|come-on|Come on!"
  "08|cool|Cool."
  "09|die-son-of-bitch|Die, you son of a bitch!"
  "10|duke-nukem|Duke Nukem. I am the best!"
  "11|face-ass|What's the difference? Your face, your ass."
  "12|flush|"
  "13|grito|Aaaaargh!"
  "14|see-you-in-hell|See you in hell!"
  "15|time-to-kick-ass|It's time to kick ass!"
  "16|waiting-for|What are you waiting for?"
  "17|what-a-mess|What a mess!"
  "18|birth-control|You're an inspiration for birth control."
  "19|where-are-you|Where are you?"
)

# -D: no dither, so the output does not change from run to run.
to_clip() { sox -D "$1" -r 11025 -c 1 -b 8 -e unsigned-integer "$2" norm -1; }

for entry in "${clips[@]}"; do
  IFS='|' read -r index name line <<<"$entry"
  raw="$tmp/$index.wav"
  if [ -n "$line" ]; then
    espeak-ng -v en-us -s 150 -p 30 -w "$raw" "$line"
  else
    # The flush is a noise sweep, not a voice: brown noise through a falling band-pass.
    sox -R -D -n -r 22050 -c 1 -b 16 "$raw" synth 2.5 brownnoise fade q 0.1 2.5 1.6 \
      sinc 200-3000 reverb 40 gain -3
  fi
  to_clip "$raw" "$out/$index-$name.wav"
done
echo "Made ${#clips[@]} clips in $out"
