#!/usr/bin/env python3
"""Draws the pictures that ship with the page: logo.jpg (square, progressive)
and the scene pictures Szene1.jpg to Szene6.jpg (five portrait 768 x 1376, one
landscape 1920 x 1080).

Everything is computed from fixed seeds, so every run writes the same bytes.
Each scene carries an asymmetric mark (a letter F left of the centre) and a
differently coloured corner bracket in each corner, so a mirrored, upside-down
or wrongly cropped picture is easy to see.
"""
import argparse
import math
import os
import random

from PIL import Image, ImageChops, ImageDraw, ImageFilter

PORTRAIT = (768, 1376)
LANDSCAPE = (1920, 1080)
CORNER_COLOURS = {
    "top_left": (235, 64, 52),
    "top_right": (64, 200, 90),
    "bottom_left": (60, 120, 235),
    "bottom_right": (240, 210, 60),
}


def vertical_gradient(size, stops):
    """A top-to-bottom gradient through (position 0..1, rgb) stops."""
    width, height = size
    column = Image.new("RGB", (1, height))
    pixels = column.load()
    for y in range(height):
        t = y / max(1, height - 1)
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if p0 <= t <= p1:
                f = (t - p0) / max(1e-9, p1 - p0)
                pixels[0, y] = tuple(round(a + (b - a) * f) for a, b in zip(c0, c1))
                break
    return column.resize(size, Image.NEAREST)


def glow(size, shapes, radius):
    """Blurred light drawn additively: shapes is a list of (kind, box, rgb)."""
    layer = Image.new("RGB", size)
    draw = ImageDraw.Draw(layer)
    for kind, box, colour in shapes:
        if kind == "ellipse":
            draw.ellipse(box, fill=colour)
        elif kind == "polygon":
            draw.polygon(box, fill=colour)
        else:
            draw.rectangle(box, fill=colour)
    return layer.filter(ImageFilter.GaussianBlur(radius))


def add(base, layer):
    return ImageChops.add(base, layer)


