#!/usr/bin/python3
"""Makes the benchmark folder of scripts/bench-folder.sh: COUNT camera-size JPEGs from SOURCE.

Each photo is a crop of 60-100 % of each side of a source photo, scaled to 12-24 megapixels,
mirrored half of the time, with its brightness changed and grain added, saved at JPEG quality
88-92. Each photo's choices depend only on its number, so a folder made in pieces (photos that
exist are kept) is the same as one made at once.

Usage: make-bench-folder.py SOURCE FOLDER COUNT
"""
import multiprocessing
import os
import random
import sys

import cv2
import numpy as np


def source_names(source):
    return sorted(n for n in os.listdir(source) if n.lower().endswith((".jpg", ".jpeg", ".png")))


def make(job):
    source, folder, names, i = job
    path = os.path.join(folder, "IMG_%04d.jpg" % (i + 1))
    if os.path.exists(path):
        return
    rng = random.Random(20261218 + i)
    image = None
    while image is None or min(image.shape[:2]) < 64:
        image = cv2.imread(os.path.join(source, names[rng.randrange(len(names))]), cv2.IMREAD_COLOR)
    h, w = image.shape[:2]
    ch, cw = int(h * rng.uniform(0.6, 1.0)), int(w * rng.uniform(0.6, 1.0))
    y, x = rng.randint(0, h - ch), rng.randint(0, w - cw)
    crop = image[y:y + ch, x:x + cw]
    scale = (rng.uniform(12e6, 24e6) / (cw * ch)) ** 0.5
    big = cv2.resize(crop, (int(cw * scale), int(ch * scale)), interpolation=cv2.INTER_CUBIC)
    if rng.random() < 0.5:
        big = cv2.flip(big, 1)
    big = cv2.convertScaleAbs(big, alpha=rng.uniform(0.75, 1.25), beta=rng.uniform(-20, 20))
    grain = np.empty(big.shape, np.int16)
    cv2.setRNGSeed(i)
    cv2.randn(grain, 0, rng.uniform(1, 6))
    big = cv2.add(big, grain, dtype=cv2.CV_8U)
    # Written under another name first, so an interrupted run leaves no half photo behind.
    cv2.imwrite(path + ".part.jpg", big, [cv2.IMWRITE_JPEG_QUALITY, rng.randint(88, 92)])
    os.rename(path + ".part.jpg", path)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    names = source_names(source)
    os.makedirs(folder, exist_ok=True)
    with multiprocessing.Pool(max(1, os.cpu_count() // 2)) as pool:
        pool.map(make, [(source, folder, names, i) for i in range(count)], chunksize=1)


if __name__ == "__main__":
    main()
