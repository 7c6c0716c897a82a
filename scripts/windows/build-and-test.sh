#!/usr/bin/env bash
# Builds the tool for Windows against a prefix of MinGW libraries, runs every test suite under Wine,
# installs, packs the ZIP and the installer, and tries both on clean Wine prefixes.
#
#   scripts/windows/build-and-test.sh PREFIX BUILD_DIR
set -euo pipefail
prefix=$1
build=$2
root="$(cd "$(dirname "$0")/../.." && pwd)"
wine=/usr/lib/wine/wine64
export VELMORA_WIN_PREFIX="$prefix"
export WINEDEBUG=-all
gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")

step() { printf '== %s (%s)\n' "$*" "$(date +%H:%M:%S)"; }
seconds() { echo "$(($(date +%s) - $1)) s"; }

# A Wine prefix of our own, made once per folder. Qt's variables go in the prefix's environment, since
# those of the Linux shell do not reliably reach a Windows program.
make_wine_prefix() {
    local wineprefix=$1 tests=$2
    if [[ ! -f "$wineprefix/.ready" ]]; then
        rm -rf "$wineprefix"
        WINEPREFIX="$wineprefix" "$wine" wineboot -i >/dev/null 2>&1
        if [[ $tests == tests ]]; then
            local reg=(env WINEPREFIX="$wineprefix" "$wine" reg add 'HKCU\Environment' /f /t REG_SZ)
            "${reg[@]}" /v QT_QPA_PLATFORM /d offscreen >/dev/null
            "${reg[@]}" /v QT_QPA_FONTDIR /d 'Z:\usr\share\fonts\opentype\noto' >/dev/null
            "${reg[@]}" /v QT_PLUGIN_PATH /d "Z:${prefix//\//\\}\\qt\\plugins" >/dev/null
            "${reg[@]}" /v LC_ALL /d C.UTF-8 >/dev/null
        fi
        WINEPREFIX="$wineprefix" /usr/lib/wine/wineserver -w
        touch "$wineprefix/.ready"
    fi
}

start=$(date +%s)
step "configure and build for Windows"
mkdir -p "$build"
cmake -G Ninja -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVELMORA_WIN_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix/qt;$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DVELMORA_TEST_PATH_PREFIX=Z: \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows/wine-run.sh" >"$build/configure.log" 2>&1 ||
    { tail -30 "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)"
echo "build: $(seconds "$start")"

# A Wine server and a desktop kept for a whole step, as Windows always has them. Without a desktop, Wine
# starts one for every Qt program (its event loop has a window) and waits about a second for it, and
# programs that start at the same moment can wait far longer. The desktop needs a display: a screen of
# its own, which no test draws on (they are offscreen).
tests_display=:86
Xvfb "$tests_display" -screen 0 1024x768x24 >/dev/null 2>&1 &
tests_xvfb=$!
trap '/usr/lib/wine/wineserver -k 2>/dev/null; kill $tests_xvfb 2>/dev/null || true' EXIT
start_wine_session() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    # Neither may hold this script's output open: a caller reading it would wait for them.
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    DISPLAY=$tests_display "$wine" explorer.exe /desktop=tests,1024x768 </dev/null >/dev/null 2>&1 &
    sleep 2
}

step "every test suite under Wine"
start=$(date +%s)
export WINEPREFIX="$build/wine-tests"
make_wine_prefix "$WINEPREFIX" tests
# The code page comes from the locale the prefix's server starts with: start a fresh one.
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
start_wine_session
export WINEPATH="Z:${prefix//\//\\}\\bin;Z:${prefix//\//\\}\\qt\\bin;Z:${gcc_runtime//\//\\};Z:\\usr\\x86_64-w64-mingw32\\lib"
# As on a Japanese Windows: code page 932 for the system encoding.
(cd "$build" && DISPLAY=$tests_display ctest --output-on-failure --timeout 600 -j2)
# And as on a Western Windows (code page 1252): a terminal's Shift_JIS or EUC-JP answer reads the same.
LANG=C.UTF-8 LC_ALL=C.UTF-8 start_wine_session
(cd "$build" && DISPLAY=$tests_display LANG=C.UTF-8 LC_ALL=C.UTF-8 ctest --output-on-failure --timeout 600 \
    -R '^tst_terminal_client$')
/usr/lib/wine/wineserver -k 2>/dev/null || true
kill $tests_xvfb 2>/dev/null || true
# The rest reads window titles and prints Japanese: a UTF-8 locale.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
echo "tests under Wine: $(seconds "$start")"
unset WINEPATH

