#!/usr/bin/env bash
# Pages with barcodes as scanners and phones deliver them: symbols written by zint, pasted on
# a page or a photograph, degraded by ImageMagick one way at a time. Writes DIR/*.png and
# DIR/cases.txt, a line per file: FILE TYPE TEXT (texts hold no blanks).
#   barcode_pages.sh DIR [PHOTO]
# The page with several symbols is DIR/several.png, its symbols in DIR/several.txt:
# TYPE TEXT X Y WIDTH HEIGHT (the box of its bars on the page).
set -euo pipefail
dir=$1
photo=${2:-/usr/share/wallpapers/Path/contents/images/2560x1600.jpg}
mkdir -p "$dir"
cd "$dir"
: > cases.txt

symbol() { # type text scale out: bars only, a quiet zone of 10 modules, no text line
  local b
  case $1 in code39) b=8 ;; code128) b=20 ;; esac
  zint -b "$b" --data="$2" --scale="$3" --notext --whitesp=10 --vwhitesp=6 -o "$4" >/dev/null
}

page() { # symbol out: the symbol in the middle of a white page of 560x560
  convert -size 560x560 xc:white "$1" -gravity center -composite -type TrueColor "$2"
}

degrade() { # way in out
  local way=$1 in=$2 out=$3 m=$4
  case $way in
    clean) cp "$in" "$out" ;;
    light) # light falling off across the symbol and down the page
      convert "$in" \( -size 560x560 gradient:white-gray35 -rotate 90 \) \
        -compose multiply -composite \( -size 560x560 gradient:white-gray70 \) \
        -compose multiply -composite "$out" ;;
    blur) convert "$in" -blur 0x$([ "$m" = 2 ] && echo 0.9 || echo 1.4) "$out" ;;
    jpeg) convert "$in" -quality 12 "$out.jpg" && convert "$out.jpg" "$out" && rm "$out.jpg" ;;
    # Ink spread and thinning: edges moved by about a third of a module each side.
    spread) convert "$in" -blur 0x$([ "$m" = 2 ] && echo 0.7 || echo 1) -threshold 66% \
      -type TrueColor "$out" ;;
    thin) convert "$in" -blur 0x$([ "$m" = 2 ] && echo 0.7 || echo 1) -threshold 34% \
      -type TrueColor "$out" ;;
    skew) convert "$in" -background white -rotate 4 -gravity center -extent 560x560 "$out" ;;
    skewback) convert "$in" -background white -rotate -5 -gravity center -extent 560x560 "$out" ;;
    vertical) convert "$in" -rotate 90 "$out" ;;
    upside) convert "$in" -rotate 180 "$out" ;;
    photo) # the symbol's white label on a busy photograph, a little turned
      convert "$photo" -resize 800x500^ -gravity center -extent 800x500 \
        \( "$in" -trim -bordercolor white -border 20 -background white -rotate 2 \) \
        -gravity center -geometry +60+30 -composite -quality 90 "$out.jpg" &&
        convert "$out.jpg" "$out" && rm "$out.jpg" ;;
  esac
}

ways="clean light blur jpeg spread thin skew skewback vertical upside photo"
for m in 2 3; do
  scale=$([ "$m" = 2 ] && echo 1 || echo 1.5)
  for type in code39 code128; do
    text=$([ "$type" = code39 ] && echo "VYR-2024" || echo "Page-17x")
    symbol "$type" "$text" "$scale" "sym_${type}_$m.png"
    page "sym_${type}_$m.png" "page_${type}_$m.png"
    for way in $ways; do
      f="${way}_${type}_m$m.png"
      degrade "$way" "page_${type}_$m.png" "$f" "$m"
      echo "$f $type $text" >> cases.txt
    done
  done
done

# Several symbols of both types on one page, in the four orientations and one skewed (one of
# them changes code set, B to C); their
# boxes are where the bars land (the trimmed symbol, placed by its top-left corner).
: > several.txt
args=()
place() { # type text rotation x y
  local s="sev_$1_$2.png" r="sev_$1_$2_r.png"
  symbol "$1" "$2" 1 "$s"
  convert "$s" -background white -rotate "$3" -fuzz 40% -trim +repage "$r"
  local wh w h
  wh=$(convert "$r" -format '%w %h' info:)
  w=${wh% *}
  h=${wh#* }
  args+=("$r" -geometry "+$4+$5" -composite)
  echo "$1 $2 $4 $5 $w $h" >> several.txt
}
place code128 North-1 0 40 40
place code39 EAST-22 90 620 30
place code128 South-3 180 60 520
place code39 WEST-44 270 420 300
place code39 TILT-5 3 40 300
place code128 ABC123456 0 560 620
convert -size 1000x760 xc:white "${args[@]}" -type TrueColor several.png
