#!/bin/sh
# PID 1 of the test VM. Two routes to the kernel's uvcvideo, with the real Linux world
# (LUMO_WORLD unset) on the host side of both:
#   1. gadgetfs on dummy_hcd: one camera (lumo-gadget); lumoctl and LumoMP against it;
#   2. USB/IP on vhci_hcd: a line of cameras (lumo-usbip): a run with a camera that cannot be
#      identified, identification, hot-plug with LumoMP open, a parallel LumoMP run with every
#      ROM compared, an unplug in the middle of a run; LumoMP names each camera by its port.
# No udev daemon runs: hot-plug comes from the kernel's own uevents. Ends with one line
# "LUMO-VM-RESULT: PASS cameras=N ..." or "LUMO-VM-RESULT: FAIL ..." that the runner asserts on.
export PATH=/bin:/lumo
export LD_LIBRARY_PATH=/lumo/lib
export HOME=/root
LUMO_GADGET_VERBOSE=
unset LUMO_WORLD
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for m in usb-common usbcore udc-core dummy_hcd gadgetfs mc videodev videobuf2-common videobuf2-v4l2 \
         videobuf2-memops videobuf2-vmalloc uvcvideo usbip-core vhci-hcd; do
    insmod /lib/modules/$m.ko || echo "insmod $m failed"
done
mkdir -p /dev/gadget
mount -t gadgetfs gadgetfs /dev/gadget