step "install, ZIP and installer"
start=$(date +%s)
rm -rf "$build/stage" "$build"/velmora-*-win64*
cmake --install "$build" --prefix "$build/stage" >/dev/null
(cd "$build" && cpack -G ZIP >/dev/null && cpack -G NSIS >/dev/null)
zip=$(ls "$build"/velmora-*-win64.zip)
setup=$(ls "$build"/velmora-*-win64-setup.exe)
echo "packages: $(basename "$zip") $(basename "$setup") ($(seconds "$start"))"

step "the ZIP on a clean Wine prefix"
start=$(date +%s)
export WINEPREFIX="$build/wine-clean"
make_wine_prefix "$WINEPREFIX" clean
# Outside the checkout: a fleet's folder may be inside no git repository, and the checkout is one.
zip_check=$(mktemp -d "${TMPDIR:-/tmp}/velmora-zip-check.XXXXXX")
rm -rf "$WINEPREFIX/drive_c/velmora"
mkdir -p "$WINEPREFIX/drive_c/velmora"
unzip -q "$zip" -d "$WINEPREFIX/drive_c/velmora"
app_dir=$(dirname "$(find "$WINEPREFIX/drive_c/velmora" -name velmora-cli.exe | head -1)")
# A stand-in terminal running natively; the Windows program backs it up, and so does the Linux one.
linux_build="$root/build"
if [[ ! -x "$linux_build/terminal_sim" || ! -x "$linux_build/velmora-cli" ]]; then
    cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$linux_build" --target terminal_sim velmora-cli -j"$(nproc)" >/dev/null
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$linux_build/terminal_sim" --port "$port" >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
(cd "$zip_check" && "$wine" "$app_dir/velmora-cli.exe" backup "127.0.0.1:$port" --dir windows | tr -d '\r')
(cd "$zip_check" && "$linux_build/velmora-cli" backup "127.0.0.1:$port" --dir linux >/dev/null)
diff -r "$zip_check/windows" "$zip_check/linux"
echo "the ZIP's velmora-cli.exe wrote the same seven files as Linux"
# A fleet backup with its history: libgit2 came along in the ZIP.
printf '127.0.0.1:%s\n' "$port" >"$zip_check/fleet.txt"
(cd "$zip_check" && "$wine" "$app_dir/velmora-cli.exe" backup --targets fleet.txt --into nightly | tr -d '\r')
history=$(cd "$zip_check" && "$wine" "$app_dir/velmora-cli.exe" history --into nightly | tr -d '\r')
echo "$history"
[[ $history == *"backup: 1 ok, 0 failed"* ]] || { echo "the ZIP's velmora-cli.exe made no version"; exit 1; }
# On a console (Wine makes one of a terminal), Japanese reaches it whole: the help's CSV header, as the
# terminal shows it.
script -qec "$wine '$app_dir/velmora-cli.exe' convert --help" "$zip_check/console.txt" >/dev/null
grep -q '姓,名,年齢,性別,電話番号' "$zip_check/console.txt" ||
    { echo "the console did not show the help's Japanese"; tr -d '\r' <"$zip_check/console.txt" | head -20; exit 1; }
echo "a console shows velmora-cli.exe's Japanese"
# The language is the user's: a Japanese Windows speaks Japanese on its console, a Western one (code page
# 1252) English unless VELMORA_LANG=ja asks. Wine takes both from the locale its server starts with.
western=C.UTF-8
locale -a 2>/dev/null | grep -qi '^en_US.utf-\?8$' && western=en_US.UTF-8
said_first() { # LOCALE [VELMORA_LANG]: the help's first line on a console
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    env -u VELMORA_LANG LANG="$1" LC_ALL="$1" ${2:+VELMORA_LANG=$2} \
        script -qec "$wine '$app_dir/velmora-cli.exe' --help" "$zip_check/language.txt" >/dev/null
    tr -d '\r' <"$zip_check/language.txt" | grep -v '^Script ' | grep -m1 .
}
for case in "ja_JP.UTF-8||使い方" "$western||Usage:" "$western|ja|使い方"; do
    IFS='|' read -r locale asked expected <<<"$case"
    first=$(said_first "$locale" "$asked")
    [[ $first == *"$expected"* ]] || # after the console's own escapes
        { echo "velmora-cli.exe --help under $locale${asked:+ with VELMORA_LANG=$asked} began: $first"; exit 1; }
