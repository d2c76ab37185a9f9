"""Images signed with the minisign program pass lumo.verify_image; unsigned, changed or foreign
ones raise SignatureError with the reason."""

import os
import shutil
import subprocess

import pytest

import lumo

MINISIGN = shutil.which("minisign")
pytestmark = pytest.mark.skipif(MINISIGN is None, reason="minisign is not installed")


def _key(folder, name):
    subprocess.run([MINISIGN, "-G", "-W", "-p", f"{name}.pub", "-s", f"{name}.sec"], cwd=folder, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(folder, f"{name}.pub"), encoding="utf-8") as f:
        return f.read().splitlines()[1]


def _sign(folder, name, image, comment):
    subprocess.run([MINISIGN, "-S", "-s", f"{name}.sec", "-m", image, "-t", comment], cwd=folder, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def test_verify_image(tmp_path):
    good, other = _key(tmp_path, "good"), _key(tmp_path, "other")
    image = tmp_path / "fw.bin"
    image.write_bytes(bytes(range(256)) * 4)
    with pytest.raises(lumo.SignatureError, match="no signature"):
        lumo.verify_image(image, [good])
    _sign(tmp_path, "good", "fw.bin", "release 4.2")
    assert lumo.verify_image(image, [other, good]) == "release 4.2"
    assert lumo.verify_image(image, f"{other},{good}") == "release 4.2"
    with pytest.raises(lumo.SignatureError, match="unknown key"):
        lumo.verify_image(image, [other])
    with pytest.raises(lumo.SignatureError, match="does not match"):
        lumo.verify_image(image, [good], data=b"\xff" + image.read_bytes()[1:])
    (tmp_path / "fw.bin.minisig").write_bytes(b"")
    with pytest.raises(lumo.SignatureError, match="damaged signature file: empty"):
        lumo.verify_image(image, [good])
    with pytest.raises(lumo.SignatureError, match="trusted keys cannot be read"):
        lumo.verify_image(image, ["not a key"])


def test_verify_image_takes_paths_as_the_system_names_them(tmp_path):
    """A path with a NUL byte names no file (never the image read as its own signature); a name that
    is not UTF-8 is the file of that name, as bytes or as Python's text for it."""
    good = _key(tmp_path, "good")
    image = tmp_path / "fw.bin"
    image.write_bytes(bytes(range(256)) * 4)
    _sign(tmp_path, "good", "fw.bin", "release 4.2")
    with pytest.raises(ValueError):
        lumo.verify_image(str(image) + "\0", [good], data=image.read_bytes())
    with pytest.raises(ValueError):
        lumo.verify_image(os.fsencode(image) + b"\0.x", [good], data=image.read_bytes())

    raw = os.fsencode(tmp_path) + b"/fw-\xff.bin"
    with open(raw, "wb") as f:
        f.write(image.read_bytes())
    with open(raw + b".minisig", "wb") as f:
        f.write((tmp_path / "fw.bin.minisig").read_bytes())
    # a signature of another image where a reader that replaced the odd byte would look
    with open(os.fsencode(tmp_path) + "/fw-\ufffd.bin.minisig".encode("utf-8"), "wb") as f:
        f.write(b"untrusted comment: not this one\n")
    assert lumo.verify_image(raw, [good]) == "release 4.2"
    assert lumo.verify_image(os.fsdecode(raw), [good]) == "release 4.2"
    os.remove(raw + b".minisig")
    with pytest.raises(lumo.SignatureError, match="no signature"):
        lumo.verify_image(raw, [good])


def test_a_fifo_as_the_signature_is_refused_at_once(tmp_path):
    good = _key(tmp_path, "good")
    image = tmp_path / "fw.bin"
    image.write_bytes(bytes(range(256)) * 4)
    os.mkfifo(tmp_path / "fw.bin.minisig")
    with pytest.raises(lumo.SignatureError, match="not a regular file"):
        lumo.verify_image(image, [good])


def test_a_fifo_as_the_image_is_refused_at_once(tmp_path):
    good = _key(tmp_path, "good")
    os.mkfifo(tmp_path / "fw.bin")
    with pytest.raises(OSError, match="not a regular file"):
        lumo.verify_image(tmp_path / "fw.bin", [good])
