#!/usr/bin/python3
"""Makes the camera-format photos the tests and benchmarks read, from one JPEG photo.

No camera files are at hand, so they are made: a DNG is a TIFF whose main image is the Bayer
mosaic of the photo (linear light, RGGB) with a handful of DNG tags, and, in the variant with a
preview, the photo's own JPEG bytes in a sub-IFD as the embedded preview (as cameras embed theirs).
HEIC comes from heif-enc, the animated WebP from img2webp, the 16-bit and CMYK TIFFs from
ImageMagick. Run at development time only (Debian's numpy, python3-opencv, libheif-examples,
webp and imagemagick); the tests read the committed results.

    scripts/make-camera-fixtures.py PHOTO.jpg OUT_DIR [--broken]

writes OUT_DIR/<stem>.{jpg,dng,heic,tif,webp} and the sub-cases named in tests/data/camera/NOTICE.md;
--broken adds the damaged ones (truncated RAW, corrupt preview, HEIC without its image item,
TIFF declaring 100000 x 100000 pixels).
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

import cv2
import numpy as np
import tifffile

SHORT, LONG, ASCII, RATIONAL, SRATIONAL, BYTE = 3, 4, 2, 5, 10, 1
CAPTURE = b"2024:05:17 10:30:00"


class Ifd:
    """One TIFF directory; values are laid out after the directories when the file is written."""

    def __init__(self):
        self.tags = {}

    def set(self, tag, kind, values):
        if kind == ASCII:
            values = values + b"\0"
        elif not isinstance(values, (list, tuple)):
            values = [values]
        self.tags[tag] = (kind, values)


def value_bytes(kind, values):
    if kind == ASCII:
        return values
    if kind == BYTE:
        return bytes(values)
    if kind == SHORT:
        return struct.pack("<%dH" % len(values), *values)
    if kind == LONG:
        return struct.pack("<%dI" % len(values), *values)
    if kind == RATIONAL:
        return b"".join(struct.pack("<II", n, d) for n, d in values)
    if kind == SRATIONAL:
        return b"".join(struct.pack("<ii", n, d) for n, d in values)
    raise ValueError(kind)


def count_of(kind, values):
    return len(values)


def write_tiff(path, ifds, blobs, links):
    """ifds: list of Ifd; blobs: {name: bytes}; links: (ifd index, tag, blob name or ifd index)
    fill offsets. IFD 0 is the first directory; the others are reached through SubIFDs/ExifIFD."""
    out = bytearray(b"II*\0" + struct.pack("<I", 8))
    # Directories first, each with room for its out-of-line values, then the blobs.
    positions = []
    pos = 8
    for ifd in ifds:
        positions.append(pos)
        size = 2 + 12 * len(ifd.tags) + 4
        for kind, values in ifd.tags.values():
            data = value_bytes(kind, values)
            if len(data) > 4:
                size += len(data) + (len(data) & 1)
        pos += size
    blob_at = {}
    for name, data in blobs.items():
        blob_at[name] = pos
        pos += len(data) + (len(data) & 1)
    for index, tag, target in links:
        kind, _ = ifds[index].tags[tag]
        at = blob_at[target] if isinstance(target, str) else positions[target]
        ifds[index].tags[tag] = (kind, [at])
    for n, ifd in enumerate(ifds):
        assert len(out) == positions[n]
        extra_at = positions[n] + 2 + 12 * len(ifd.tags) + 4
        entries = bytearray(struct.pack("<H", len(ifd.tags)))
        extra = bytearray()
        for tag in sorted(ifd.tags):
            kind, values = ifd.tags[tag]
            data = value_bytes(kind, values)
            entries += struct.pack("<HHI", tag, kind, count_of(kind, values))
            if len(data) <= 4:
                entries += data.ljust(4, b"\0")
            else:
                entries += struct.pack("<I", extra_at + len(extra))
                extra += data + (b"\0" if len(data) & 1 else b"")
        entries += struct.pack("<I", 0)
        out += entries + extra
    for name, data in blobs.items():
        assert len(out) == blob_at[name]
        out += data + (b"\0" if len(data) & 1 else b"")
    with open(path, "wb") as f:
        f.write(out)


def srgb_to_linear(v):
    v = v / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def write_dng(path, bgr, preview_jpeg, orientation=1):
    h, w = bgr.shape[:2]
    h -= h & 1
    w -= w & 1
    rgb = srgb_to_linear(bgr[:h, :w, ::-1].astype(np.float64))
    mosaic = np.empty((h, w), np.uint16)
    mosaic[0::2, 0::2] = rgb[0::2, 0::2, 0] * 65535  # R
    mosaic[0::2, 1::2] = rgb[0::2, 1::2, 1] * 65535  # G
    mosaic[1::2, 0::2] = rgb[1::2, 0::2, 1] * 65535  # G
    mosaic[1::2, 1::2] = rgb[1::2, 1::2, 2] * 65535  # B
    raw = Ifd()
    raw.set(254, LONG, 0)
    raw.set(256, LONG, w)
    raw.set(257, LONG, h)
    raw.set(258, SHORT, 16)
    raw.set(259, SHORT, 1)
    raw.set(262, SHORT, 32803)  # CFA
    raw.set(271, ASCII, b"Tarnovel")
    raw.set(272, ASCII, b"Fixture camera")
    raw.set(273, LONG, 0)
    raw.set(274, SHORT, orientation)
    raw.set(277, SHORT, 1)
    raw.set(278, LONG, h)
    raw.set(279, LONG, mosaic.nbytes)
    raw.set(284, SHORT, 1)
    raw.set(306, ASCII, CAPTURE)
    raw.set(33421, SHORT, [2, 2])
    raw.set(33422, BYTE, [0, 1, 1, 2])
    raw.set(50706, BYTE, [1, 4, 0, 0])
    raw.set(50707, BYTE, [1, 1, 0, 0])
    raw.set(50708, ASCII, b"Tarnovel Fixture camera")
    raw.set(50714, LONG, 0)
    raw.set(50717, LONG, 65535)
    # The mosaic holds linear sRGB, so the camera's colour space is linear sRGB: XYZ (D65) to it.
    xyz_to_srgb = [[3.2406, -1.5372, -0.4986], [-0.9689, 1.8758, 0.0415], [0.0557, -0.2040, 1.0570]]
    raw.set(50721, SRATIONAL, [(int(round(v * 10000)), 10000) for row in xyz_to_srgb for v in row])
    raw.set(50728, RATIONAL, [(1, 1), (1, 1), (1, 1)])
    raw.set(50778, SHORT, 21)  # D65
    exif = Ifd()
    exif.set(36867, ASCII, CAPTURE)
    ifds = [raw, exif]
    blobs = {"mosaic": mosaic.tobytes()}
    links = [(0, 273, "mosaic")]
    raw.set(34665, LONG, 0)
    links.append((0, 34665, 1))
    if preview_jpeg is not None:
        ph, pw = cv2.imdecode(np.frombuffer(preview_jpeg, np.uint8), cv2.IMREAD_COLOR).shape[:2]
        preview = Ifd()
        preview.set(254, LONG, 1)
        preview.set(256, LONG, pw)
        preview.set(257, LONG, ph)
        preview.set(258, SHORT, [8, 8, 8])
        preview.set(259, SHORT, 7)
        preview.set(262, SHORT, 6)
        preview.set(273, LONG, 0)
        preview.set(277, SHORT, 3)
        preview.set(278, LONG, ph)
        preview.set(279, LONG, len(preview_jpeg))
        preview.set(284, SHORT, 1)
        ifds.append(preview)
        blobs["preview"] = preview_jpeg
        raw.set(330, LONG, 0)
        links += [(0, 330, 2), (2, 273, "preview")]
    write_tiff(path, ifds, blobs, links)


def heif_with_irot(data, angle):
    """The HEIF file with an irot property (angle: quarter turns anticlockwise) on its one image:
    heif-enc writes none, so the box is added to ipco and associated in ipma, and the sizes of
    the enclosing boxes and iloc's offsets (mdat moves by what meta grows) follow."""
    data = bytearray(data)

    def find(typ, start, end):
        p = start
        while p < end:
            size, name = struct.unpack(">I4s", data[p : p + 8])
            if name == typ:
                return p, size
            p += size
        raise ValueError(typ)

    meta, meta_size = find(b"meta", 0, len(data))
    iprp, iprp_size = find(b"iprp", meta + 12, meta + meta_size)
    ipco, ipco_size = find(b"ipco", iprp + 8, iprp + iprp_size)
    ipma, ipma_size = find(b"ipma", ipco + ipco_size, iprp + iprp_size)
    iloc, _ = find(b"iloc", meta + 12, meta + meta_size)
    properties, p = 0, ipco + 8
    while p < ipco + ipco_size:
        properties += 1
        p += struct.unpack(">I", data[p : p + 4])[0]
    grow = 9 + 1
    # iloc: version 0 or 1, offsets moved by `grow`.
    version = data[iloc + 8]
    offset_size, length_size = data[iloc + 12] >> 4, data[iloc + 12] & 15
    base_size, index_size = data[iloc + 13] >> 4, (data[iloc + 13] & 15 if version else 0)
    q = iloc + 14
    count = struct.unpack(">H", data[q : q + 2])[0]
    q += 2
    fmt = {4: ">I", 8: ">Q"}
    for _ in range(count):
        q += 2 + (2 if version else 0) + 2
        if base_size:
            value = struct.unpack(fmt[base_size], data[q : q + base_size])[0]
            data[q : q + base_size] = struct.pack(fmt[base_size], value + grow)
        q += base_size
        extents = struct.unpack(">H", data[q : q + 2])[0]
        q += 2
        for _ in range(extents):
            q += index_size
            if not base_size:
                value = struct.unpack(fmt[offset_size], data[q : q + offset_size])[0]
                data[q : q + offset_size] = struct.pack(fmt[offset_size], value + grow)
            q += offset_size + length_size
    # ipma: version 0, one entry; its association count grows by one.
    assert data[ipma + 8] == 0 and struct.unpack(">I", data[ipma + 12 : ipma + 16])[0] == 1
    data[ipma + 18] += 1
    data[ipma + ipma_size : ipma + ipma_size] = bytes([0x80 | (properties + 1)])
    data[ipco + ipco_size : ipco + ipco_size] = struct.pack(">I4sB", 9, b"irot", angle & 3)
    struct.pack_into(">I", data, meta, meta_size + grow)
    struct.pack_into(">I", data, iprp, iprp_size + grow)
    struct.pack_into(">I", data, ipco, ipco_size + 9)
    struct.pack_into(">I", data, ipma + 9, ipma_size + 1)
    return bytes(data)


