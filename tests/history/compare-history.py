"""compare-history.py FILE STATION SERVER_COPY: the station's rows in its SQLite history against
the server's rows of that station (COPY text, in id order): the same rows, once each, equal in
every column. Exit 1 naming the first difference."""
import sqlite3
import sys


def copy_text(value):
    if value is None:
        return "\\N"
    if isinstance(value, float):
        # The server prints a double as its shortest exact text, as Python does.
        text = repr(value)
        return text[:-2] if text.endswith(".0") else text
    text = str(value)
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def main():
    path, station, server_copy = sys.argv[1:4]
    db = sqlite3.connect(path)
    rows = db.execute("SELECT * FROM result WHERE station = ? ORDER BY id", (station,)).fetchall()
    local = ["\t".join(copy_text(v) for v in row) for row in rows]
    with open(server_copy, encoding="utf-8") as f:
        remote = f.read().splitlines()
    if len(local) != len(remote):
        sys.exit(f"{station}: {len(local)} rows at the station, {len(remote)} on the server")
    for a, b in zip(local, remote):
        if a != b:
            sys.exit(f"{station}: row differs\n station: {a}\n server:  {b}")
    print(f"{station}: {len(local)} rows, each once and equal")


main()
