#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_btree_walk: small releases with the real schemas and pages of
512 or 1024 bytes, so that a few tens of KB hold scanned B-trees of height 2 and 3, and copies of
some with their trees damaged. Run once from the repository root:
    python3 tests/fuzz/make_btree_walk_corpus.py tests/fuzz/corpus/btree_walk
"""
import os
import random
import sqlite3
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = os.path.join(HERE, "..", "support")


def schema(name):
    with open(os.path.join(SCHEMAS, name + ".schema.sql"), encoding="utf-8") as f:
        return f.read()


def hexdigits(rng, n, upper=True):
    s = "".join(rng.choice("0123456789abcdef") for _ in range(n))
    return s.upper() if upper else s


def file_name(rng):
    stem = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(3, 10)))
    return stem + rng.choice([".dll", ".exe", ".txt", ".jpg", ""])


def build(path, page_size, script, rows, encoding="UTF-8"):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute(f"PRAGMA page_size = {page_size}")
    db.execute(f"PRAGMA encoding = '{encoding}'")
    db.executescript(script)
    rows(db)
    db.commit()
    db.close()


def minimal_rows(count, seed, hash_len=(64, 40, 32, 8), prefixes=("",)):
    def fill(db):
        rng = random.Random(seed)
        values = []
        for i in range(count):
            values.append((rng.choice(prefixes) + hexdigits(rng, hash_len[0]), hexdigits(rng, hash_len[1]),
                           hexdigits(rng, hash_len[2]), hexdigits(rng, hash_len[3]),
                           file_name(rng), rng.randint(0, 1 << 20), rng.randint(1, 40)))
        # A hash listed twice, under another name: DISTINCT_HASH keeps one row of it.
        values.append(values[0][:4] + ("copy_" + values[0][4],) + values[0][5:])
        rng.shuffle(values)
        db.executemany("INSERT INTO FILE VALUES (?, ?, ?, ?, ?, ?, ?)", values)
    return fill


def full_rows(count, seed, rowid_step=1, rowid_base=1):
    def fill(db):
        rng = random.Random(seed)
        objects = list(range(1, count + 1))
        rng.shuffle(objects)
        for po_id, object_id in enumerate(objects, 1):
            db.execute("INSERT INTO PACKAGE_OBJECT VALUES (?, ?, ?)",
                       (po_id, rng.randint(1, 30), object_id))
        for i in range(count):
            rowid = rowid_base + i * rowid_step + rng.randint(0, max(0, rowid_step - 1))
            name = file_name(rng)
            stem, _, ext = name.partition(".")
            # Some objects have no package: the view's join leaves them out.
            object_id = i + 1 if i % 17 else count + 1000 + i
            db.execute(
                "INSERT INTO METADATA (rowid, metadata_id, object_id, key_hash, path, file_name, "
                "extension, bytes, crc32, md5, sha1, sha256, update_date) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2024-01-01 00:00:00')",
                (rowid, i + 1, object_id, hexdigits(rng, 8, False), "/p/" + stem[:3], stem, ext,
                 rng.randint(0, 1 << 24), hexdigits(rng, 8, False), hexdigits(rng, 32, False),
                 hexdigits(rng, 40, False), hexdigits(rng, 64, False)))
    return fill


# --- damage, after SQLite's file format ---

def page(size, n):
    return (n - 1) * size


def root_of(path, name):
    db = sqlite3.connect(f"file:{path}?immutable=1", uri=True)
    (root,) = db.execute("SELECT rootpage FROM sqlite_schema WHERE name = ?", (name,)).fetchone()
    db.close()
    return root


def interior_cells(data, size, n):
    """(type, offsets of the cells' child pointers, offset of the right-most pointer)."""
    at = page(size, n)
    head = at + (100 if n == 1 else 0)
    kind = data[head]
    assert kind in (0x02, 0x05), f"page {n} is no interior page"
    cells = struct.unpack(">H", data[head + 3:head + 5])[0]
    pointers = [at + struct.unpack(">H", data[head + 12 + 2 * i:head + 14 + 2 * i])[0]
                for i in range(cells)]
    return kind, pointers, head + 8


def child(data, at):
    return struct.unpack(">I", data[at:at + 4])[0]


def swap_children(data, size, n, i, j):
    _, cells, right = interior_cells(data, size, n)
    slots = cells + [right]
    a, b = slots[i], slots[j]
    data[a:a + 4], data[b:b + 4] = data[b:b + 4], data[a:a + 4]


def interior_below(data, size, root):
    """The first interior page below the root, when the tree has three levels or more."""
    _, cells, _ = interior_cells(data, size, root)
    first = child(data, cells[0])
    head = page(size, first)
    return first if data[head] in (0x02, 0x05) else None


def height(data, size, root):
    levels, n = 1, root
    while data[page(size, n) + (100 if n == 1 else 0)] in (0x02, 0x05):
        _, cells, _ = interior_cells(data, size, n)
        n = child(data, cells[0])
        levels += 1
    return levels


def raise_index_separator(data, size, n, i):
    """Raises the first column of index cell `i` of interior page `n`: its first text byte."""
    _, cells, _ = interior_cells(data, size, n)
    at = cells[i] + 4
    # payload size varint, then the record: header size, serial types, values.
    while data[at] & 0x80:
        at += 1
    at += 1
    header = data[at]
    first_value = at + header
    data[first_value] = ord("F")


def raise_table_separator(data, size, n, i, by):
    _, cells, _ = interior_cells(data, size, n)
    at = cells[i] + 4
    # The rowid keeps its length: only its last byte grows.
    end = at
    while data[end] & 0x80:
        end += 1
    data[end] = min(0x7f, data[end] + by)


def main(out):
    os.makedirs(out, exist_ok=True)
    tmp = os.path.join(out, ".tmp.db")
    seeds = {}

    def make(name, *args, **kw):
        build(tmp, *args, **kw)
        with open(tmp, "rb") as f:
            seeds[name] = bytearray(f.read())

    minimal, full = schema("minimal"), schema("full")
    make("minimal_1k", 1024, minimal, minimal_rows(130, 1))
    make("minimal_512_spill", 512, minimal, minimal_rows(70, 3))
    make("minimal_512_short", 512, minimal, minimal_rows(260, 4, hash_len=(16, 10, 8, 8)))
    # Keys beyond ASCII, whose UTF-16 bytes sort otherwise than their characters.
    make("minimal_utf16le_text", 512, minimal,
         minimal_rows(180, 5, hash_len=(10, 8, 8, 4),
                      prefixes=("", "7", "A", "\u00c3", "\u00e9", "\ua9c3", "\u4e2d", "\U0001f600")),
         encoding="UTF-16le")
    make("minimal_utf16be_small", 1024, minimal, minimal_rows(70, 6, hash_len=(20, 8, 8, 4)),
         encoding="UTF-16be")
    make("full_512", 512, full, full_rows(150, 7))
    make("full_512_sparse", 512, full, full_rows(130, 8, rowid_step=1000, rowid_base=1 << 40))
    make("full_1k", 1024, full, full_rows(90, 9))

    # Damaged copies: the walk or the order check must refuse each.
    d = bytearray(seeds["minimal_1k"])
    root = root_of(tmp_of(out, "minimal_1k", seeds), "sqlite_autoindex_FILE_1")
    swap_children(d, 1024, root, 0, 1)
    seeds["damaged_minimal_root_children_swapped"] = d

    d = bytearray(seeds["minimal_1k"])
    below = interior_below(d, 1024, root)
    swap_children(d, 1024, below, 1, 2)
    seeds["damaged_minimal_leaves_swapped"] = d

    d = bytearray(seeds["minimal_1k"])
    raise_index_separator(d, 1024, below, 0)
    seeds["damaged_minimal_separator_raised"] = d

    d = bytearray(seeds["full_512"])
    root = root_of(tmp_of(out, "full_512", seeds), "METADATA")
    below = interior_below(d, 512, root)
    swap_children(d, 512, below, 2, 3)
    seeds["damaged_full_leaves_swapped"] = d

    d = bytearray(seeds["full_512"])
    raise_table_separator(d, 512, below, 1, 5)
    seeds["damaged_full_separator_raised"] = d

    os.remove(tmp)
    for name, data in seeds.items():
        # The fuzz target takes the stretches' least leaf count from the last byte.
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    report(out, seeds)


def tmp_of(out, name, seeds):
    path = os.path.join(out, ".tmp.db")
    with open(path, "wb") as f:
        f.write(seeds[name])
    return path


def report(out, seeds):
    for name, data in sorted(seeds.items()):
        size = struct.unpack(">H", data[16:18])[0]
        path = tmp_of(out, name, seeds)
        try:
            tree = "sqlite_autoindex_FILE_1" if name.startswith(("minimal", "damaged_minimal")) \
                else "METADATA"
            h = height(data, size, root_of(path, tree))
        except Exception as e:  # a damaged seed may not be read back
            h = f"? ({e})"
        os.remove(path)
        print(f"{name}: {len(data)} bytes, page {size}, height {h}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "btree_walk"))
