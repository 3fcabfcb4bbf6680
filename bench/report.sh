# Writes RESULTS.md to standard output from the raw figures of one bench/run.
# Sourced by bench/run (--inside report), which sets raw, quick, only and the
# repeat counts.

# Whether the raw figures hold runs of figure N.
has() { awk -v f="fig=$1" '$1 == f { found = 1; exit } END { exit !found }' "$raw"; }

# Values of KEY in the runs of FIG and VARIANT that did not fail, one a line.
vals() {
  awk -v f="fig=$1" -v v="variant=$2" -v k="$3" '
    $1 == f && $2 == v && !/ failed=1/ {
      for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == k && kv[2] + 0 >= 0) print kv[2] }
    }' "$raw"
}
# "median min max n" of the numbers on standard input.
summary() {
  sort -g | awk '{ a[NR] = $1 } END {
    if (NR == 0) { print "nan nan nan 0"; exit }
    m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    print m, a[1], a[NR], NR }'
}
med() { vals "$@" | summary | cut -d' ' -f1; }
count() { vals "$@" | summary | cut -d' ' -f4; }
failures() { awk -v f="fig=$1" -v v="variant=$2" '$1 == f && $2 == v && / failed=1/' "$raw" | wc -l; }
# "median (min-max)" of KEY divided by DIV, with DEC decimals.
cell() {
  local div=${4:-1} dec=${5:-0}
  vals "$1" "$2" "$3" | summary | awk -v d="$div" -v p="$dec" '{
    if ($4 == 0) { print "-"; exit }
    printf "%.*f (%.*f-%.*f)", p, $1 / d, p, $2 / d, p, $3 / d }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan" || b + 0 == 0) print "-"; else printf "%.2fx", a / b }'; }
# "met" when A <= LIMIT * B (or A <= LIMIT when B is empty).
verdict() {
  awk -v a="$1" -v l="$2" -v b="${3:-1}" 'BEGIN {
    if (a == "nan" || b == "nan") print "not measured"; else if (a <= l * b) print "**met**"; else print "**missed**" }'
}
runs_of() { local n f; n=$(count "$@"); f=$(failures "$1" "$2"); [ "$f" = 0 ] && echo "$n" || echo "$n (+$f failed)"; }

runs_text() {
  local f="$(dirname "$raw")/runs.txt"
  [ -f "$f" ] || { echo "$mode_text, figures $only"; return; }
  awk -F'|' '{ printf "%s%s: figures %s (%s)", (NR > 1 ? "; " : ""), $1, $2, $3 }' "$f"
}
cpu_model="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
mem_gib="$(awk '/MemTotal/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo)"
mode_text="full"
[ "$quick" = 1 ] && mode_text="quick (--quick)"

cat <<EOF
# Benchmark results