done
/usr/lib/wine/wineserver -k 2>/dev/null || true
echo "velmora-cli.exe speaks Japanese on a Japanese Windows, English on a Western one unless asked"

# The Task Scheduler recipe that docs/command-line.md shows: Wine's schtasks registers the XML (it keeps the task's
# settings, not its trigger or action), and the action's command line runs under Wine's cmd as the task
# would run it, with the ZIP's program, a terminal that answers, one that does not, and a hook.
sched="$zip_check/sched"
mkdir -p "$sched"
cp "$root/docs/nightly/velmora-nightly.xml" "$sched/"
(cd "$sched" && "$wine" schtasks /Create /XML velmora-nightly.xml /TN "Velmora nightly" /F >/dev/null)
grep -aq '<MultipleInstancesPolicy>IgnoreNew' "$WINEPREFIX/drive_c/windows/system32/tasks/Velmora nightly" ||
    { echo "Wine's Task Scheduler did not take velmora-nightly.xml"; exit 1; }
printf '127.0.0.1:%s  # 正面玄関\n127.0.0.1:1  # 通用口\n' "$port" >"$sched/fleet.txt"
python3 - "$sched" "$app_dir/velmora-cli.exe" <<'PY'
import sys, xml.etree.ElementTree as tree
folder, program = sys.argv[1], sys.argv[2]
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
task = tree.parse(f"{folder}/velmora-nightly.xml").getroot()
command = task.find("t:Actions/t:Exec/t:Command", ns).text
arguments = task.find("t:Actions/t:Exec/t:Arguments", ns).text
windows = lambda path: "Z:" + path.replace("/", "\\")
arguments = (arguments.replace(r"C:\Program Files\Velmora\bin\velmora-cli.exe", windows(program))
             .replace("powershell -NoProfile -ExecutionPolicy Bypass -File failure-event.ps1",
                      "cmd /c copy /y %VELMORA_RESULTS% hook.txt"))
# What Task Scheduler starts: the command, a blank, the arguments, in the working folder. A batch file
# stands for that command line. It reads the line once more than Task Scheduler does: it would expand
# %NAME% at once, so it gets %%NAME%%, and the hook here redirects nothing.
with open(f"{folder}/task.cmd", "w", newline="\r\n") as f:
    f.write(f"@{command} {arguments.replace('%', '%%')}\n")
PY
(cd "$sched" && "$wine" cmd /c task.cmd) || true
tr -d '\r' <"$sched/nightly.log"
grep -q "127.0.0.1:$port (正面玄関) ok\|127.0.0.1:$port ok" "$sched/nightly.log" &&
    grep -q "127.0.0.1:1 (通用口) failed" "$sched/nightly.log" && grep -q "127.0.0.1:1" "$sched/hook.txt" ||
    { echo "the Task Scheduler recipe's command did not run as it should"; exit 1; }
echo "the Task Scheduler recipe: registered, and its command ran with the hook"
echo "the ZIP on a clean prefix: $(seconds "$start")"

step "velmora.exe in a window, under Xvfb"
display=:87
# Room for wherever Wine places the window: a screenshot is cut to what the screen holds.
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $sim $xvfb 2>/dev/null || true' EXIT
sleep 1
(cd "$zip_check" && DISPLAY=$display "$wine" "$app_dir/velmora.exe" >/dev/null 2>&1 &)
title=""
for _ in $(seq 60); do
    title=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -o '"Velmora設定リカバリーツール"' | head -1 || true)
    [[ -n $title ]] && break
    sleep 1
