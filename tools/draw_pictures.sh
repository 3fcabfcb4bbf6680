#!/usr/bin/env bash
# Draws the launcher's pictures with ImageMagick and writes them into the
# repository, where they are committed:
#   ui/load0.png .. ui/load4.png   800 x 800 RGB splash pictures
#   ui/splash-logo.png             1024 x 1024 RGB logo picture
#   ui/favicon.ico                 page icon: PNG images 32, 16, 24, 48, 64, 256 (RGBA)
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png   RGBA
#   icons/icon.ico                 PNG images 16, 24, 32, 48, 64, 256 (RGBA)
#   icons/icon.icns                PNG images 16 to 512
#   icons/window-icon-32x32.rgba   raw 32 x 32 RGBA, 4,096 bytes, opaque
# Run it again only to change a picture: tools/draw_pictures.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! convert -version 2>/dev/null | grep -q ImageMagick; then
  echo "draw_pictures: needs ImageMagick (apt-get install imagemagick)" >&2
  exit 1
fi
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -f "$FONT" ] || FONT=DejaVu-Sans-Bold
NAME=Tessaryn
SKY='#6FBCE8'       # the splash page's background
YELLOW='#FDCB2A'    # icon ground
BROWN='#4A2C0A'     # icon lettering
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# ImageMagick's security policy refuses "-draw @file", so the drawing goes
# in as one argument. PNG files carry no dates, so a new run of the same
# script gives the same bytes.
PNGOPT=(-strip -interlace none -define png:exclude-chunks=date,time)

# Frog kit: prints MVG in local units (head centre at 0,0, head 200 wide).
G='#6CC24A'; D='#2E6B1E'; B='#D4EE9A'; CH='#F4A0AE'
frog_body() {  # sitting body with belly
  cat <<M
fill '$G' stroke '$D' stroke-width 5
ellipse 0,105 72,64 0,360
fill '$B' stroke none
ellipse 0,115 46,44 0,360
M
}
frog_feet() {  # two front-facing feet under the body
  cat <<M
fill '$G' stroke '$D' stroke-width 5
ellipse -58,160 34,16 0,360
ellipse 58,160 34,16 0,360
M
}
frog_head() {  # head, eyes, cheeks, smile; the eye bumps grow out of the head
  frog_eye_bumps
  frog_face
  cat <<M
fill '$G' stroke none
ellipse 0,-22 78,38 0,360
M
  frog_eye_balls
}
frog_face() {  # head without the eyes: a hat goes between the two
  cat <<M
fill '$G' stroke '$D' stroke-width 5
ellipse 0,0 100,66 0,360
fill '$CH' stroke none
ellipse -68,16 15,9 0,360
ellipse 68,16 15,9 0,360
fill '$D'
circle -11,-10 -11,-6
circle 11,-10 11,-6
fill none stroke '$D' stroke-width 6 stroke-linecap round
path 'M -52,6 Q 0,50 52,6'
stroke-linecap butt
M
}
frog_eyes() {
  frog_eye_bumps
  frog_eye_balls
}
frog_eye_bumps() {
  cat <<M
fill '$G' stroke '$D' stroke-width 5
circle -52,-50 -52,-88
circle 52,-50 52,-88
M
}
frog_eye_balls() {  # whites, pupils and their highlights
  cat <<M
fill white stroke '$D' stroke-width 4
circle -52,-54 -52,-80
circle 52,-54 52,-80
fill '#1B1B1B' stroke none
circle -47,-52 -47,-65
circle 57,-52 57,-65
fill white
circle -43,-57 -43,-61
circle 61,-57 61,-61
M
}
limb() {  # limb x1 y1 x2 y2 [width]: outlined rounded limb
  local w=${5:-24}
  cat <<M
fill none stroke-linecap round
stroke '$D' stroke-width $((w+10))
line $1,$2 $3,$4
stroke '$G' stroke-width $w
line $1,$2 $3,$4
stroke-linecap butt
M
}
hand() {  # hand x y: round palm with three finger tips
  cat <<M
fill '$G' stroke '$D' stroke-width 4
circle $(( $1 - 14 )),$(( $2 - 12 )) $(( $1 - 14 )),$(( $2 - 20 ))
circle $1,$(( $2 - 17 )) $1,$(( $2 - 25 ))
circle $(( $1 + 14 )),$(( $2 - 12 )) $(( $1 + 14 )),$(( $2 - 20 ))
circle $1,$2 $1,$(( $2 - 17 ))
M
}
frog_sitting() {  # whole sitting frog, both hands on the belly
  frog_feet; frog_body
  limb -62 80 -40 128 22; limb 62 80 40 128 22
  hand -36 136; hand 36 136
  frog_head
}
frog_waving() {  # sitting frog, right arm raised and waving
  frog_feet; frog_body
  limb -62 80 -40 128 22; hand -36 136
  limb 64 78 130 10 22; hand 134 0
  frog_head
}
group() {  # group tx ty scale rot < body
  echo "push graphic-context"
  echo "translate $1,$2"
  echo "rotate ${4:-0}"
  echo "scale $3,$3"
  cat
  echo "pop graphic-context"
}
cloud() {  # cloud x y s
  cat <<M
fill 'rgba(255,255,255,0.85)' stroke none
ellipse $1,$2 $((60*$3/10)),$((26*$3/10)) 0,360
ellipse $(( $1 - 34*$3/10 )),$(( $2 + 6*$3/10 )) $((36*$3/10)),$((20*$3/10)) 0,360
ellipse $(( $1 + 36*$3/10 )),$(( $2 + 4*$3/10 )) $((40*$3/10)),$((22*$3/10)) 0,360
ellipse $(( $1 + 6*$3/10 )),$(( $2 - 16*$3/10 )) $((34*$3/10)),$((24*$3/10)) 0,360
M
}