Written by \`bench/run\`; bench/README.md says what each figure means. Every
figure is a median over repeated runs (min-max in brackets, n = runs that
counted); the programs compared were run alternately, in rotating order, in
the same bench run, and every ratio is of two medians of that run.

| | |
|---|---|
| machine | $cpu_model, $(nproc) cores, $mem_gib GiB memory |
| system | $(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r) |
| date | $(date '+%Y-%m-%d %H:%M %Z') |
| runs | $(runs_text) |
| web views | WebKitGTK $(pkg-config --modversion webkit2gtk-4.1), $(chromium --version 2>/dev/null | head -1), $(surf -v 2>&1 | head -1 | cut -d, -f1) |
| display | Xvfb 1920x1080x24, software GL (llvmpipe); no window manager except for figure 3 (openbox) |

EOF

if has 1; then
  cat <<EOF
## 1. Exec to first paint of the splash page

Fork of the program to the first time the screen shows the page's background
#$colour at a point inside the page's padding (the root window's pixel read
every 2 ms). The same page and pictures for all: the launcher serves its
embedded copy, the others load the filled front-end folder as file://
("custom scheme": the minimal window serves that folder at bench://localhost/
from its own process, on its main loop, as the launcher serves its page).
"off" is WebKit's compositing turned off through WEBKIT_DISABLE_COMPOSITING_MODE=1;
"policy NEVER" is the minimal window setting the hardware acceleration policy
itself. The launcher runs in a fresh data folder each time, with the stand-in
backend beside it (told to answer only after a minute, so the window stays on
the embedded page) and a stand-in engine already answering on 11434.

| program | first paint, ms | runs | vs minimal window, same settings | vs minimal window, custom scheme | vs chromium, kept profile |
|---|---|---|---|---|---|
EOF
  ref_kept=$(med 1 chromium-kept paint_ms)
  for v in minimal-accel minimal-off minimal-never minimal-scheme-accel minimal-scheme-off surf chromium-fresh \
           chromium-kept launcher-accel launcher-off; do
    [ "$(count 1 "$v" paint_ms)$(failures 1 "$v")" = 00 ] && continue
    name=$v vs_min="" vs_chr="" vs_scheme=""
    case "$v" in
      minimal-accel) name="minimal window, default acceleration" ;;
      minimal-off) name="minimal window, compositing off" ;;
      minimal-never) name="minimal window, policy NEVER" ;;
      minimal-scheme-accel) name="minimal window, custom scheme, default acceleration" ;;
      minimal-scheme-off) name="minimal window, custom scheme, compositing off" ;;
      surf) name="surf" ;;
      chromium-fresh) name="chromium --app, fresh profile" ;;
      chromium-kept) name="chromium --app, kept profile" ;;
      launcher-accel) name="**launcher, default acceleration**"; vs_min=$(ratio "$(med 1 "$v" paint_ms)" "$(med 1 minimal-accel paint_ms)")
                      vs_scheme=$(ratio "$(med 1 "$v" paint_ms)" "$(med 1 minimal-scheme-accel paint_ms)") ;;
      launcher-off) name="**launcher, compositing off**"; vs_min=$(ratio "$(med 1 "$v" paint_ms)" "$(med 1 minimal-off paint_ms)")
                    vs_scheme=$(ratio "$(med 1 "$v" paint_ms)" "$(med 1 minimal-scheme-off paint_ms)") ;;
    esac
    vs_chr=$(ratio "$(med 1 "$v" paint_ms)" "$ref_kept")
    echo "| $name | $(cell 1 "$v" paint_ms) | $(runs_of 1 "$v" paint_ms) | $vs_min | $vs_scheme | $vs_chr |"
  done
  la=$(med 1 launcher-accel paint_ms) lo=$(med 1 launcher-off paint_ms)
  ma=$(med 1 minimal-accel paint_ms) mo=$(med 1 minimal-off paint_ms)
  sa=$(med 1 minimal-scheme-accel paint_ms) so=$(med 1 minimal-scheme-off paint_ms)
  cf=$(med 1 chromium-fresh paint_ms) ck=$(med 1 chromium-kept paint_ms)
  chr_best=$(awk -v a="$cf" -v b="$ck" 'BEGIN { print (a < b ? a : b) }')
  cat <<EOF

Goals: launcher within 1.05x of the minimal window with the same settings:
default acceleration $(ratio "$la" "$ma") $(verdict "$la" 1.05 "$ma"), compositing off
$(ratio "$lo" "$mo") $(verdict "$lo" 1.05 "$mo"). Faster than chromium's app mode (the faster of its two
profiles, $chr_best ms): default acceleration $(verdict "$la" 1 "$chr_best"), compositing off $(verdict "$lo" 1 "$chr_best").
Compositing off against the default, launcher: $(ratio "$lo" "$la"); minimal window: $(ratio "$mo" "$ma").
The minimal window serving the same files through a custom scheme from its
own process, as the launcher serves its page: $(ratio "$sa" "$ma") and $(ratio "$so" "$mo") of the same window
loading them as file://; the launcher against that window: $(ratio "$la" "$sa") and $(ratio "$lo" "$so").

EOF
  cat <<EOF
Start-up phases, from runs of their own with bench/startup_marks.c preloaded
(it records when the program reaches each GTK/WebKit call), default
acceleration, median ms of each span:

| span | launcher | minimal window | difference |
|---|---|---|---|
EOF
  # Median over the runs of FIG VARIANT of (KEY_TO - KEY_FROM).
  span() {
    awk -v f="fig=$1" -v v="variant=$2" -v a="$3" -v b="$4" '$1 == f && $2 == v && !/ failed=1/ {
           delete x
           for (i = 3; i <= NF; i++) { split($i, kv, "="); x[kv[1]] = kv[2] }
           if ((a == "" || a in x) && b in x && x[b] >= 0) print x[b] - (a == "" ? 0 : x[a]) }' "$raw" | summary | cut -d' ' -f1
  }
  span_row() {
    local l m
    l=$(span 1b launcher-accel "$2" "$3") m=$(span 1b minimal-accel "$2" "$3")
    awk -v n="$1" -v l="$l" -v m="$m" 'BEGIN { if (l == "nan" || m == "nan") printf "| %s | - | - | |\n", n;
      else printf "| %s | %.1f | %.1f | %+.1f |\n", n, l, m, l - m }'
  }
  span_row "exec to the libraries loaded (before main)" "" loaded_ms
  span_row "main up to gtk_init" loaded_ms gtk_init_ms
  span_row "gtk_init" gtk_init_ms gtk_ready_ms
  span_row "GTK ready to the first load_uri (storage, web context, scripts, window, web view)" gtk_ready_ms load_ms
  span_row "the first webkit_web_view_load_uri call" load_ms loading_ms
  span_row "gtk_widget_show_all of the window" show_ms shown_ms
  span_row "after show_all to gtk_main (the launcher's setup hook)" shown_ms main_loop_ms
  span_row "**exec to gtk_main**" "" main_loop_ms
  span_row "gtk_main to first paint" main_loop_ms paint_ms
  e0=$(med 1c bench_empty median_ms) e1=$(med 1c bench_empty_curl median_ms)
  [ "$e0" != nan ] && cat <<EOF

The libraries the launcher uses and the minimal window does not are
libcurl with its dependencies and OpenSSL's libcrypto; the launcher opens them
at its first request, on a worker thread, instead of linking them. Linked,
they would be loaded before main: an empty program starts in $e0 ms, the
same program linked to them in $e1 ms ($(awk -v a="$e1" -v b="$e0" 'BEGIN { printf "%+.1f", a - b }') ms; hyperfine -N, 50 runs a
round, median of $(count 1c bench_empty median_ms) alternating rounds).
EOF
  echo
  [ -f "$bench_dir/notes/1.md" ] && cat "$bench_dir/notes/1.md" && echo

  cat <<EOF
## 2. Memory 3 s after the first paint

Resident set (RSS, steady), its peak (sum of each process's VmHWM) and the
proportional set (PSS, shared pages split among the processes that map them),
in MiB. "Own" is the program's process alone; "view tree" is the program
with its web and network processes, and for the launcher its keeper (the
process forked at the start of main that ends what the launcher started
when the launcher is killed); "whole tree" adds the launcher's backend and
engine children. In these runs the engine was already running (not a
child), except in the row "launcher, starts its engine".

| program | procs | own RSS | own peak | view tree RSS | view tree peak | view tree PSS | whole tree RSS | whole tree PSS |
|---|---|---|---|---|---|---|---|---|
EOF
  mem_row() {
    local fig=$1 v=$2 name=$3
    echo "| $name | $(med "$fig" "$v" view_procs)/$(med "$fig" "$v" tree_procs) | $(cell "$fig" "$v" main_rss_kb 1024) | $(cell "$fig" "$v" main_hwm_kb 1024) | $(cell "$fig" "$v" view_rss_kb 1024) | $(cell "$fig" "$v" view_hwm_kb 1024) | $(cell "$fig" "$v" view_pss_kb 1024) | $(cell "$fig" "$v" tree_rss_kb 1024) | $(cell "$fig" "$v" tree_pss_kb 1024) |"
  }
  mem_row 1 minimal-accel "minimal window, default acceleration"
  mem_row 1 minimal-off "minimal window, compositing off"
  mem_row 1 surf "surf"
  mem_row 1 chromium-fresh "chromium --app, fresh profile"
  mem_row 1 chromium-kept "chromium --app, kept profile"
  mem_row 1 launcher-accel "**launcher, default acceleration**"
  mem_row 1 launcher-off "**launcher, compositing off**"
  mem_row 2 launcher-own-engine "**launcher, starts its engine**"
  lva=$(med 1 launcher-accel view_rss_kb) lvo=$(med 1 launcher-off view_rss_kb)
  mva=$(med 1 minimal-accel view_rss_kb) mvo=$(med 1 minimal-off view_rss_kb)
  lta=$(med 1 launcher-accel tree_rss_kb) lte=$(med 2 launcher-own-engine tree_rss_kb)
  cka=$(med 1 chromium-kept view_rss_kb) cfa=$(med 1 chromium-fresh view_rss_kb)
  lpa=$(med 1 launcher-accel view_pss_kb) mpa=$(med 1 minimal-accel view_pss_kb)
  chr_low=$(awk -v a="$cka" -v b="$cfa" 'BEGIN { print (a < b ? a : b) }')
  cat <<EOF

Procs: view tree / whole tree. Goals: the launcher's tree within 1.1x of the
minimal window's (view tree RSS, like for like): default acceleration
$(ratio "$lva" "$mva") $(verdict "$lva" 1.1 "$mva"), compositing off $(ratio "$lvo" "$mvo") $(verdict "$lvo" 1.1 "$mvo"); by PSS $(ratio "$lpa" "$mpa").
With the backend child $(ratio "$lta" "$mva"), with backend and engine children
$(ratio "$lte" "$mva"). Below chromium's app mode ($(awk -v a="$chr_low" 'BEGIN { printf "%.0f", a / 1024 }') MiB, the
lower of its two profiles): view tree $(verdict "$lva" 1 "$chr_low"), whole tree with both children $(verdict "$lte" 1 "$chr_low").

EOF
  [ -f "$bench_dir/notes/2.md" ] && cat "$bench_dir/notes/2.md" && echo
fi

if has 3; then
  cat <<EOF
## 3. Shutdown

From the close request to the launcher's exit with the backend and the
engine it started both gone and their ports bindable on 127.0.0.1, in ms.
"Close" is the _NET_CLOSE_WINDOW message (what wmctrl -c sends), which
openbox turns into WM_DELETE_WINDOW; "SIGTERM" is the signal to the launcher.
The launcher started the stand-in engine from PATH. "Editor shown": closed
1 s after the start-up was over (status file with ollamaDone, the window on
the backend's root page). "Splash": closed 1 s into a pull that stays at its
first line, the window on the backend's copy of the splash with the bar
sliding. "Ports bindable": no socket listens on either port any more, so a
new server can bind them; bound with no socket option, as the launcher
checks them, the backend's port stays taken by connections in TIME_WAIT for
up to a minute ("strict" column). The minimal
window (sliding splash) and chromium (kept profile) are closed the same way
2.5 s and 3 s after their start.

| program | done | window gone | launcher exit | backend gone | engine gone | ports bindable | strict | whole tree gone | runs |
|---|---|---|---|---|---|---|---|---|---|
EOF
  strict_cell() {
    local n_ok n_all
    n_all=$(awk -v v="variant=$1" '$1 == "fig=3" && $2 == v && !/ failed=1/' "$raw" | wc -l)
    n_ok=$(count 3 "$1" strict_ports_ms)
    if [ "$n_ok" = 0 ] && [ "$n_all" -gt 0 ]; then echo "not within 10 s"; else cell 3 "$1" strict_ports_ms; fi
  }
  for v in launcher-wm launcher-term launcher-splash-wm launcher-splash-off-wm minimal-wm minimal-off-wm chromium-wm; do
    [ "$(count 3 "$v" exit_ms)$(failures 3 "$v")" = 00 ] && continue
    case "$v" in
      launcher-wm) name="**launcher, close, editor shown**" ;;
      launcher-term) name="**launcher, SIGTERM, editor shown**" ;;
      launcher-splash-wm) name="**launcher, close, splash, default acceleration**" ;;
      launcher-splash-off-wm) name="**launcher, close, splash, compositing off**" ;;
      minimal-wm) name="minimal window, close, default acceleration" ;;
      minimal-off-wm) name="minimal window, close, compositing off" ;;
      chromium-wm) name="chromium --app, close" ;;
    esac
    case "$v" in
      launcher-*) echo "| $name | $(cell 3 "$v" done_ms) | $(cell 3 "$v" unmap_ms) | $(cell 3 "$v" exit_ms) | $(cell 3 "$v" backend_ms) | $(cell 3 "$v" engine_ms) | $(cell 3 "$v" ports_ms) | $(strict_cell "$v") | $(cell 3 "$v" tree_ms) | $(runs_of 3 "$v" done_ms) |" ;;
      *) echo "| $name | $(cell 3 "$v" exit_ms) | $(cell 3 "$v" unmap_ms) | $(cell 3 "$v" exit_ms) | | | | | $(cell 3 "$v" tree_ms) | $(runs_of 3 "$v" exit_ms) |" ;;
    esac
  done
  dw=$(med 3 launcher-wm done_ms) dt=$(med 3 launcher-term done_ms)
  dsa=$(med 3 launcher-splash-wm done_ms) dso=$(med 3 launcher-splash-off-wm done_ms)
  cat <<EOF

Goal: under 300 ms median with both children. Editor shown: close $dw ms
$(verdict "$dw" 300), SIGTERM $dt ms $(verdict "$dt" 300). Splash: close $dsa ms $(verdict "$dsa" 300) with the
default acceleration, $dso ms $(verdict "$dso" 300) with compositing off.

EOF
  [ -f "$bench_dir/notes/3.md" ] && cat "$bench_dir/notes/3.md" && echo
fi

if has 4; then
  cat <<EOF
## 4. Progress pipeline

A stand-in engine streams one pull of $(awk '$1 == "fig=4" && $2 == "variant=current" { for (i = 3; i <= NF; i++) if ($i ~ /^lines_expected=/) { split($i, kv, "="); print kv[2]; exit } }' "$raw") progress lines as fast as it
can (one chunk a line). "Raw" is curl reading the same stream to /dev/null,
timed by curl itself (-w time_total, time_starttransfer); "pull" is the
launcher's engine::pull_model, which for each line parses it, appends the
log line, updates the status, replaces desktop_status.json and sends the page
event. The page is stood in for by a GLib main loop on its own thread that
receives every event through g_idle_add_full, as the GTK host does, and
builds the script text the host would hand to the web view (no web view runs
it). Raw and pull alternate; every pull is checked to have logged every line.
Lines per second are over the whole request.

| pipeline | whole request, ms | first to last line, ms | lines/s | vs raw read | page events | runs |
|---|---|---|---|---|---|---|
EOF
  pull_row() {
    local v=$1 name=$2 tot lines
    tot=$(med 4 "$v" pull_total_ms)
    lines=$(med 4 "$v" lines)
    [ "$(count 4 "$v" pull_total_ms)" = 0 ] && return
    echo "| $name | $(cell 4 "$v" pull_total_ms) | $(cell 4 "$v" pull_stream_ms) | $(awk -v n="$lines" -v t="$tot" 'BEGIN { if (t > 0) printf "%.0f", n / t * 1000 }') | $(ratio "$tot" "$(med 4 "$v" raw_total_ms)") | $(med 4 "$v" events) | $(runs_of 4 "$v" pull_total_ms) |"
  }
  raw_tot=$(med 4 current raw_total_ms) cur_tot=$(med 4 current pull_total_ms) cur_lines=$(med 4 current lines)
  echo "| raw read (curl), alternating with the pull | $(cell 4 current raw_total_ms) | $(cell 4 current raw_stream_ms) | $(awk -v n="$cur_lines" -v t="$raw_tot" 'BEGIN { if (t > 0) printf "%.0f", n / t * 1000 }') | 1.00x | | $(runs_of 4 current raw_total_ms) |"
  pull_row current "**pull_model**"
  cur_rate=$(awk -v n="$cur_lines" -v t="$cur_tot" 'BEGIN { if (t > 0) printf "%.0f", n / t * 1000; else print "nan" }')
  cat <<EOF

Cost of each step on its own, µs a call (5000
calls; the status file is replaced and the event sent with a new percent
each time):

| parse the line | append the log line | replace desktop_status.json | status JSON | page event | update_status (file + event) |
|---|---|---|---|---|---|
| $(med 4 parts parse_us) | $(med 4 parts log_us) | $(med 4 parts status_file_us) | $(med 4 parts status_json_us) | $(med 4 parts event_us) | $(med 4 parts update_status_us) |

Goals: at least 10,000 lines/s: $cur_rate lines/s $(verdict 10000 1 "$cur_rate"); not slower than 1.2x the raw
read: $(ratio "$cur_tot" "$raw_tot") $(verdict "$cur_tot" 1.2 "$raw_tot").

EOF
  [ -f "$bench_dir/notes/4.md" ] && cat "$bench_dir/notes/4.md" && echo
fi

if has 5; then
  cat <<EOF
## 5. Hand-over to the backend's splash

The stand-in backend starts listening 1.5 s after it is launched (its
slow-start switch), serves its copy of the splash page with the background
#$backend_colour instead of #$colour (its front-end folder switch pointed at a
recoloured copy), and writes its pid file right after it starts listening.
The hand-over is from that file appearing to the screen showing the
backend's colour. It is split at the moment the launcher's log gets
"WebView navigate OK -> http://127.0.0.1:...": before it, the wait for the
launcher's next health check (every 500 ms) and the task on the main loop;
after it, the web view loading and painting the backend's page. Files and
pixel are polled every 2 ms.

| | ms | runs |
|---|---|---|
| exec to first paint (embedded page) | $(cell 5 launcher-handover paint_ms) | $(runs_of 5 launcher-handover paint_ms) |
| exec to the backend answering | $(cell 5 launcher-handover answer_ms) | |
| exec to the launcher navigating | $(cell 5 launcher-handover navigate_ms) | |
| exec to the backend's page shown | $(cell 5 launcher-handover then_ms) | |
EOF
  spans() {  # key-from key-to: summary of the span over the runs
    awk -v a="$1" -v b="$2" '$1 == "fig=5" && $2 == "variant=launcher-handover" && !/ failed=1/ {
           delete v
           for (i = 3; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
           if (v[a] >= 0 && v[b] >= 0) print v[b] - v[a] }' "$raw" | summary
  }
  diff_row() {  # label key-from key-to
    spans "$2" "$3" | awk -v l="$1" '{ if ($4 > 0) printf "| %s | %.0f (%.0f-%.0f) | %d |\n", l, $1, $2, $3, $4 }'
  }
  diff_row "**backend answering to its page shown**" answer_ms then_ms
  diff_row "backend answering to the launcher navigating" answer_ms navigate_ms
  diff_row "launcher navigating to the backend's page shown" navigate_ms then_ms
  ho=$(spans answer_ms then_ms | awk '{ printf "%.0f", $1 }')
  cat <<EOF

Goal: under 600 ms median: $ho ms $(verdict "$ho" 600).

EOF
  [ -f "$bench_dir/notes/5.md" ] && cat "$bench_dir/notes/5.md" && echo
fi

if has 6; then
  cat <<EOF
## 6. Cost of the waiting splash

CPU time of the whole process tree (sum of its threads' run time from
/proc/PID/task/*/schedstat) over 10 s, in % of one core, after the page has
settled (2 s after the first paint); "without children" leaves out the
launcher's backend and engine. "X server" is Xvfb's own CPU over the same
10 s: with software GL, frames that a program hands to the X server show
there. Sliding: the page as served, its indeterminate bar sliding and
nothing else changing. Still: a determinate bar; for the others a copy of
the page with the bar at 50% in the markup (file://, nothing polls); for the
launcher its real state during a pull that holds at 49% for 12 s, when the
window shows the backend's copy of the page, which asks the backend for the
status every 400 ms; "backend's copy" rows load that same copy from a
stand-in backend of their own whose status file holds 49% (that backend is
not in their tree).

| page | program | tree CPU, % of a core | without children | X server, % | runs |
|---|---|---|---|---|---|
EOF
  for v in minimal-accel minimal-off chromium-kept surf launcher-accel launcher-off \
           minimal-accel-still minimal-off-still chromium-kept-still minimal-accel-bstill minimal-off-bstill \
           launcher-accel-still launcher-off-still; do
    [ "$(count 6 "$v" cpu_pct)$(failures 6 "$v")" = 00 ] && continue
    page=sliding
    case "$v" in *-still) page=still ;; *-bstill) page="still, backend's copy" ;; esac
    base=${v%-still}
    base=${base%-bstill}
    case "$base" in
      minimal-accel) name="minimal window, default acceleration" ;;
      minimal-off) name="minimal window, compositing off" ;;
      chromium-kept) name="chromium --app, kept profile" ;;
      surf) name="surf" ;;
      launcher-accel) name="**launcher, default acceleration**" ;;
      launcher-off) name="**launcher, compositing off**" ;;
    esac
    echo "| $page | $name | $(cell 6 "$v" cpu_pct 1 2) | $(cell 6 "$v" view_cpu_pct 1 2) | $(cell 6 "$v" xserver_cpu_pct 1 2) | $(runs_of 6 "$v" cpu_pct) |"
  done
  sa=$(med 6 launcher-accel cpu_pct) so=$(med 6 launcher-off cpu_pct)
  ma=$(med 6 minimal-accel cpu_pct) mo=$(med 6 minimal-off cpu_pct)
  ta=$(med 6 launcher-accel-still cpu_pct) to=$(med 6 launcher-off-still cpu_pct)
  ba=$(med 6 minimal-accel-bstill cpu_pct) bo=$(med 6 minimal-off-bstill cpu_pct)
  cat <<EOF

Goals: the launcher's sliding splash no costlier than the minimal window on
the same page: default acceleration $(ratio "$sa" "$ma") $(verdict "$sa" 1 "$ma"), compositing off
$(ratio "$so" "$mo") $(verdict "$so" 1 "$mo"). A still page under 1% of a core: default acceleration $ta%
$(verdict "$ta" 1), compositing off $to% $(verdict "$to" 1). The same page in the minimal window
(backend's copy): $ba% and $bo%.

EOF
  [ -f "$bench_dir/notes/6.md" ] && cat "$bench_dir/notes/6.md" && echo
fi
if has 7; then
  cat <<EOF
## 7. The credential mask on long lines

Every log line passes \`platform::redact_credentials\`, the backend's own
output included, and the reader of that output waits for it. \`bench_redact\`
masks one line of each shape at 64 KiB, 256 KiB and 1 MiB, in one process,
wall time of the call alone. Shapes: "addresses", addresses one after another
in one token behind one '@' (\`@a://b:ca://b:c...\`); "ats", '@' after '@'
(\`a:b@a:b@...\`); "quotes", libcurl's quote of a setting with a blank in its
password, again and again; "text", a long traceback line with one credential
at its end.

| shape | 64 KiB, ms | 256 KiB, ms | 1 MiB, ms | 1 MiB against 256 KiB | runs |
|---|---|---|---|---|---|
EOF
  for shape in addresses ats quotes text; do
    echo "| $shape | $(cell 7 "$shape-64k" ms 1 2) | $(cell 7 "$shape-256k" ms 1 2) | $(cell 7 "$shape-1024k" ms 1 2) | $(ratio "$(med 7 "$shape-1024k" ms)" "$(med 7 "$shape-256k" ms)") | $(runs_of 7 "$shape-1024k" ms) |"
  done
  worst=$(for shape in addresses ats quotes text; do med 7 "$shape-1024k" ms; done | sort -g | tail -1)
  cat <<EOF

Goal: time linear in the line's length, so that four times the line takes
about four times as long (last column), and a 1 MiB line of any shape is
masked in well under a second (slowest shape here: $worst ms).

EOF
  [ -f "$bench_dir/notes/7.md" ] && cat "$bench_dir/notes/7.md" && echo
fi
true
