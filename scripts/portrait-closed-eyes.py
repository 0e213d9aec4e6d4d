#!/usr/bin/python3
"""Closed-eye material for the portrait model's eyes term: paints closed lids over the open eyes
of photos, at the eye outlines the face-mesh network finds, the way one would retouch them by
hand (crudely: the eye filled with the colour of the lid above it, a dark lash line along the
lower lid, the edges feathered). Nothing of it is committed; it is remade from the shared photos.

usage: build/tarnovel-portrait-terms --param P --bin B --cascade C --list PHOTOS.txt \\
           --blobs eye_landmarks > landmarks.tsv
       scripts/portrait-closed-eyes.py landmarks.tsv OUTPUT_DIR

Writes OUTPUT_DIR/<photo>_open.png and <photo>_closed.png, and OUTPUT_DIR/list.txt for
tarnovel-portrait-terms (both cut at the open photo's face box).
"""
import csv
import os
import sys

import cv2
import numpy as np

# Eye outlines of the face mesh (468 landmarks), and their lower lids from corner to corner.
LEFT = [33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246]
RIGHT = [362, 382, 381, 380, 374, 373, 390, 249, 263, 466, 388, 387, 386, 385, 384, 398]
LOWER_LEFT = LEFT[:9]
LOWER_RIGHT = RIGHT[:9]
MESH_SIDE = 192


def close_eyes(img, points, box_width):
    painted = img.copy().astype(np.float64)
    mask = np.zeros(img.shape[:2], np.float64)
    for contour, lower in [(LEFT, LOWER_LEFT), (RIGHT, LOWER_RIGHT)]:
        outline = points[contour]
        width = np.linalg.norm(points[contour[0]] - points[contour[8]])
        height = max(outline[:, 1].max() - outline[:, 1].min(), 1)
        # The lid's colour: a band just above the upper lid.
        band = outline.copy()
        band[:, 1] -= height * 1.3
        m = np.zeros(img.shape[:2], np.uint8)
        cv2.fillPoly(m, [np.round(band).astype(np.int32)], 1)
        colour = np.median(img[m > 0], axis=0)
        eye = np.zeros(img.shape[:2], np.uint8)
        centre = outline.mean(0)
        cv2.fillPoly(eye, [np.round(centre + (outline - centre) * 1.25).astype(np.int32)], 1)
        dark = np.percentile(img[eye > 0].reshape(-1, 3), 5, axis=0)
        painted[eye > 0] = colour
        mask = np.maximum(mask, eye.astype(np.float64))
        # The lash line along the lower lid.
        cv2.polylines(painted, [np.round(points[lower]).astype(np.int32)], False,
                      tuple(float(c) for c in 0.6 * dark + 0.4 * colour), max(1, int(round(width / 14))), cv2.LINE_AA)
    soft = cv2.GaussianBlur(painted, (0, 0), max(box_width / 224, 0.6))
    feather = cv2.GaussianBlur(mask, (0, 0), max(box_width / 224 * 1.5, 0.8))[..., None]
    return np.clip(img * (1 - feather) + soft * feather, 0, 255).astype(np.uint8)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    lines = []
    with open(sys.argv[1]) as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for r in rows:
        img = cv2.imread(r["path"], cv2.IMREAD_COLOR)
        x, y, w, h = map(int, r["rect"].split(","))
        v = np.array([float(t) for t in r["eye_landmarks"].split(",")]).reshape(468, 3)
        points = np.stack([x + v[:, 0] / MESH_SIDE * w, y + v[:, 1] / MESH_SIDE * h], 1)
        name = os.path.splitext(os.path.basename(r["path"]))[0]
        for kind, picture in [("open", img), ("closed", close_eyes(img, points, w))]:
            path = os.path.join(out, "%s_%s.png" % (name, kind))
            cv2.imwrite(path, picture)
            lines.append("%s %d %d %d %d" % (path, x, y, w, h))
    with open(os.path.join(out, "list.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %d pictures to %s" % (len(lines), out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