echo "LUMO-VM-BEGIN"
failed=""
fail() { echo "check failed: $*"; failed="$failed $1"; }
# centiseconds since boot
now() { read -r up _ </proc/uptime; echo "${up%.*}${up#*.}"; }
# capture nodes of uvcvideo (index 0; the metadata nodes have index 1)
captures() {
    n=0
    for d in /sys/class/video4linux/video*; do
        [ "$(cat "$d/index" 2>/dev/null)" = 0 ] && n=$((n + 1))
    done
    echo $n
}
wait_captures() {
    i=0
    while [ "$(captures)" != "$1" ] && [ $i -lt 150 ]; do sleep 0.2; i=$((i + 1)); done
    [ "$(captures)" = "$1" ]
}
stamp() { echo "--- $* (at $(now)0 ms)"; }
mp_run() {  # mp_run OUTFILE: runs LumoMP --console --run, at most 300 s; sets mp and mp_cs
    t0=$(now)
    timeout 300 LumoMP --console --run </dev/null >"$1" 2>&1
    mp=$?
    mp_cs=$(($(now) - t0))
}
# the kernel's names of our cameras' USB devices ("3-1"); with a product id, that camera's only
our_ports() {
    for d in /sys/bus/usb/devices/*; do
        [ "$(cat "$d/idVendor" 2>/dev/null)" = 2e1a ] || continue
        [ -z "$1" ] || [ "$(cat "$d/idProduct")" = "$1" ] || continue
        basename "$d"
    done
}
# a port as a pattern that a longer port does not match (3-1 is not 3-10, 13-1 or 3-1.2)
port_re() { echo "(^|[^0-9.-])$(echo "$1" | sed 's/\./\\./g')([^0-9.]|\$)"; }
# LumoMP's output names each of our cameras by its port: ports_shown FILE CHECK COUNT
ports_shown() {
    ports=$(our_ports)
    [ "$(echo "$ports" | grep -c .)" = "$3" ] || fail "$2-count" "sysfs shows our cameras on ports $ports, not $3"
    for p in $ports; do
        grep -q -E "$(port_re "$p")" "$1" || fail "$2-$p" "LumoMP's output does not name port $p"
    done
}

# --- route 1: one camera through gadgetfs and dummy_hcd ------------------------------------
stamp "gadgetfs camera"
# its firmware declares vendor controls with lengths of its own (11-byte sequence controls and
# others): identification, the ROM round trip and LumoMP's run go through them
lumo-gadget /lumo/vm-camera.ini --other-lengths ${LUMO_GADGET_VERBOSE} >/tmp/gadget.log 2>&1 &
gadget=$!
n=0
while [ ! -e /dev/video0 ] && [ $n -lt 60 ]; do sleep 0.5; n=$((n + 1)); done
[ -e /dev/video0 ] || fail nodevice "uvcvideo made no /dev/video0"

# identification: part number, firmware versions, a 64 KB SPI flash
lumoctl list >/tmp/list.txt 2>/tmp/list.err || fail list "lumoctl list exited $?"
cat /tmp/list.txt
grep -q QT7421 /tmp/list.txt || fail list-part "no QT7421 in the list"
grep -q -i spi /tmp/list.txt || fail list-rom "no SPI flash in the list"
grep -q -E '65536|0x10000|64 ?KB' /tmp/list.txt || fail list-size "no 64 KB ROM in the list"

# the time of one vendor request on this route, for comparison with USB/IP
gprobe=$(lumo-xu-probe /dev/video0 100) || fail gadget-probe "lumo-xu-probe /dev/video0"
echo "$gprobe"
gadget_us=$(echo "$gprobe" | sed -n 's/^vendor-unit request: \([0-9]*\) us.*/\1/p')

# ROM round trip through the exports
lumo-mkimage -o /tmp/image.bin --chip QT7421 --length 16384 --rom-size 65536 || fail mkimage "lumo-mkimage"
size=$(wc -c </tmp/image.bin)
lumoctl rom protect off || fail rom-unprotect "rom protect off"
lumoctl rom erase chip || fail rom-erase "rom erase chip"
lumoctl rom write 0 /tmp/image.bin 2>/dev/null || fail rom-write "rom write"
lumoctl rom read 0 "$(printf '%x' "$size")" -o /tmp/back.bin 2>/dev/null || fail rom-read "rom read"
lumoctl rom protect on || fail rom-protect "rom protect on"
cmp /tmp/image.bin /tmp/back.bin && echo "rom round trip: $size bytes identical" || fail rom-compare "read-back differs"

# the production run: LumoMP flashes a second image and the ROM is read back intact
lumo-mkimage -o /lumo/mp-image.bin --chip QT7421 --length 20480 --rom-size 65536 || fail mkimage2 "lumo-mkimage"
printf '[SETTING]\r\nBinFile=mp-image.bin\r\nReset=0\r\nFlashSectorFeature=0\r\n' >/lumo/LumoMP.ini
mp_run /tmp/mp.txt
tail -3 /tmp/mp.txt
[ $mp -eq 0 ] || fail mp-exit "LumoMP exited $mp"
grep -q "Upgrade OK" /tmp/mp.txt || fail mp-status "no Upgrade OK"
size2=$(wc -c </lumo/mp-image.bin)
lumoctl rom read 0 "$(printf '%x' "$size2")" -o /tmp/back2.bin 2>/dev/null || fail mp-read "rom read after LumoMP"
cmp /lumo/mp-image.bin /tmp/back2.bin && echo "after LumoMP: $size2 bytes identical" || fail mp-compare "read-back after LumoMP differs"
kill $gadget
wait_captures 0 || fail gadget-gone "the gadget camera did not leave"

# --- route 2: a line through USB/IP and vhci_hcd --------------------------------------------
stamp "USB/IP line"
mkdir -p /tmp/line
cp /lumo/vm-line.ini /tmp/line/
ctl=/tmp/usbip.ctl
mkfifo $ctl
usbip() { echo "$*" >$ctl; }
start_server() {  # start_server [--held NAME]...: every camera of the line but mute and the held ones
    lumo-usbip /tmp/line/vm-line.ini --control $ctl --standard-h264 "camera spi" --other-lengths "camera spi" \
        --held "camera mute" "$@" \
        >>/tmp/usbip.log 2>&1 &
    server=$!
}
index_of() { sed -n "s/^\([0-9]*\)  2E1A:$1 .*/\1/p" /tmp/line-list.txt; }

# one camera alone (camera spi, whose H.264 unit has the class's standard lengths): the time of
# one vendor request, the H.264 controls carried without our blocks' padding byte, and a run of
# one camera (an image whose header names its 64 KB flash)
start_server --held "camera em" --held "camera eeprom" --held "camera other" --held "camera spare" \
    --held "camera flash4"
wait_captures 1 || fail usbip-attach "the first USB/IP camera made no capture node"
node=/dev/$(for d in /sys/class/video4linux/video*; do [ "$(cat "$d/index" 2>/dev/null)" = 0 ] && basename "$d"; done | head -1)
probe=$(lumo-xu-probe "$node" 500) || fail xu-probe "lumo-xu-probe $node"
echo "$probe"
xu_us=$(echo "$probe" | sed -n 's/^vendor-unit request: \([0-9]*\) us.*/\1/p')
lumoctl h264 ratectrl set 00 00 02 00 >/dev/null 2>&1 || fail h264-set "ratectrl set"
r=$(lumoctl h264 ratectrl get 2>&1) || fail h264-get "ratectrl get"
[ "$r" = "00 00 02 00" ] || fail h264-value "ratectrl read $r"
lumoctl h264 qp set 00 00 01 14 28 00 >/dev/null 2>&1 || fail qp-set "qp set"
q=$(lumoctl h264 qp get 01 2>&1) || fail qp-get "qp get"
[ "$q" = "00 00 01 14 28 00" ] || fail qp-value "qp read $q"
echo "H.264 controls of 3 and 5 bytes: ratectrl $r, qp $q"
lumo-mkimage -o /lumo/line.bin --chip QT7421 --length 2048 --rom-size 65536 --seed 1 || fail mkimage3 "lumo-mkimage"
printf '[SETTING]\r\nBinFile=line.bin\r\nReset=0\r\n' >/lumo/LumoMP.ini
mp_run /tmp/mp1.txt
t1=$mp_cs
grep -E "camera [0-9]" /tmp/mp1.txt
[ $mp -eq 0 ] && grep -q "Upgrade OK" /tmp/mp1.txt || { tail -5 /tmp/mp1.txt; fail line-one "one camera: LumoMP exited $mp"; }
cmp -n 2048 /lumo/line.bin /tmp/line/roms/camera-spi.rom || fail line-one-file "the ROM file of spi differs"

stamp "not admitted"
# three more of ours, "mute" among them, whose identification fails, and the image of the run
# before (its header names the 64 KB flash of them all): the output names each camera by the
# port the kernel gave it, has a line "not admitted" and FAIL with the port of mute and of no
# other camera, and the run ends in failure
for c in em spare mute; do usbip attach camera $c; done
wait_captures 4 || fail na-attach "the line made $(captures) capture nodes, not 4"
mute=$(our_ports 7425)
mp_run /tmp/mpx.txt
grep -E "Run result|camera [0-9]|not admitted" /tmp/mpx.txt | uniq
[ $mp -eq 1 ] || fail na-exit "LumoMP exited $mp, not 1, with a camera not admitted"
ports_shown /tmp/mpx.txt na-port 4
[ -n "$mute" ] && grep -F "not admitted:" /tmp/mpx.txt | grep -F FAIL | grep -q -E "$(port_re "$mute")" ||
    fail na-line "no line with \"not admitted:\", FAIL and port ${mute:-(none)}"
grep -F "not admitted:" /tmp/mpx.txt | grep -v -E "$(port_re "$mute")" | grep -q . &&
    fail na-others "a camera other than mute (port $mute) is not admitted"
usbip detach camera spare
usbip detach camera mute
wait_captures 2 || fail na-detach "$(captures) capture nodes stayed, not 2"

stamp "line identification"
# four cameras: non-EM SPI, EM SPI (both there already), 2 KB EEPROM, another vendor's
for c in eeprom other; do usbip attach camera $c; done
wait_captures 4 || fail usbip-line "the line made $(captures) capture nodes, not 4"
lumoctl list >/tmp/line-list.txt 2>&1 || fail line-list "lumoctl list exited $?"
cat /tmp/line-list.txt
admitted=$(grep -c QT7421 /tmp/line-list.txt)
[ "$admitted" = 3 ] || fail line-admitted "$admitted cameras admitted, not 3"
ports_shown /tmp/line-list.txt list-port 3
grep -q 1BCF /tmp/line-list.txt && fail line-other "the other vendor's camera was admitted"
for id in 7421:spi-flash.65536 7422:spi-flash.65536 7423:eeprom.2048; do
    grep -q -E "2E1A:${id%%:*} .*rom ${id#*:} bytes" /tmp/line-list.txt || fail line-rom "no camera ${id%%:*} with rom ${id#*:}"
done

# hot-plug with LumoMP open: a camera plugged in raises the count, unplugged lowers it again
stamp "hot-plug"
mkfifo /tmp/mp.keys
: >/tmp/hot.txt
exec 3<>/tmp/mp.keys
LumoMP --console <&3 >/tmp/hot.txt 2>&1 &
lumomp=$!
count_is() {
    i=0
    while [ $i -lt 100 ]; do
        [ "$(grep -o 'Device Number: [0-9]*' /tmp/hot.txt | tail -1)" = "Device Number: $1" ] && return 0
        sleep 0.2; i=$((i + 1))
    done
    return 1
}
count_is 3 || fail hot-start "LumoMP did not show 3 cameras"
usbip attach camera spare
count_is 4 || fail hot-plug "LumoMP did not count the plugged camera"
usbip detach camera spare
count_is 3 || fail hot-unplug "LumoMP did not drop the unplugged camera"
echo q >&3
i=0
while kill -0 $lumomp 2>/dev/null && [ $i -lt 100 ]; do sleep 0.2; i=$((i + 1)); done
kill -0 $lumomp 2>/dev/null && { fail hot-close "LumoMP did not close"; kill $lumomp; }
exec 3>&-
echo "hot-plug with LumoMP open: $(grep -o 'Device Number: [0-9]*' /tmp/hot.txt | uniq | tr '\n' ' ')"

stamp "line run"
# four of ours with 64 KB SPI flash (the image's header names one ROM size, and LumoMP refuses a
# run whose cameras have another: the EEPROM leaves) and another vendor's
usbip detach camera eeprom
usbip attach camera spare
usbip attach camera flash4
wait_captures 5 || fail line-spare "the line made $(captures) capture nodes, not 5"
lumo-mkimage -o /lumo/line.bin --chip QT7421 --length 2048 --rom-size 65536 --seed 2 || fail mkimage4 "lumo-mkimage"
# the parallel run over the line, then every ROM read back through the driver and from its file
mp_run /tmp/mpn.txt
tn=$mp_cs
grep -E "Run result|camera [0-9]" /tmp/mpn.txt
[ $mp -eq 0 ] || fail line-exit "LumoMP exited $mp on the line"
grep -q "Upgrade OK" /tmp/mpn.txt || fail line-status "no Upgrade OK on the line"
flashed=$(grep -c -E "camera [0-9]+ .* OK " /tmp/mpn.txt)
[ "$flashed" = 4 ] || fail line-results "$flashed cameras OK, not 4"
ports_shown /tmp/mpn.txt line-port 4
# LumoMP read every ROM back through the driver before its verdict; the ROMs are compared as
# the cameras hold them (their files), and the fourth camera's through the driver as well.
for c in spi em spare flash4; do
    cmp -n 2048 /lumo/line.bin /tmp/line/roms/camera-$c.rom || fail line-file-$c "the ROM file of $c differs"
done
lumoctl list >/tmp/line-list2.txt 2>&1
fourth=$(sed -n "s/^\([0-9]*\)  2E1A:7426 .*/\1/p" /tmp/line-list2.txt)
lumoctl --index "${fourth:-99}" rom read 0 800 -o /tmp/rom-flash4.bin 2>/dev/null || fail line-read "rom read (flash4)"
cmp /lumo/line.bin /tmp/rom-flash4.bin || fail line-compare "the fourth camera's ROM differs (driver)"
echo "line: 4 ROMs identical to the image (files; the fourth camera's through the driver too)"

# another program takes a camera between LumoMP's enumeration and the operator's click: that
# camera fails with "in use by another program" and the program's name, its ROM untouched; the
# three others are flashed
stamp "in use mid-run"
lumo-mkimage -o /lumo/line.bin --chip QT7421 --length 2048 --rom-size 65536 --seed 4 >/dev/null || fail mkimage-inuse "lumo-mkimage"
em=$(our_ports 7422)
em_node=""
for d in /sys/bus/usb/devices/"$em":*/video4linux/video*; do
    [ "$(cat "$d/index" 2>/dev/null)" = 0 ] && { em_node=/dev/$(basename "$d"); break; }
done
[ -n "$em_node" ] || fail inuse-node "no capture node for the EM camera (port ${em:-none})"
mkfifo /tmp/inuse.keys
: >/tmp/inuse.txt
exec 4<>/tmp/inuse.keys
LumoMP --console <&4 >/tmp/inuse.txt 2>&1 &
lumomp=$!
shows() {  # shows TEXT FILE: waits until FILE holds TEXT, at most 60 s
    i=0
    while ! grep -q "$1" "$2" && [ $i -lt 300 ]; do sleep 0.2; i=$((i + 1)); done
    grep -q "$1" "$2"
}
shows "Device Number: 4" /tmp/inuse.txt || fail inuse-start "LumoMP did not show 4 cameras"
: >/tmp/capture.txt
lumo-capture "$em_node" >/tmp/capture.txt 2>&1 &
capture=$!
shows "holding" /tmp/capture.txt || fail inuse-capture "lumo-capture did not open $em_node"
cat /tmp/capture.txt
# LumoMP holds V4L2's record priority on every camera it enumerated: the driver refuses the
# other program's stream
grep -q "stream refused" /tmp/capture.txt || fail inuse-priority "the driver let another program stream"
echo >&4
shows "Run result" /tmp/inuse.txt || fail inuse-run "LumoMP's run did not end"
echo q >&4
i=0
while kill -0 $lumomp 2>/dev/null && [ $i -lt 100 ]; do sleep 0.2; i=$((i + 1)); done
kill -0 $lumomp 2>/dev/null && { fail inuse-close "LumoMP did not close"; kill $lumomp; }
exec 4>&-
kill $capture
grep -E "Run result|camera [0-9]" /tmp/inuse.txt
grep -q -E "camera [0-9]+ +2E1A:7422 .* FAIL .*in use by another program: lumo-capture \(pid $capture\)" /tmp/inuse.txt ||
    fail inuse-verdict "no failure \"in use by another program: lumo-capture (pid $capture)\" for the EM camera"
ok=$(grep -c -E "camera [0-9]+ .* OK " /tmp/inuse.txt)
[ "$ok" = 3 ] || fail inuse-others "$ok other cameras OK, not 3"
grep -q "Upgrade OK" /tmp/inuse.txt && fail inuse-status "Upgrade OK with a camera in use"
cmp -s -n 2048 /lumo/line.bin /tmp/line/roms/camera-em.rom && fail inuse-untouched "the camera in use was written"
for c in spi spare flash4; do
    cmp -n 2048 /lumo/line.bin /tmp/line/roms/camera-$c.rom || fail inuse-file-$c "the ROM file of $c differs"
done

# unplug in the middle of a run, on a fresh line of the EM camera, the spare and the fourth
# flash camera and the other vendor's: the unplugged fourth camera fails with a reason, the two
# others finish
stamp "unplug mid-run"
usbip quit
wait $server
wait_captures 0 || fail unplug-restart "the line's nodes stayed after the server ended"
rm -rf /tmp/line/roms
start_server --held "camera spi" --held "camera eeprom"
wait_captures 4 || fail unplug-attach "the fresh line made $(captures) capture nodes, not 4"
lumo-mkimage -o /lumo/line.bin --chip QT7421 --length 2048 --rom-size 65536 --seed 3 >/dev/null || fail mkimage5 "lumo-mkimage"
# late enough for the run itself: enumeration and ROM detection of a flash camera take a few
# hundred requests
usbip unplug-after 700 camera flash4
mp_run /tmp/mpu.txt
grep -E "Run result|camera [0-9]|FAIL" /tmp/mpu.txt
[ $mp -eq 1 ] || fail unplug-exit "LumoMP exited $mp, not 1, after an unplug"
grep -q -E "camera [0-9]+ +2E1A:7426 .* FAIL +[0-9.]+ s +[a-z]" /tmp/mpu.txt || fail unplug-reason "no failure with a reason for the unplugged camera"
ok=$(grep -c -E "camera [0-9]+ .* OK " /tmp/mpu.txt)
[ "$ok" = 2 ] || fail unplug-others "$ok other cameras OK, not 2"
for c in em spare; do
    cmp -n 2048 /lumo/line.bin /tmp/line/roms/camera-$c.rom || fail unplug-file-$c "the ROM file of $c differs"
done
# the line in continuous mode: LumoMP --continuous --run serves each port on its own cycle
# while cameras come and go over USB/IP, every plug sequenced on a ROM write the server sees, on
# an unplug it made or on a row of the report, never on time. em and spare are there at the
# start; once both have their rows flash4 is plugged, and at its first ROM write em (its verdict
# shown) is unplugged and spi plugged; at spi's first ROM write em is plugged again, and spi
# leaves at its 8th ROM write and is plugged again at once. Six plugs, six rows, each with the
# port the kernel gave the camera for that plug: spi's first FAIL, the five others OK with
# their ROMs the image.
stamp "continuous line"
usbip detach camera other
wait_captures 2 || fail cont-start "$(captures) capture nodes before the line, not 2"
lumo-mkimage -o /lumo/line.bin --chip QT7421 --length 2048 --rom-size 65536 --seed 5 >/dev/null || fail mkimage6 "lumo-mkimage"
csv=/lumo/LumoMP-results.csv
mv -f $csv /tmp/batch-results.csv 2>/dev/null
rows() { if [ -f $csv ]; then echo $(($(wc -l <$csv) - 1)); else echo 0; fi; }
rows_reach() {  # rows_reach N: waits until the report has N rows, at most 120 s
    i=0
    while [ "$(rows)" -lt "$1" ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i + 1)); done
    [ "$(rows)" -ge "$1" ]
}
# the kernel names a device on the controller's high-speed port P "BUS-(P+1)"
hsbus=""
for u in /sys/devices/platform/vhci_hcd.0/usb[0-9]*; do [ "$(cat "$u/speed")" = 480 ] && hsbus=$(cat "$u/busnum"); done
pid_of() { case "$1" in "camera spi") echo 7421 ;; "camera em") echo 7422 ;; "camera spare") echo 7424 ;; "camera flash4") echo 7426 ;; esac; }
first_rows="2E1A:7422 $(our_ports 7422) OK
2E1A:7424 $(our_ports 7424) OK"
plugs_from=$(wc -l </tmp/usbip.log)
t0=$(now)
LumoMP --console --continuous --run </dev/null >/tmp/cont.txt 2>&1 &
lumomp=$!
rows_reach 2 || fail cont-first "the report has $(rows) rows, not 2 (em, spare)"
usbip at-write camera flash4 detach camera em
usbip at-write camera flash4 attach camera spi
usbip at-write camera spi attach camera em
usbip unplug-at-write 8 camera spi
usbip attach camera flash4
shows "camera spi unplugged at its ROM write" /tmp/usbip.log || fail cont-unplug "the server did not unplug spi at a write"
usbip attach camera spi
rows_reach 6 || fail cont-replug "the report has $(rows) rows, not 6 (+ spi, em again)"
kill -TERM $lumomp
i=0
while kill -0 $lumomp 2>/dev/null && [ $i -lt 300 ]; do sleep 0.2; i=$((i + 1)); done
kill -0 $lumomp 2>/dev/null && { fail cont-stop "LumoMP did not stop on SIGTERM"; kill -KILL $lumomp; }
wait $lumomp
cont=$?
tc=$(($(now) - t0))
grep -E "^line: |^fixture:" /tmp/cont.txt
[ $cont -eq 1 ] || fail cont-exit "LumoMP exited $cont, not 1, after a shift with one failure"
# the rows the plugs call for: "VID:PID port result", the unplugged spi's first plug FAIL
{
    echo "$first_rows"
    first_spi=1
    tail -n +$((plugs_from + 1)) /tmp/usbip.log | sed -n 's/^lumo-usbip: \(camera [a-z0-9]*\) attached on port \([0-9]*\)$/\1:\2/p' |
        while IFS=: read -r name port; do
            result=OK
            if [ "$name" = "camera spi" ] && [ $first_spi = 1 ]; then result=FAIL; first_spi=0; fi
            echo "2E1A:$(pid_of "$name") $hsbus-$((port + 1)) $result"
        done
} | sort >/tmp/cont-expected.txt
awk -F, 'NR > 1 {print $11, $9, $17}' $csv | sort >/tmp/cont-rows.txt
echo "continuous line: the report's rows (VID:PID port result):"; sed 's/^/  /' /tmp/cont-rows.txt
[ "$(wc -l </tmp/cont-expected.txt)" = 6 ] || fail cont-plugs "the server made $(wc -l </tmp/cont-expected.txt) plugs, not 6"
cmp -s /tmp/cont-expected.txt /tmp/cont-rows.txt ||
    { echo "expected:"; cat /tmp/cont-expected.txt; fail cont-rows "the rows are not one per plug with its port and verdict"; }