done
[[ -n $title ]] || { echo "velmora.exe showed no window titled Velmora設定リカバリーツール"; exit 1; }
window=$(DISPLAY=$display xwininfo -root -tree | grep '"Velmora設定リカバリーツール"' | head -1 | awk '{print $1}')
# The window is mapped before Wine has given it its final size, and under load that can take seconds:
# wait until its geometry has held still for three.
geometry=""
still=0
for _ in $(seq 30); do
    sleep 1
    now=$(DISPLAY=$display xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width/ {w=$NF} /Height/ {h=$NF} END {print w "x" h "+" x "+" y}')
    if [[ $now == "$geometry" ]]; then
        still=$((still + 1))
        ((still >= 3)) && break
    else
        geometry=$now
        still=0
    fi
done
echo "window geometry: $geometry"
DISPLAY=$display import -window root -crop "$geometry" +repage "$build/velmora-under-wine.png"
icon=$(DISPLAY=$display xprop -id "$window" _NET_WM_ICON 2>/dev/null | head -c 40 || true)
[[ $icon == *CARDINAL* ]] || { echo "the window has no icon"; exit 1; }
"$wine" taskkill /im velmora.exe /f >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -k || true
kill $xvfb 2>/dev/null || true
echo "window: title $title, an icon, screenshot $build/velmora-under-wine.png"

step "pushes from Windows: http:// and https:// (WinHTTP) to a git server on 127.0.0.1"
start=$(date +%s)
/usr/bin/python3 "$root/tests/push_over_http.py" "$linux_build" --cli "$app_dir/velmora-cli.exe" --wine
echo "pushes under Wine: $(seconds "$start")"

step "velmora.exe driven end to end under Wine"
start=$(date +%s)
mkdir -p "$build/window-shots"
/usr/bin/python3 "$root/tests/drive_window.py" "$linux_build" --program "$app_dir/velmora.exe" --wine \
    --screenshots "$build/window-shots"
echo "the window under Wine: saved, applied, cleared, and its boxes ($(seconds "$start")); screenshots in $build/window-shots"

step "velmora-fleet.exe driven end to end under Wine"
start=$(date +%s)
mkdir -p "$build/fleet-window-shots"
/usr/bin/python3 "$root/tests/drive_fleet_window.py" "$linux_build" --program "$app_dir/velmora-fleet.exe" --wine \
    --screenshots "$build/fleet-window-shots"
echo "the fleet window under Wine: a night and a restore ($(seconds "$start")); screenshots in $build/fleet-window-shots"

step "the installer, silently, on a clean Wine prefix"
start=$(date +%s)
export WINEPREFIX="$build/wine-install"
rm -rf "$WINEPREFIX"
make_wine_prefix "$WINEPREFIX" clean
"$wine" "$setup" /S
/usr/lib/wine/wineserver -w
installed="$WINEPREFIX/drive_c/Program Files/Velmora"
version=$("$wine" "$installed/bin/velmora-cli.exe" --version | tr -d '\r')
echo "installed: $version"
[[ $version == "velmora-cli "* ]] || exit 1
shortcut=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Velmora*' -name 'Velmora設定リカバリーツール.lnk' | head -1)
[[ -n $shortcut ]] || { echo "the installer made no Start-menu entry"; exit 1; }
echo "Start-menu entry: ${shortcut#*Programs/}"
fleet_shortcut=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Velmora*' -name 'Velmora フリート管理.lnk' | head -1)
[[ -n $fleet_shortcut ]] || { echo "the installer made no Start-menu entry Velmora フリート管理"; exit 1; }
echo "Start-menu entry: ${fleet_shortcut#*Programs/}"
[[ -e "$installed/bin/velmora-fleet.exe" ]] || { echo "the installer left out velmora-fleet.exe"; exit 1; }
# Started where the Start-menu entry starts it, the installed window works in the user's Documents.
display=:88
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $sim $xvfb 2>/dev/null || true' EXIT
sleep 1
(cd "$installed/bin" && DISPLAY=$display "$wine" ./velmora.exe >"$build/installed-window.txt" 2>&1 &)
for _ in $(seq 60); do
    grep -q 'working in' "$build/installed-window.txt" 2>/dev/null && break
    sleep 1
done
"$wine" taskkill /im velmora.exe /f >/dev/null 2>&1 || true
kill $xvfb 2>/dev/null || true
working=$(tr -d '\r' <"$build/installed-window.txt" | grep 'working in' || true)
echo "the installed window: $working"
[[ $working == *'Documents\Velmora"'* && $working != 'working in "C:\Program Files'* ]] ||
    { echo "the installed window does not work in the user's Documents"; exit 1; }
# A fleet the user keeps in Documents: the uninstaller leaves it.
documents=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -name Documents | head -1)
mkdir -p "$documents/Velmora/本館"
printf '127.0.0.1:9  # 受付\n' >"$documents/Velmora/本館/targets.txt"
"$wine" "$installed/Uninstall.exe" /S
/usr/lib/wine/wineserver -w
sleep 2
[[ ! -e "$installed/bin/velmora-cli.exe" ]] || { echo "the uninstaller left velmora-cli.exe"; exit 1; }
[[ ! -e "$installed/bin/velmora-fleet.exe" ]] || { echo "the uninstaller left velmora-fleet.exe"; exit 1; }
[[ -f "$documents/Velmora/本館/targets.txt" ]] || { echo "the uninstaller took the user's fleet"; exit 1; }
echo "installed, ran and uninstalled ($(seconds "$start"))"
