"""The README's Python example runs as written, on an emulated line of one camera with OSD
and H.264, with a fw.bin for its chip in the working folder."""

import os
import re
import subprocess
import sys

from conftest import REPO


def test_readme_example_runs(tmp_path):
    with open(os.path.join(REPO, "README.md")) as f:
        readme = f.read()
    section = readme.split("\n## Python\n", 1)[1]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    (tmp_path / "line.ini").write_text("[camera 1]\nchip = QT7421\nctrl = XU\n")
    image = bytearray(b"\x5a" * 2048)
    image[0x40:0x42] = b"ED"  # the QT7421's signature
    (tmp_path / "fw.bin").write_bytes(bytes(image))
    env = dict(os.environ, LUMO_WORLD=f"emu:{tmp_path / 'line.ini'}",
               PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0].split() == ["0", "2E1A:7421", "QT7421", "65536"]
    assert lines[-1].startswith("272 ")  # the H.264 unit's version, 0x0110
