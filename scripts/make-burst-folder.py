#!/usr/bin/python3
"""Makes a folder that looks like a shoot of bursts, from the shared photos.

    scripts/make-burst-folder.py OUT_DIR [PHOTOS_DIR]

PHOTOS_DIR defaults to ../shared/photos beside the repository. Written into OUT_DIR:

- four bursts of five frames (b1_f1.jpg ... b4_f5.jpg), each frame its photo as a camera's burst
  differs: a shift of about 1 %, a turn of up to 1 degree, +-0.2 EV, motion blur of 7 px in one
  frame (the shaken one), re-encoding at another quality;
- the same photos reframed (r1_zoom.jpg ...): a crop to 70 % around another point, a different
  framing that must not be taken for the burst;
- two real near-duplicate pairs of the shared set (p1_*, p2_*: the same picture saved another way);
- one file present twice (d1_a.jpg, d1_b.jpg, the same bytes);
- seven distinct photos under their own names.

Names tell the truth for tarnovel-moment-bench: a photo's burst is its name up to the first "_".
Uses Debian's python3-opencv and numpy only; the same run always writes the same files.
"""
import os
import shutil
import sys

import cv2
import numpy as np

BURSTS = ["donna_2.jpg", "654px-Aksel_Andersson.jpg", "Alimehemet.jpg", "bar55.jpg"]
PAIRS = [("anne_helene.jpg", "anne_helene_transparent_border.png"), ("grace_hopper.jpg", "grace_hopper_cmyk.jpg")]
TWICE = "wayne_exif_orientation6.jpg"
DISTINCT = ["astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg", "skagen.jpg", "camera.png",
            "Dragonfly_by_Bolly.jpg"]

# Per frame: (shift x, shift y as a fraction of the size, turn in degrees, EV, motion blur px, quality)
FRAMES = [
    (0.0, 0.0, 0.0, 0.0, 0, 92),
    (0.010, 0.004, 0.3, 0.2, 0, 88),
    (-0.008, 0.006, -0.6, -0.2, 0, 90),
    (0.004, -0.010, 1.0, 0.0, 7, 85),
    (-0.012, -0.004, -1.0, 0.1, 0, 80),
]


def frame(image, dx, dy, degrees, ev, blur, quality):
    h, w = image.shape[:2]
    matrix = cv2.getRotationMatrix2D((w / 2, h / 2), degrees, 1.0)
    matrix[0, 2] += dx * w
    matrix[1, 2] += dy * h
    moved = cv2.warpAffine(image, matrix, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    # Exposure on linear light: the sRGB curve approximated by a power of 2.2.
    linear = (moved.astype(np.float32) / 255.0) ** 2.2 * (2.0 ** ev)
    out = np.clip(linear ** (1 / 2.2) * 255.0 + 0.5, 0, 255).astype(np.uint8)
    if blur:
        kernel = np.zeros((blur, blur), np.float32)
        kernel[blur // 2, :] = 1.0 / blur
        out = cv2.filter2D(out, -1, kernel, borderType=cv2.BORDER_REFLECT)
    return cv2.imencode(".jpg", out, [cv2.IMWRITE_JPEG_QUALITY, quality])[1].tobytes()


def reframe(image):
    h, w = image.shape[:2]
    cw, ch = int(w * 0.7), int(h * 0.7)
    x, y = w - cw, (h - ch) // 4
    crop = image[y:y + ch, x:x + cw]
    return cv2.imencode(".jpg", crop, [cv2.IMWRITE_JPEG_QUALITY, 90])[1].tobytes()


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    out = sys.argv[1]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    photos = sys.argv[2] if len(sys.argv) == 3 else os.path.join(root, "..", "shared", "photos")
    os.makedirs(out, exist_ok=True)
    for number, name in enumerate(BURSTS, 1):
        image = cv2.imread(os.path.join(photos, name), cv2.IMREAD_COLOR)
        if image is None:
            print(f"cannot read {name} in {photos}", file=sys.stderr)
            return 1
        for index, settings in enumerate(FRAMES, 1):
            with open(os.path.join(out, f"b{number}_f{index}.jpg"), "wb") as file:
                file.write(frame(image, *settings))
        with open(os.path.join(out, f"r{number}_zoom.jpg"), "wb") as file:
            file.write(reframe(image))
    for number, (first, second) in enumerate(PAIRS, 1):
        for letter, name in zip("ab", (first, second)):
            shutil.copyfile(os.path.join(photos, name), os.path.join(out, f"p{number}_{letter}{os.path.splitext(name)[1]}"))
    for letter in "ab":
        shutil.copyfile(os.path.join(photos, TWICE), os.path.join(out, f"d1_{letter}.jpg"))
    for name in DISTINCT:
        shutil.copyfile(os.path.join(photos, name), os.path.join(out, name.replace("_", "-")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
