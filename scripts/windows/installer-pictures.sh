#!/usr/bin/env bash
# Remakes the installer's pictures, in the window's colours, from the program's icon (ImageMagick 6):
#   scripts/windows/installer-pictures.sh
# -> packaging/windows/welcome.bmp (164x314, the welcome and finish pages) and header.bmp (150x57, the
#    other pages' header). They are committed: the release build only reads them.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=packaging/windows
logo=assets/icons/hicolor/128x128/apps/com.halvorne.PlumtideDownloader.png
font=/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf
regular=/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf
# The window's background, with its accent falling from the top.
convert -size 164x314 gradient:'#1f538d-#242424' \
    \( "$logo" -resize 96x96 \) -gravity north -geometry +0+44 -composite \
    -font "$font" -pointsize 17 -fill '#dce4ee' -annotate +0+160 'Plumtide+' \
    -font "$font" -pointsize 13 -annotate +0+182 'Downloader' \
    -font "$regular" -pointsize 11 -fill '#9aa0a6' -gravity south -annotate +0+18 'Halvorne' \
    -alpha off -type TrueColor BMP3:"$out/welcome.bmp"
convert -size 150x57 xc:'#242424' \
    \( -size 6x57 xc:'#1f538d' \) -gravity west -composite \
    \( "$logo" -resize 44x44 \) -gravity east -geometry +8+0 -composite \
    -font "$font" -pointsize 13 -fill '#dce4ee' -gravity west -annotate +16-6 'Plumtide+' \
    -font "$regular" -pointsize 10 -fill '#9aa0a6' -annotate +16+10 'Downloader' \
    -alpha off -type TrueColor BMP3:"$out/header.bmp"
echo "$out/welcome.bmp $out/header.bmp"
