#!/usr/bin/python3
"""Tables of two tarnovel-portrait-terms runs (a model before and after a change) on the
calibration set, in Markdown.

usage: scripts/portrait-calibration-report.py MANIFEST BEFORE.tsv AFTER.tsv

MANIFEST is the calibration set's manifest.tsv (scripts/portrait-calibration.py); the two runs
must list its pictures in the same order. Without a manifest entry (a run on other photos) a
picture is reported as a ranking only.
"""
import csv
import os
import sys

TERMS = ["term_face", "term_sharpness", "term_exposure", "term_smile", "term_eyes"]


def read(path):
    with open(path) as f:
        return list(csv.DictReader(f, delimiter="\t"))


def terms(row):
    return " ".join("%s %.3g" % (t[5:], float(row[t])) for t in TERMS if t in row)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    manifest = {r["file"]: r for r in read(sys.argv[1])} if os.path.exists(sys.argv[1]) else {}
    before, after = read(sys.argv[2]), read(sys.argv[3])
    rows = []
    for b, a in zip(before, after):
        name = os.path.basename(a["path"])
        m = manifest.get(name, {"group": name, "kind": "photo", "level": ""})
        rows.append((m, b, a))

    if not manifest:
        print("| rank after | rank before | photo | before | after | after: terms | before: terms |\n"
              "|---|---|---|---|---|---|---|")
        ranked = sorted(rows, key=lambda r: -float(r[2]["out0"]))
        before_rank = {id(r): k for k, r in enumerate(sorted(rows, key=lambda r: -float(r[1]["out0"])), 1)}
        for i, row in enumerate(ranked, 1):
            m, b, a = row
            print("| %d | %d | %s | %.2f | %.2f | %s | %s |" % (i, before_rank[id(row)], m["group"], float(b["out0"]),
                                                             float(a["out0"]), terms(a), terms(b)))
        return 0

    groups = []
    for m, _, _ in rows:
        if m["group"] not in groups:
            groups.append(m["group"])

    print("### Bursts (spread = 1 - worst / best)\n")
    print("| subject | before: scores | before: spread | after: scores | after: spread |\n|---|---|---|---|---|")
    for g in groups:
        burst = [(b, a) for m, b, a in rows if m["group"] == g and m["kind"] == "burst"]
        if not burst:
            continue
        line = [g]
        for k in (0, 1):
            v = [float(r[k]["out0"]) for r in burst]
            line += [" ".join("%.1f" % x for x in v), "%.1f %%" % (100 * (1 - min(v) / max(v)))]
        print("| " + " | ".join(line) + " |")

    for kind, title in [("sharp shake defocus", "Blur on the face enlarged to 224 px"),
                        ("photo shake|photo defocus", "Blur on the photo at its own size"),
                        ("stops", "Exposure"), ("whole", "Whole pictures of turned portraits (no face found)")]:
        kinds = kind.split("|") if "|" in kind else kind.split()
        print("\n### %s\n" % title)
        print("| subject | picture | before | after | after: terms | before: terms |\n|---|---|---|---|---|---|")
        for g in groups:
            if kind == "stops":
                orig = [(m, b, a) for m, b, a in rows if m["group"] == g and m["level"] == "original"]
            else:
                orig = []
            for m, b, a in orig + [(m, b, a) for m, b, a in rows if m["group"] == g and m["kind"] in kinds]:
                print("| %s | %s %s | %.2f | %.2f | %s | %s |" % (g, m["kind"] if m["kind"] != "burst" else "",
                                                                m["level"], float(b["out0"]), float(a["out0"]),
                                                                terms(a), terms(b)))

    print("\n### Pictures without a person, and false boxes\n")
    print("| picture | before | after | after: terms | before: terms |\n|---|---|---|---|---|")
    for m, b, a in rows:
        if m["kind"] == "none":
            print("| %s (%s) | %.2f | %.2f | %s | %s |" % (m["group"], m["level"], float(b["out0"]), float(a["out0"]),
                                                         terms(a), terms(b)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