def exif_block():
    """An EXIF block (a TIFF structure) saying when the photo was taken."""
    ifd0, exif = Ifd(), Ifd()
    ifd0.set(306, ASCII, CAPTURE)
    ifd0.set(34665, LONG, 0)
    exif.set(36867, ASCII, CAPTURE)
    path = "/tmp/make-camera-fixtures-exif.tif"
    write_tiff(path, [ifd0, exif], {}, [(0, 34665, 1)])
    data = open(path, "rb").read()
    os.remove(path)
    return data


def jpeg_with_exif(jpeg, exif):
    body = b"Exif\0\0" + exif
    return jpeg[:2] + b"\xFF\xE1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


def png_with_exif(png, exif):
    chunk = b"eXIf" + exif
    ihdr_end = 8 + 8 + 13 + 4
    return png[:ihdr_end] + struct.pack(">I", len(exif)) + chunk + struct.pack(">I", zlib.crc32(chunk)) + png[ihdr_end:]


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    broken = "--broken" in sys.argv
    source, out = args[0], args[1]
    os.makedirs(out, exist_ok=True)
    stem = os.path.splitext(os.path.basename(source))[0]
    exif = exif_block()
    jpeg = jpeg_with_exif(open(source, "rb").read(), exif)
    bgr = cv2.imdecode(np.frombuffer(jpeg, np.uint8), cv2.IMREAD_COLOR)
    base = os.path.join(out, stem)
    open(base + ".jpg", "wb").write(jpeg)
    write_dng(base + ".dng", bgr, jpeg)
    write_dng(base + "_nopreview.dng", bgr, None)
    # Held as a camera turned a quarter right holds it; Orientation 6 turns it upright.
    write_dng(base + "_rotated.dng", cv2.rotate(bgr, cv2.ROTATE_90_COUNTERCLOCKWISE), None, orientation=6)
    # The same with a preview, which cameras store as the sensor saw it, like the mosaic.
    turned_bgr = cv2.rotate(bgr, cv2.ROTATE_90_COUNTERCLOCKWISE)
    ok, turned_jpeg = cv2.imencode(".jpg", turned_bgr, [cv2.IMWRITE_JPEG_QUALITY, 95])
    write_dng(base + "_rotated_preview.dng", turned_bgr, turned_jpeg.tobytes(), orientation=6)
    png = base + "_tmp.png"
    cv2.imwrite(png, bgr)
    ok, png_bytes = cv2.imencode(".png", bgr)
    open(base + ".png", "wb").write(png_with_exif(png_bytes.tobytes(), exif))
    # heif-enc keeps a JPEG's EXIF block.
    run("heif-enc", "-q", "90", "-o", base + ".heic", base + ".jpg")
    # Rotated: the picture is stored turned a quarter left, and irot turns it back.
    turned = os.path.join(out, stem + "_tmp_turned.png")
    cv2.imwrite(turned, cv2.rotate(bgr, cv2.ROTATE_90_COUNTERCLOCKWISE))
    run("heif-enc", "-q", "90", "-o", base + "_tmp_turned.heic", turned)
    with open(base + "_rotated.heic", "wb") as f:
        f.write(heif_with_irot(open(base + "_tmp_turned.heic", "rb").read(), 3))
    tifffile.imwrite(base + "_16bit.tif", bgr[:, :, ::-1].astype(np.uint16) * 257, photometric="rgb",
                     compression="zlib", datetime=CAPTURE.decode())
    run("convert", png, "-colorspace", "CMYK", "-compress", "zip", base + "_cmyk.tif")
    # Two pages: the photo, then a grey page that must not be read.
    grey = os.path.join(out, stem + "_tmp_grey.png")
    cv2.imwrite(grey, np.full_like(bgr, 128))
    run("convert", png, grey, "-compress", "zip", base + "_pages.tif")
    run("cwebp", "-quiet", "-q", "90", png, "-o", base + "_tmp.webp")
    open(base + "_tmp.exif", "wb").write(exif)
    run("webpmux", "-set", "exif", base + "_tmp.exif", base + "_tmp.webp", "-o", base + ".webp")
    run("img2webp", "-q", "90", png, "-d", "200", grey, "-o", base + "_animated.webp")
    if broken:
        dng = open(base + ".dng", "rb").read()
        open(base + "_truncated.dng", "wb").write(dng[: len(dng) // 3])
        # The preview's scan data overwritten halfway: its markers and header stay.
        at = dng.find(jpeg)
        damaged = bytearray(dng)
        middle = at + len(jpeg) // 2
        damaged[middle : middle + 4000] = b"\xFF\x00" * 2000
        damaged[at + len(jpeg) - 2000 : at + len(jpeg)] = bytes(2000)
        open(base + "_badpreview.dng", "wb").write(bytes(damaged))
        heic = bytearray(open(base + ".heic", "rb").read())
        # The primary item's id in "pitm" pointed at an item that does not exist.
        at = heic.find(b"pitm")
        heic[at + 8 : at + 10] = b"\x7f\x7f"
        open(base + "_noimage.heic", "wb").write(bytes(heic))
        bomb = Ifd()
        for tag, kind, value in [(256, LONG, 100000), (257, LONG, 100000), (258, SHORT, 8), (259, SHORT, 1),
                                 (262, SHORT, 1), (273, LONG, 0), (277, SHORT, 1), (278, LONG, 100000),
                                 (279, LONG, 16)]:
            bomb.set(tag, kind, value)
        write_tiff(os.path.join(out, "bomb.tif"), [bomb], {"pixels": bytes(16)}, [(0, 273, "pixels")])
        # A 100-megapixel sensor's directory without its data.
        huge = Ifd()
        for tag, kind, value in [(254, LONG, 0), (256, LONG, 10000), (257, LONG, 10000), (258, SHORT, 16),
                                 (259, SHORT, 1), (262, SHORT, 32803), (271, ASCII, b"Tarnovel"),
                                 (272, ASCII, b"Fixture camera"), (273, LONG, 0), (277, SHORT, 1),
                                 (278, LONG, 10000), (279, LONG, 200000000), (33421, SHORT, [2, 2]),
                                 (33422, BYTE, [0, 1, 1, 2]), (50706, BYTE, [1, 4, 0, 0]),
                                 (50717, LONG, 65535)]:
            huge.set(tag, kind, value)
        write_tiff(os.path.join(out, "huge.dng"), [huge], {"pixels": bytes(16)}, [(0, 273, "pixels")])
    for name in os.listdir(out):
        if "_tmp" in name:
            os.remove(os.path.join(out, name))


if __name__ == "__main__":
    main()