SKY='#6FBCE8'
scene0() {  # waving from a flying saucer
  cloud 130 140 10; cloud 660 110 8; cloud 690 560 7
  cat <<M
fill 'rgba(255,240,150,0.45)' stroke none
polygon 330,500 470,500 560,660 240,660
fill 'rgba(225,248,255,0.55)' stroke 'rgba(255,255,255,0.9)' stroke-width 5
ellipse 400,420 150,170 180,360
M
  frog_waving | group 400 300 0.95
  cat <<M
fill '#8E9BA6' stroke '#3C4650' stroke-width 6
ellipse 400,505 120,40 0,180
fill '#C7D0D8' stroke '#3C4650' stroke-width 6
ellipse 400,440 270,62 0,360
fill '#A9B5BF' stroke none
ellipse 400,458 240,30 0,180
fill '#FFD54F' stroke '#3C4650' stroke-width 3
circle 200,448 200,462
circle 280,468 280,482
circle 360,476 360,490
circle 440,476 440,490
circle 520,468 520,482
circle 600,448 600,462
M
}
scene1() {  # riding a rocket
  cloud 140 620 9; cloud 620 150 8; cloud 200 150 6
  { limb -60 84 -40 150 22; frog_body; frog_head; } | group 330 360 0.8 -10
  {
    cat <<M
fill '#FF9800' stroke none
polygon -250,-40 -250,40 -380,0
fill '#FFEB3B'
polygon -250,-22 -250,22 -320,0
fill '#E53935' stroke '#5A1010' stroke-width 6
polygon -170,-50 -250,-120 -210,-50
polygon -170,50 -250,120 -210,50
fill '#F5F5F5' stroke '#37474F' stroke-width 6
path 'M -250,-60 L 120,-60 Q 250,-50 290,0 Q 250,50 120,60 L -250,60 Z'
fill '#E53935' stroke none
rectangle -246,-8 120,8
fill '#E53935' stroke '#5A1010' stroke-width 6
path 'M 150,-58 Q 250,-48 290,0 Q 250,48 150,58 Q 170,0 150,-58 Z'
fill '#90CAF9' stroke '#37474F' stroke-width 6
circle 60,0 60,30
M
  } | group 400 470 1 -30
  { limb 30 110 70 190 24
    cat <<M
fill '$G' stroke '$D' stroke-width 5
ellipse 86,200 34,16 30,390
M
    limb -62 80 -100 150 22; hand -100 160
    limb 64 78 130 10 22; hand 134 0
  } | group 330 360 0.8 -10
}
scene2() {  # leaping through the air in an aviator's cap and scarf
  cloud 150 610 10; cloud 640 600 8; cloud 600 130 7
  cat <<M
fill none stroke 'rgba(255,255,255,0.8)' stroke-width 8 stroke-linecap round
line 60,330 170,330
line 40,380 150,380
line 80,430 170,430
M
  {
    limb -40 130 -170 200 30; limb -170 200 -260 190 26
    limb 40 130 -120 250 30; limb -120 250 -220 270 26
    cat <<M
fill '$G' stroke '$D' stroke-width 5
ellipse -270,188 30,14 0,360
ellipse -232,272 30,14 0,360
M
    frog_body
    limb 60 80 150 20 22; hand 156 8
    limb -60 80 10 10 22
    cat <<M
fill '#D32F2F' stroke '#7A1414' stroke-width 4
path 'M -60,50 Q -160,30 -250,70 Q -200,90 -260,120 Q -150,110 -60,80 Z'
ellipse 0,62 78,18 0,360
M
    frog_face
    cat <<M
fill '#8D5A34' stroke '#4A2C14' stroke-width 5
path 'M -92,-26 Q -95,-100 0,-104 Q 95,-100 92,-26 Q 0,-50 -92,-26 Z'
ellipse -96,-2 18,34 0,360
ellipse 96,-2 18,34 0,360
M
    frog_eyes
    cat <<M
fill '#FFB300' stroke '#4A2C14' stroke-width 5
circle -18,-112 -18,-98
circle 18,-112 18,-98
fill none stroke '#4A2C14' stroke-width 6
line -4,-112 4,-112
line -32,-112 -80,-96
line 32,-112 80,-96
M
  } | group 440 330 1.05 -15
}
scene3() {  # in the rear basket of a child's bicycle
  cloud 140 120 8; cloud 640 150 9
  cat <<M
fill none stroke '#37474F' stroke-width 14
circle 240,560 240,660
circle 570,560 570,660
stroke '#B0BEC5' stroke-width 3
line 240,460 240,660
line 140,560 340,560
line 170,490 310,630
line 170,630 310,490
line 570,460 570,660
line 470,560 670,560
line 500,490 640,630
line 500,630 640,490
fill '#90A4AE' stroke '#37474F' stroke-width 4
circle 240,560 240,576
circle 570,560 570,576
fill none stroke '#EC407A' stroke-width 16 stroke-linecap round
line 240,560 380,560
line 380,560 330,430
line 330,430 520,430
line 380,560 520,430
line 520,430 570,560
line 240,560 330,430
line 520,430 505,370
stroke '#37474F' stroke-width 12
line 480,370 545,360
fill '#37474F' stroke none
ellipse 330,420 40,12 0,360
circle 380,560 380,580
M
  { limb -60 84 -110 40 22; limb 60 84 110 40 22; frog_body; frog_head; } | group 235 300 0.8
  cat <<M
fill '#C58B4B' stroke '#6B4220' stroke-width 6
polygon 140,370 330,370 315,470 155,470
fill none stroke '#8D5A2B' stroke-width 4
line 147,395 323,395
line 150,420 320,420
line 152,445 318,445
line 180,370 185,470
line 220,370 222,470
line 260,370 258,470
line 300,370 294,470
fill '#A86F36' stroke '#6B4220' stroke-width 6
rectangle 130,360 340,378
M
  hand 160 376; hand 310 376
}
scene4() {  # with a helmet, riding a running dog
  cloud 140 120 8; cloud 650 130 7
  cat <<M
fill 'rgba(255,255,255,0.7)' stroke none
circle 90,600 90,625
circle 130,615 130,635
circle 60,625 60,642
fill none stroke 'rgba(255,255,255,0.8)' stroke-width 8 stroke-linecap round
line 40,420 130,420
line 30,470 120,470
M
  cat <<M
fill none stroke-linecap round stroke '#7A4A22' stroke-width 34
line 300,500 210,590
line 300,500 260,610
line 500,500 590,580
line 500,500 560,610
stroke '#C68642' stroke-width 24
line 300,500 210,590
line 300,500 260,610
line 500,500 590,580
line 500,500 560,610
fill '#7A4A22' stroke none
ellipse 205,598 20,11 0,360
ellipse 258,618 20,11 0,360
ellipse 598,584 20,11 0,360
ellipse 566,618 20,11 0,360
fill none stroke '#7A4A22' stroke-width 26
path 'M 240,450 Q 170,400 150,330'
stroke '#C68642' stroke-width 16
path 'M 240,450 Q 170,400 150,330'
fill '#C68642' stroke '#7A4A22' stroke-width 6
ellipse 400,470 180,70 0,360
fill '#F1D3A8' stroke none
ellipse 420,505 120,28 0,360
fill '#C68642' stroke '#7A4A22' stroke-width 6
circle 600,390 600,460
ellipse 665,420 50,34 0,360
fill '#5D3A1A' stroke '#3E2410' stroke-width 4
path 'M 560,340 Q 520,360 535,440 Q 565,420 580,350 Z'
fill '#1B1B1B' stroke none
ellipse 712,408 14,11 0,360
circle 615,375 615,386
fill white
circle 618,372 618,375
fill '#F06292' stroke '#7A1F3D' stroke-width 3
ellipse 670,462 14,22 0,360
fill none stroke '#1565C0' stroke-width 14
path 'M 548,352 Q 536,410 566,458'
fill '#FFD54F' stroke '#8D6E00' stroke-width 3
circle 566,470 566,482
M
  { limb -60 84 -40 150 22; limb 60 84 40 150 22; frog_body; frog_face
    cat <<M
fill '#E53935' stroke '#7A1414' stroke-width 6
path 'M -104,-20 Q -104,-125 0,-125 Q 104,-125 104,-20 Z'
fill '#FFFFFF' stroke none
path 'M -14,-122 L 14,-122 L 14,-24 L -14,-24 Z'
fill none stroke '#7A1414' stroke-width 5
line -100,-20 -74,34
line 100,-20 74,34
M
    frog_eyes
  } | group 380 270 0.75 -6
}
logo_scene() {  # 1024 x 1024: lounging on the roof of a camper van
  cloud 170 150 11; cloud 820 120 9; cloud 880 420 7
  cat <<M
fill '#F6C744' stroke none
circle 880,230 880,290
fill 'rgba(22,50,74,0.18)' stroke none
ellipse 515,800 400,22 0,360
fill '#F4EBD0' stroke '#37474F' stroke-width 8
roundrectangle 170,420 860,720 60,60
fill '#26A69A' stroke '#37474F' stroke-width 8
path 'M 170,590 L 860,590 L 860,660 Q 860,720 800,720 L 230,720 Q 170,720 170,660 Z'
fill '#B3E5FC' stroke '#37474F' stroke-width 7
roundrectangle 215,455 365,555 16,16
roundrectangle 395,455 545,555 16,16
roundrectangle 575,455 705,555 16,16
path 'M 735,455 L 800,455 Q 840,460 845,520 L 845,555 L 735,555 Z'
fill none stroke '#37474F' stroke-width 6
line 720,470 720,710
fill '#FFF59D' stroke '#37474F' stroke-width 5
circle 842,620 842,640
fill '#B0BEC5' stroke '#37474F' stroke-width 6
roundrectangle 150,700 880,730 12,12
fill '#37474F' stroke '#212121' stroke-width 6
circle 320,735 320,805
circle 720,735 720,805
fill '#CFD8DC' stroke none
circle 320,735 320,763
circle 720,735 720,763
fill '#90A4AE' stroke '#37474F' stroke-width 6
rectangle 230,395 800,420
line 280,395 280,420
line 750,395 750,420
M
  # Lounging: leaning back on one elbow, legs stretched along the roof.
  { limb 30 120 170 150 26; limb 170 150 260 130 24
    limb 10 140 150 175 26; limb 150 175 250 168 24
    cat <<M
fill '$G' stroke '$D' stroke-width 5
ellipse 268,124 34,15 -20,340
ellipse 258,166 34,15 0,360
M
    limb -50 90 -120 150 22; hand -122 160
    frog_body
    limb 60 70 112 -40 22; hand 104 -52
    frog_head
    cat <<M
fill '#212121' stroke '#212121' stroke-width 4
roundrectangle -90,-72 -14,-36 12,12
roundrectangle 14,-72 90,-36 12,12
line -14,-56 14,-56
fill '#FFB74D' stroke '#8D4E00' stroke-width 4
rectangle 0,-16 0,-16
M
  } | group 420 240 1.0 -12
}
icon_art() {  # 1024 x 1024, transparent: on a small cart at a grey laptop
  { frog_body; frog_head; } | group 512 330 1.9
  cat <<M
fill '#A0522D' stroke '#4E2A12' stroke-width 14
polygon 190,560 834,560 790,770 234,770
fill none stroke '#7A3E1E' stroke-width 10
line 212,630 812,630
line 222,700 802,700
fill '#3E2723' stroke '#1B100C' stroke-width 10
circle 330,800 330,885
circle 694,800 694,885
fill '#BDBDBD' stroke none
circle 330,800 330,830
circle 694,800 694,830
fill '#9EA7AD' stroke '#37474F' stroke-width 14
roundrectangle 322,400 702,620 24,24
fill '#CFD8DC' stroke '#37474F' stroke-width 12
polygon 272,620 752,620 722,660 302,660
fill '#ECEFF1' stroke none
circle 512,510 512,540
M
  { hand -84 8; hand 84 8; } | group 512 400 1.9
}

