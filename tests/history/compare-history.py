"""compare-history.py FILE SERVER_COPY: the rows of a station's SQLite history against the server's
rows of that history (COPY text of the same columns, in id order): the same rows, once each,
equal in every column. Text that is not UTF-8 in the file is compared as the server keeps it,
each invalid byte replaced. Exit 1 naming the first difference."""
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
    path, server_copy = sys.argv[1:3]
    db = sqlite3.connect(path)
    db.text_factory = lambda b: b.decode("utf-8", "replace")
    rows = db.execute("SELECT * FROM result ORDER BY id").fetchall()
    local = ["\t".join(copy_text(v) for v in row) for row in rows]
    with open(server_copy, encoding="utf-8") as f:
        remote = f.read().splitlines()
    if len(local) != len(remote):
        sys.exit(f"{path}: {len(local)} rows at the station, {len(remote)} on the server")
    for a, b in zip(local, remote):
        if a != b:
            sys.exit(f"{path}: row differs\n station: {a}\n server:  {b}")
    print(f"{path}: {len(local)} rows, each once and equal")


main()
