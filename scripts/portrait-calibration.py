#!/usr/bin/python3
"""Makes the portrait model's calibration set from ../shared/photos (nothing of it is committed:
it is remade the same, pixel for pixel, from the shared photos).

usage: scripts/portrait-calibration.py OUTPUT_DIR [PHOTOS_DIR]

Writes into OUTPUT_DIR:
  *.png, *.jpg   the pictures;
  list.txt       one line per picture for tarnovel-portrait-terms: its path, and for a degraded
                 copy the rectangle of its original's face (so that the copy is judged at the
                 same crop, whatever the detector makes of the copy);
  manifest.tsv   the same pictures in the same order: file, group, kind, level.

Kinds:
  burst     five frames of one photo that a person cannot tell apart: the photo, shifted by 1 %,
            +0.2 EV, -0.2 EV, re-encoded as JPEG (quality 85); cut where the detector finds the
            face in each frame, as in a real burst;
  sharp     the photo scaled so that its face box is 224 pixels wide: the start of the blur ladders;
  shake     motion blur of L pixels of the 224 crop (horizontal, and one diagonal);
  defocus   a disc blur of radius R pixels of the 224 crop;
  photo shake, photo defocus  the same blur on the photo at its own size (the lengths scaled by
            the face box's width over 224), cut at the original's box: for a small face the
            program's enlargement of the crop softens the blur;
  stops     exposure changed by S stops (on linear light, clipped: +S blows highlights out);
  whole     a portrait turned by A degrees, so that the frontal cascade no longer finds the face:
            scored as the whole picture, as the program does;
  none      the shared photos without a person, and the cascade's false boxes.
"""
import os
import sys

import cv2
import numpy as np

CROP = 224
# Photos whose first face is a real, single face: the subjects of the bursts and ladders.
SUBJECTS = [
    "astronaut.png",
    "grace_hopper.jpg",
    "anne_helene.jpg",
    "jesper_2.jpg",
    "654px-Aksel_Andersson.jpg",
    "Alimehemet.jpg",
    "wayne_exif_orientation6.jpg",
]
NO_FACE = [
    "coffee.png",
    "chelsea.png",
    "rocket.jpg",
    "donna_2.jpg",
    "skagen.jpg",
    "camera.png",
    "tulips_alpha.png",
    "hdr_room_16bit.png",
    "seeding_by_Clements_Engelhardt.jpg",
    "Dragonfly_by_Bolly.jpg",
    "sunset_by_Aitzol_Berasategi.jpg",
    "picosdeeuropa_by_Aitzol_Berasategi.jpg",
    "jesper.jpg",  # its only box is a patch of skin beside the eye
]
SHAKE = [3, 5, 7, 9]
DEFOCUS = [1, 2, 3, 4]
STOPS = [-3, -2, -1, 1, 2]
TURNS = [30, -30, 45, -45]


def faces_of(rgb, cascade):
    grey = cv2.cvtColor(rgb, cv2.COLOR_BGR2GRAY)  # as the program makes it from R, G, B
    found = cascade.detectMultiScale(grey, 1.1, 5)
    return [tuple(int(v) for v in r) for r in found]


def to_linear(rgb):
    v = rgb.astype(np.float64) / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def to_srgb(linear):
    v = np.clip(linear, 0.0, 1.0)
    v = np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)
    return np.clip(np.round(v * 255.0), 0, 255).astype(np.uint8)


def exposure(rgb, stops):
    return to_srgb(to_linear(rgb) * (2.0 ** stops))


def motion(rgb, length, angle):
    """A straight streak of `length` pixels (fractional ends weighted by their coverage)."""
    half = int(np.ceil(length / 2.0)) + 1
    size = 2 * half + 1
    kernel = np.zeros((size, size), np.float64)
    for x in range(size):
        # Coverage of the pixel [x - 0.5, x + 0.5] by the segment [-length / 2, length / 2].
        lo, hi = max(x - half - 0.5, -length / 2.0), min(x - half + 0.5, length / 2.0)
        kernel[half, x] = max(0.0, hi - lo)
    kernel = cv2.warpAffine(kernel, cv2.getRotationMatrix2D((half, half), angle, 1.0), (size, size),
                            flags=cv2.INTER_LINEAR)
    kernel /= kernel.sum()
    return cv2.filter2D(rgb, -1, kernel, borderType=cv2.BORDER_REFLECT)


def disc(rgb, radius):
    """A disc of `radius` pixels, each kernel pixel weighted by its covered area (8 x 8 samples)."""
    half = int(np.ceil(radius)) + 1
    size = 2 * half + 1
    fine = (np.arange(size * 8) + 0.5) / 8.0 - half - 0.5
    y, x = np.meshgrid(fine, fine, indexing="ij")
    inside = (x * x + y * y <= radius * radius).astype(np.float64)
    kernel = inside.reshape(size, 8, size, 8).mean(axis=(1, 3))
    kernel /= kernel.sum()
    return cv2.filter2D(rgb, -1, kernel, borderType=cv2.BORDER_REFLECT)