def grain(image, seed, amount):
    """Fine deterministic texture so the pictures are not flat colour."""
    rng = random.Random(seed)
    width, height = image.size
    small = Image.new("L", (width // 4, height // 4))
    small.putdata([rng.randrange(256) for _ in range(small.width * small.height)])
    noise = small.resize(image.size, Image.BICUBIC).convert("RGB")
    return Image.blend(image, ImageChops.overlay(image, noise), amount)


def add_marks(image):
    """The F mark left of the centre and the four coloured corner brackets."""
    draw = ImageDraw.Draw(image)
    width, height = image.size
    unit = min(width, height) // 24
    x0 = width // 2 - 5 * unit
    y0 = height // 2 - 4 * unit
    mark = (255, 255, 255)
    draw.rectangle((x0, y0, x0 + unit, y0 + 7 * unit), fill=mark)
    draw.rectangle((x0, y0, x0 + 4 * unit, y0 + unit), fill=mark)
    draw.rectangle((x0, y0 + 3 * unit, x0 + 3 * unit, y0 + 4 * unit), fill=mark)

    arm = 3 * unit
    thick = max(4, unit // 2)
    for corner, colour in CORNER_COLOURS.items():
        left = corner.endswith("left")
        top = corner.startswith("top")
        x = 0 if left else width - arm
        y = 0 if top else height - arm
        vx = 0 if left else width - thick
        hy = 0 if top else height - thick
        draw.rectangle((x, hy, x + arm - 1, hy + thick - 1), fill=colour)
        draw.rectangle((vx, y, vx + thick - 1, y + arm - 1), fill=colour)
    return image


def scene_city(seed):
    rng = random.Random(seed)
    width, height = PORTRAIT
    image = vertical_gradient(PORTRAIT, [(0, (6, 8, 30)), (0.55, (40, 30, 90)), (1, (12, 10, 24))])
    draw = ImageDraw.Draw(image)
    for _ in range(420):
        x, y = rng.randrange(width), rng.randrange(int(height * 0.5))
        level = rng.randrange(120, 256)
        draw.point((x, y), fill=(level, level, level))
    image = add(image, glow(PORTRAIT, [("ellipse", (width * 0.55, height * 0.12, width * 0.8, height * 0.26), (90, 90, 120))], 30))
    x = 0
    while x < width:
        w = rng.randrange(50, 130)
        top = rng.randrange(int(height * 0.45), int(height * 0.8))
        draw.rectangle((x, top, x + w, height), fill=(10, 10, 18))
        for wy in range(top + 12, height - 10, 22):
            for wx in range(x + 8, x + w - 10, 16):
                if rng.random() < 0.35:
                    tone = rng.choice([(255, 200, 110), (120, 200, 255), (255, 120, 200)])
                    draw.rectangle((wx, wy, wx + 7, wy + 11), fill=tone)
        x += w + rng.randrange(2, 12)
    return grain(image, seed, 0.25)


def scene_forest(seed):
    rng = random.Random(seed)
    width, height = PORTRAIT
    image = vertical_gradient(PORTRAIT, [(0, (170, 210, 200)), (0.5, (60, 110, 100)), (1, (8, 26, 22))])
    for depth in range(4):
        layer = Image.new("RGBA", PORTRAIT, (0, 0, 0, 0))
        draw = ImageDraw.Draw(layer)
        shade = 70 - depth * 18
        colour = (max(0, shade - 30), shade, max(0, shade - 10), 255)
        for _ in range(9 + depth * 3):
            cx = rng.randrange(width)
            trunk = 6 + depth * 4
            top = rng.randrange(int(height * (0.1 + depth * 0.08)), int(height * (0.35 + depth * 0.08)))
            draw.rectangle((cx - trunk, top, cx + trunk, height), fill=colour)
            for level in range(8):
                y = top + level * 70
                spread = 40 + level * 14 + depth * 10
                draw.polygon([(cx, y - 60), (cx - spread, y + 50), (cx + spread, y + 50)], fill=colour)
        layer = layer.filter(ImageFilter.GaussianBlur(3 - depth * 0.8))
        image.paste(layer, (0, 0), layer)
        fog = Image.new("RGB", PORTRAIT, (150, 190, 180))
        image = Image.blend(image, fog, 0.12)
    return grain(image, seed, 0.3)


def scene_tunnel(seed):
    width, height = PORTRAIT
    image = Image.new("RGB", PORTRAIT, (8, 4, 2))
    draw = ImageDraw.Draw(image)
    cx, cy = width * 0.5, height * 0.46
    for ring in range(40, 0, -1):
        scale = (ring / 40) ** 2
        half_w, half_h = width * 0.75 * scale, height * 0.6 * scale
        level = 0.25 + 0.75 * (1 - scale)
        colour = (round(255 * level), round(120 * level), round(30 * level)) if ring % 2 else (20, 10, 6)
        draw.rectangle((cx - half_w, cy - half_h, cx + half_w, cy + half_h), fill=colour)
    for i in range(24):
        angle = i / 24 * 2 * math.pi
        draw.line((cx, cy, cx + math.cos(angle) * width * 2, cy + math.sin(angle) * height * 2), fill=(30, 14, 6), width=5)
    image = add(image, glow(PORTRAIT, [("ellipse", (cx - 80, cy - 80, cx + 80, cy + 80), (255, 230, 180))], 40))
    return grain(image, seed, 0.3)


def scene_stage(seed):
    rng = random.Random(seed)
    width, height = PORTRAIT
    image = vertical_gradient(PORTRAIT, [(0, (4, 2, 10)), (1, (26, 6, 30))])
    beams = []
    for i in range(7):
        x = width * (i + 0.5) / 7
        spread = rng.randrange(90, 200)
        colour = rng.choice([(120, 40, 200), (40, 90, 220), (220, 40, 120), (200, 200, 255)])
        beams.append(("polygon", [(x - 6, 0), (x + 6, 0), (x + spread, height * 0.9), (x - spread, height * 0.9)], colour))
    image = add(image, glow(PORTRAIT, beams, 18))
    draw = ImageDraw.Draw(image)
    draw.rectangle((0, height * 0.88, width, height), fill=(14, 8, 16))
    for i in range(60):
        x = rng.randrange(width)
        draw.ellipse((x - 14, height * 0.86 - rng.randrange(40), x + 14, height), fill=(6, 3, 8))
    return grain(image, seed, 0.2)


def scene_ocean(seed):
    rng = random.Random(seed)
    width, height = PORTRAIT
    image = vertical_gradient(PORTRAIT, [(0, (40, 20, 80)), (0.45, (250, 130, 70)), (0.55, (60, 40, 90)), (1, (10, 14, 40))])
    image = add(image, glow(PORTRAIT, [("ellipse", (width * 0.3, height * 0.33, width * 0.7, height * 0.55), (255, 200, 120))], 25))
    draw = ImageDraw.Draw(image)
    draw.rectangle((0, height * 0.5, width, height), fill=None)
    for y in range(int(height * 0.52), height, 9):
        for _ in range(5):
            x = rng.randrange(width)
            length = rng.randrange(20, 140)
            fade = 1 - (y - height * 0.5) / (height * 0.5)
            draw.line((x, y, x + length, y), fill=(round(250 * fade), round(150 * fade), round(90 * fade)), width=2)
    return grain(image, seed, 0.25)


def scene_night_field(seed):
    rng = random.Random(seed)
    width, height = LANDSCAPE
    image = Image.new("RGB", LANDSCAPE, (2, 2, 4))
    draw = ImageDraw.Draw(image)
    for i in range(0, width, 96):
        draw.line((i, height * 0.62, width / 2 + (i - width / 2) * 3, height), fill=(18, 18, 26), width=2)
    for j in range(8):
        y = height * 0.62 + (height * 0.38) * (j / 8) ** 2
        draw.line((0, y, width, y), fill=(18, 18, 26), width=2)
    for _ in range(160):
        x, y = rng.randrange(width), rng.randrange(int(height * 0.6))
        level = rng.randrange(40, 110)
        draw.point((x, y), fill=(level, level, level + 10))
    return image


SCENES = [scene_city, scene_forest, scene_tunnel, scene_stage, scene_ocean, scene_night_field]


def logo():
    size = 756
    image = Image.new("RGB", (size, size), (10, 10, 16))
    ring = glow((size, size), [("ellipse", (60, 60, size - 60, size - 60), (255, 60, 170))], 18)
    image = add(image, ring)
    draw = ImageDraw.Draw(image)
    draw.ellipse((92, 92, size - 92, size - 92), fill=(14, 12, 24))
    # A K built from polygons: asymmetric, so a flipped logo shows.
    ink = (90, 230, 255)
    draw.polygon([(250, 200), (320, 200), (320, 556), (250, 556)], fill=ink)
    draw.polygon([(320, 380), (480, 200), (560, 200), (370, 400)], fill=ink)
    draw.polygon([(350, 390), (410, 360), (560, 556), (480, 556)], fill=(255, 90, 190))
    draw.ellipse((520, 520, 560, 560), fill=(255, 230, 90))
    return image


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    logo().save(os.path.join(args.out, "logo.jpg"), "JPEG", quality=92, progressive=True)

    for number, draw_scene in enumerate(SCENES, start=1):
        image = add_marks(draw_scene(1000 + number))
        image.save(os.path.join(args.out, f"Szene{number}.jpg"), "JPEG", quality=88)


if __name__ == "__main__":
    main()
