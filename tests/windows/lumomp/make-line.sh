# Sourced by the LumoMP scripts: make_line DIR CAMERAS [EXTRA_KEYS_OF_LAST_CAMERA] writes
# DIR/line.ini (QT7421 cameras with a 64 KB SPI flash, ROM files in DIR/roms) and DIR/fw.bin,
# a 16 KB image for that chip (signature "ED" at 0x40, ROM size in 512-byte units at 0x46 and
# 0x56, a counting pattern with "LM" and the offset every 256 bytes), with LumoMP.ini naming it.
make_line() {
  local dir=$1 cameras=$2 extra=${3:-}
  mkdir -p "$dir"
  { printf '[line]\nromdir = roms\n'
    for i in $(seq 1 "$cameras"); do
      printf '\n[camera %d]\nchip = QT7421\nrom = spi:WINBOND W25X10CL\ndriver = class\n' "$i"
      [ "$i" = "$cameras" ] && [ -n "$extra" ] && printf '%s\n' "$extra"
    done
  } > "$dir/line.ini"
  python3 - "$dir/fw.bin" <<'PY'
import sys
n = 16384
img = bytearray((i * 7 + 0x11) & 0xFF for i in range(n))
for i in range(0, n, 256):
    img[i:i + 4] = b"LM" + bytes((i >> 8, i & 0xFF))
img[0x40:0x58] = bytes(24)
img[0x40:0x42] = b"ED"
img[0x46] = img[0x56] = 65536 // 512 & 0xFF
open(sys.argv[1], "wb").write(img)
PY
  printf '[SETTING]\r\nBinFile=fw.bin\r\n' > "$dir/LumoMP.ini"
}

# rom_matches ROM_FILE IMAGE: the ROM file's first 64 KB are the image followed by erased bytes.
rom_matches() {
  python3 - "$1" "$2" <<'PY'
import sys
rom = open(sys.argv[1], "rb").read()[:65536]
img = open(sys.argv[2], "rb").read()
want = img + b"\xff" * (65536 - len(img))
if rom != want:
    bad = next(i for i in range(min(len(rom), len(want))) if rom[i] != want[i]) if len(rom) == len(want) else len(rom)
    sys.exit("%s differs from the image at 0x%04X" % (sys.argv[1], bad))
PY
}