awk -F, 'NR > 1 && $17 == "FAIL" && $18 == "" {exit 1}' $csv || fail cont-reason "a FAIL row without a reason"
# the ports in the rows are the kernel's: the cameras on the line now are where their last row says
for c in spare flash4 spi em; do
    p=$(our_ports "$(pid_of "camera $c")")
    grep -q "^2E1A:$(pid_of "camera $c") $p OK\$" /tmp/cont-rows.txt || fail cont-port-$c "no OK row at $c's port ${p:-(none)}"
done
for c in em spare flash4 spi; do
    cmp -n 2048 /lumo/line.bin /tmp/line/roms/camera-$c.rom || fail cont-file-$c "the ROM file of $c differs"
done
usbip quit
stamp "end"
[ "${t1:-0}" -gt 0 ] || t1=1
ratio=$((tn * 100 / t1))
echo "figures: vendor request ${xu_us} us over USB/IP, ${gadget_us} us over gadgetfs; time(1) ${t1}0 ms, time(${flashed}) ${tn}0 ms, ratio $((ratio / 100)).$((ratio % 100 / 10))$((ratio % 10))"

if [ -z "$failed" ]; then
    echo "LUMO-VM-RESULT: PASS cameras=$flashed gadget-rom-roundtrip=$size gadget-LumoMP=$size2" \
        "xu-request-us=$xu_us gadget-xu-request-us=$gadget_us time1-ms=${t1}0 time${flashed}-ms=${tn}0 not-admitted hotplug in-use-midrun unplug-midrun" \
        "continuous-plugs=6 continuous-ms=${tc}0"
else
    echo "--- gadget log"; tail -30 /tmp/gadget.log; echo "--- usbip log"; tail -30 /tmp/usbip.log
    echo "--- kernel"; dmesg | tail -25
    echo "LUMO-VM-RESULT: FAIL$failed"
fi
echo "LUMO-VM-END"
poweroff -f
