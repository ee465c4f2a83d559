#!/bin/sh
# Makes the README's pictures of colormaps and display classes with the built vyrimg:
#   docs/make_pictures.sh [build/cli/vyrimg]
set -eu
vyrimg=${1:-build/cli/vyrimg}
here=$(cd "$(dirname "$0")" && pwd)
sample=$here/../data/samples/colour.png
"$vyrimg" colormap COLORMIX_CGA --swatch "$here/colormap/cga.png"
"$vyrimg" colormap DEFAULT --swatch "$here/colormap/default.png"
for class in mono grey static palette,colors=16 truecolor; do
  "$vyrimg" display-prepare "$sample" "$here/display/${class%%,*}.png" --display "virtual:$class"
done