def shift(rgb, fraction):
    h, w = rgb.shape[:2]
    m = np.float32([[1, 0, fraction * w], [0, 1, fraction * h]])
    return cv2.warpAffine(rgb, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


def turn(rgb, degrees):
    h, w = rgb.shape[:2]
    m = cv2.getRotationMatrix2D((w / 2, h / 2), degrees, 1.0)
    return cv2.warpAffine(rgb, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    photos = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.environ.get("TARNOVEL_TEST_DATA", os.path.join(root, "..", "shared")), "photos")
    cascade = cv2.CascadeClassifier("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml")
    cv2.setNumThreads(1)
    os.makedirs(out, exist_ok=True)
    list_lines, manifest = [], ["file\tgroup\tkind\tlevel"]

    def save(name, bgr, group, kind, level, rect=None, jpeg_quality=None):
        path = os.path.join(out, name)
        if jpeg_quality:
            cv2.imwrite(path, bgr, [cv2.IMWRITE_JPEG_QUALITY, jpeg_quality])
        else:
            cv2.imwrite(path, bgr)
        list_lines.append(path + ("" if rect is None else " %d %d %d %d" % rect))
        manifest.append("%s\t%s\t%s\t%s" % (name, group, kind, level))

    for photo in SUBJECTS:
        bgr = cv2.imread(os.path.join(photos, photo), cv2.IMREAD_COLOR)
        stem = os.path.splitext(photo)[0]
        rgb = cv2.cvtColor(bgr, cv2.COLOR_BGR2RGB)
        rect = faces_of(rgb, cascade)[0]
        # The burst: frames a person cannot tell apart.
        save(stem + "_burst_0.png", bgr, stem, "burst", "original")
        save(stem + "_burst_1.png", shift(bgr, 0.01), stem, "burst", "shift 1%")
        save(stem + "_burst_2.png", exposure(bgr, 0.2), stem, "burst", "+0.2 EV")
        save(stem + "_burst_3.png", exposure(bgr, -0.2), stem, "burst", "-0.2 EV")
        save(stem + "_burst_4.jpg", bgr, stem, "burst", "JPEG 85", jpeg_quality=85)
        # Blur is measured in pixels of the 224 crop: the photo is first scaled so that its face
        # box is 224 pixels wide, then blurred, and cut at the scaled box.
        f = CROP / rect[2]
        big = cv2.resize(bgr, None, fx=f, fy=f, interpolation=cv2.INTER_CUBIC if f > 1 else cv2.INTER_AREA)
        big_rect = (int(round(rect[0] * f)), int(round(rect[1] * f)), CROP, CROP)
        save("%s_sharp.png" % stem, big, stem, "sharp", "0 px", big_rect)
        for length in SHAKE:
            save("%s_shake_%d.png" % (stem, length), motion(big, length, 0), stem, "shake", "%d px" % length, big_rect)
        save("%s_shake_diag7.png" % stem, motion(big, 7, 45), stem, "shake", "7 px at 45 deg", big_rect)
        for radius in DEFOCUS:
            save("%s_defocus_%d.png" % (stem, radius), disc(big, radius), stem, "defocus", "r %d px" % radius,
                 big_rect)
        # The same blur made on the photo as it is (lengths scaled by the box's width over 224), cut
        # where the program cuts it: a small face's crop is enlarged, blur included.
        for length in SHAKE:
            save("%s_photo_shake_%d.png" % (stem, length), motion(bgr, length / f, 0), stem, "photo shake",
                 "%d px" % length, rect)
        for radius in DEFOCUS:
            save("%s_photo_defocus_%d.png" % (stem, radius), disc(bgr, radius / f), stem, "photo defocus",
                 "r %d px" % radius, rect)
        for stops in STOPS:
            save("%s_stops_%+d.png" % (stem, stops), exposure(bgr, stops), stem, "stops", "%+d EV" % stops, rect)
        for degrees in TURNS:
            turned = turn(bgr, degrees)
            if not faces_of(cv2.cvtColor(turned, cv2.COLOR_BGR2RGB), cascade):
                save("%s_turned_%+d.png" % (stem, degrees), turned, stem, "whole", "turned %+d deg" % degrees)
    for photo in NO_FACE:
        bgr = cv2.imread(os.path.join(photos, photo), cv2.IMREAD_COLOR)
        stem = os.path.splitext(photo)[0]
        if max(bgr.shape[:2]) > 1600:  # the program scores the picture shrunk to 224 anyway
            f = 1600.0 / max(bgr.shape[:2])
            rect = faces_of(cv2.cvtColor(bgr, cv2.COLOR_BGR2RGB), cascade)
            if rect:  # keep the false box where the program finds it, at the full size
                save(stem + ".png", bgr, stem, "none", "false box")
                continue
            bgr = cv2.resize(bgr, None, fx=f, fy=f, interpolation=cv2.INTER_AREA)
        save(stem + ".png", bgr, stem, "none", "no person")
    with open(os.path.join(out, "list.txt"), "w") as f:
        f.write("\n".join(list_lines) + "\n")
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("\n".join(manifest) + "\n")
    print("wrote %d pictures to %s" % (len(list_lines), out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