# ---- pixel lettering for icons too small for a font --------------------------
# Each glyph is rows of '#' (ink) and '.'; all capitals, as small fonts are.
declare -A GLYPH3=(
  [T]="###/.#./.#./.#./.#."   [E]="###/#../##./#../###"   [S]=".##/#../.#./..#/##."
  [A]=".#./#.#/###/#.#/#.#"   [R]="##./#.#/##./#.#/#.#"   [Y]="#.#/#.#/.#./.#./.#."
  [N]="##./#.#/#.#/#.#/#.#"
)
declare -A GLYPH5=(
  [T]="#####/..#../..#../..#../..#../..#../..#.."
  [E]="#####/#..../#..../####./#..../#..../#####"
  [S]=".####/#..../#..../.###./....#/....#/####."
  [A]=".###./#...#/#...#/#####/#...#/#...#/#...#"
  [R]="####./#...#/#...#/####./#.#../#..#./#...#"
  [Y]="#...#/#...#/.#.#./..#../..#../..#../..#.."
  [N]="#...#/##..#/#.#.#/#..##/#...#/#...#/#...#"
)
pixel_text() {  # pixel_text 3|5 X0 Y0 COLOUR TEXT: MVG points, one per lit pixel
  local kind=$1 x=$2 y0=$3 colour=$4 text=$5 ch rows row r c
  echo "fill '$colour' stroke none"
  for ((i = 0; i < ${#text}; i++)); do
    ch=${text:i:1}
    if [ "$kind" = 3 ]; then rows=${GLYPH3[$ch]}; else rows=${GLYPH5[$ch]}; fi
    IFS=/ read -ra row <<<"$rows"
    for ((r = 0; r < ${#row[@]}; r++)); do
      for ((c = 0; c < ${#row[r]}; c++)); do
        [ "${row[r]:c:1}" = "#" ] && echo "point $((x + c)),$((y0 + r))"
      done
    done
    x=$((x + kind + 1))
  done
}

# ---- splash pictures -----------------------------------------------------------
for i in 0 1 2 3 4; do
  convert -size 800x800 xc:"$SKY" -draw "$(scene$i)" \
    -font "$FONT" -pointsize 86 -fill white -stroke '#16324A' -strokewidth 4 \
    -gravity south -annotate +0+36 "$NAME" -stroke none -annotate +0+36 "$NAME" \
    -alpha off "${PNGOPT[@]}" "PNG24:$root/ui/load$i.png"
done
convert -size 1024x1024 xc:"$SKY" -draw "$(logo_scene)" \
  -font "$FONT" -pointsize 104 -fill white -stroke '#16324A' -strokewidth 5 \
  -gravity south -annotate +0+50 "$NAME" -stroke none -annotate +0+50 "$NAME" \
  -alpha off "${PNGOPT[@]}" "PNG24:$root/ui/splash-logo.png"

# ---- icons -----------------------------------------------------------------------
convert -size 1024x1024 xc:none -draw "$(icon_art)" "$tmp/art.png"
icon() {  # icon SIZE OUT: the icon drawn for its own size, name as far as it fits
  local s=$1 out=$2 art text=()
  if [ "$s" -ge 64 ]; then
    art=$(( s * 78 / 100 ))
    text=(-font "$FONT" -pointsize $(( s * 18 / 100 )) -fill "$BROWN" -gravity south
          -annotate +0+$(( s * 3 / 100 )) "$NAME")
  elif [ "$s" -ge 48 ]; then
    art=$(( s - 10 ))
    text=(-draw "$(pixel_text 5 $(( (s - 47) / 2 )) $(( s - 8 )) "$BROWN" TESSARYN)")
  elif [ "$s" -ge 32 ]; then
    art=$(( s - 7 ))
    text=(-draw "$(pixel_text 3 $(( (s - 31) / 2 )) $(( s - 6 )) "$BROWN" TESSARYN)")
  else
    art=$s   # 16 and 24: no room for a legible name
  fi
  convert -size "${s}x${s}" xc:"$YELLOW" \( "$tmp/art.png" -resize "${art}x${art}" \) \
    -gravity north -geometry +0+0 -composite -gravity northwest "${text[@]}" \
    "${PNGOPT[@]}" "PNG32:$out"
}
for s in 16 24 32 48 64 128 256 512; do icon "$s" "$tmp/icon$s.png"; done

le16() { printf "\\$(printf %03o $(( $1 & 255 )))\\$(printf %03o $(( ($1 >> 8) & 255 )))"; }
le32() { le16 $(( $1 & 65535 )); le16 $(( ($1 >> 16) & 65535 )); }
be32() { printf "\\$(printf %03o $(( ($1 >> 24) & 255 )))\\$(printf %03o $(( ($1 >> 16) & 255 )))\\$(printf %03o $(( ($1 >> 8) & 255 )))\\$(printf %03o $(( $1 & 255 )))"; }

write_ico() {  # write_ico OUT SIZE...: an icon file of PNG images in the given order
  local out=$1; shift
  local offset=$(( 6 + 16 * $# )) s len
  {
    le16 0; le16 1; le16 $#
    for s in "$@"; do
      len=$(stat -c %s "$tmp/icon$s.png")
      printf "\\$(printf %03o $(( s & 255 )))\\$(printf %03o $(( s & 255 )))\\000\\000"  # 256 is written as 0
      le16 1; le16 32; le32 "$len"; le32 "$offset"
      offset=$(( offset + len ))
    done
    for s in "$@"; do cat "$tmp/icon$s.png"; done
  } >"$out"
}
write_ico "$root/ui/favicon.ico" 32 16 24 48 64 256
mkdir -p "$root/icons"
write_ico "$root/icons/icon.ico" 16 24 32 48 64 256

write_icns() {  # write_icns OUT TYPE:SIZE...: Apple icon file with PNG entries
  local out=$1; shift
  local total=8 e
  for e in "$@"; do total=$(( total + 8 + $(stat -c %s "$tmp/icon${e#*:}.png") )); done
  {
    printf icns; be32 "$total"
    for e in "$@"; do
      printf %s "${e%%:*}"; be32 $(( 8 + $(stat -c %s "$tmp/icon${e#*:}.png") ))
      cat "$tmp/icon${e#*:}.png"
    done
  } >"$out"
}
write_icns "$root/icons/icon.icns" icp4:16 icp5:32 icp6:64 ic07:128 ic08:256 ic09:512

cp "$tmp/icon32.png" "$root/icons/32x32.png"
cp "$tmp/icon128.png" "$root/icons/128x128.png"
cp "$tmp/icon256.png" "$root/icons/128x128@2x.png"
# The default window icon: raw rows of RGBA, top row first, alpha all 255.
convert "$tmp/icon32.png" -alpha off -alpha opaque -depth 8 "rgba:$root/icons/window-icon-32x32.rgba"

identify "$root"/ui/load?.png "$root/ui/splash-logo.png" "$root/ui/favicon.ico" \
  "$root"/icons/*.png "$root/icons/icon.ico"
ls -l "$root/icons/icon.icns" "$root/icons/window-icon-32x32.rgba"
