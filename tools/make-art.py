#!/usr/bin/env python3
"""Draws the program's artwork from nothing but code, so it can be made again and changed.

    tools/make-art.py [assets folder]      (default: the assets folder beside tools/)

Writes background.bmp (640x320, 8 bits per pixel, 256-colour palette, uncompressed), icon.png
(32x32, 24-bit), icon.ico (the same picture for the Windows executable) and icon-128.png (the
same picture drawn at 128x128, for the desktop's menus). The output is
committed; only someone who changes the artwork runs this. Python's standard library only, and a
fixed seed, so every run gives the same bytes.

The lobby's controls cover most of the picture, so the picture is laid out around them:
  - a dark header bar (rows 0-22) behind the white captions "Jogadores", "Chat" and "Mapas";
  - pipes in the gaps between the columns of controls (x 121-127 and 505-511) and between the
    lists and the chat input (rows 209-215), so the lobby looks framed by them;
  - light plates under the two flat buttons, whose captions are black: "Voltar ao chat"
    (259-379 x 189-208, hidden by the chat log in the lobby) and "Iniciar o jogo!" at the bottom;
  - the title at the top centre and a dark display slot behind "Let's rock!", both seen only on
    the launch screen (and while the greeting plays), where the picture is shown bare.
"""

import math
import os
import random
import struct
import sys
import zlib

W, H = 640, 320
SEED = 8501

# --- A blocky 5x7 font -----------------------------------------------------------------------

FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01111", "10000", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "0": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    "/": ["00001", "00010", "00010", "00100", "01000", "01000", "10000"],
    " ": ["00000"] * 7,
}


def text_mask(text, scale, gap):
    """Cells of `text` at `scale` pixels per font dot: (width, height, set of (x, y))."""
    cells = set()
    x0 = 0
    for ch in text:
        rows = FONT[ch]
        for gy, row in enumerate(rows):
            for gx, bit in enumerate(row):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            cells.add((x0 + gx * scale + dx, gy * scale + dy))
        x0 += 5 * scale + gap
    return x0 - gap, 7 * scale, cells


# --- Pictures as three float planes -------------------------------------------------------


class Picture:
    def __init__(self, w, h, colour=(0.0, 0.0, 0.0)):
        self.w, self.h = w, h
        self.r = [colour[0]] * (w * h)
        self.g = [colour[1]] * (w * h)
        self.b = [colour[2]] * (w * h)

    def get(self, x, y):
        i = y * self.w + x
        return self.r[i], self.g[i], self.b[i]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = y * self.w + x
            self.r[i], self.g[i], self.b[i] = c

    def blend(self, x, y, c, a):
        if 0 <= x < self.w and 0 <= y < self.h and a > 0:
            i = y * self.w + x
            self.r[i] += (c[0] - self.r[i]) * a
            self.g[i] += (c[1] - self.g[i]) * a
            self.b[i] += (c[2] - self.b[i]) * a

    def scale(self, x, y, f):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = y * self.w + x
            self.r[i] *= f
            self.g[i] *= f
            self.b[i] *= f

    def add(self, x, y, c, a=1.0):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = y * self.w + x
            self.r[i] += c[0] * a
            self.g[i] += c[1] * a
            self.b[i] += c[2] * a

    def clamped(self):
        def c(v):
            return 0 if v < 0 else 255 if v > 255 else int(v + 0.5)

        return [(c(r), c(g), c(b)) for r, g, b in zip(self.r, self.g, self.b)]


class Noise:
    """Smooth value noise on a grid, summed over octaves: values roughly in 0..1."""

    def __init__(self, rng, cell, octaves=4):
        self.layers = []
        for o in range(octaves):
            size = max(1, cell >> o)
            gw, gh = W // size + 2, H // size + 2
            grid = [rng.random() for _ in range(gw * gh)]
            self.layers.append((size, gw, grid, 0.5**o))
        self.norm = sum(layer[3] for layer in self.layers)

    def at(self, x, y):
        total = 0.0
        for size, gw, grid, weight in self.layers:
            fx, fy = x / size, y / size
            ix, iy = int(fx), int(fy)
            tx, ty = fx - ix, fy - iy
            tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
            i = iy * gw + ix
            a = grid[i] + (grid[i + 1] - grid[i]) * tx
            b = grid[i + gw] + (grid[i + gw + 1] - grid[i + gw]) * tx
            total += (a + (b - a) * ty) * weight
        return total / self.norm


def mix(a, b, t):
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


# --- The background ---------------------------------------------------------------------------

STEEL = (52, 57, 64)
DARK_STEEL = (26, 28, 33)
RUST = (96, 52, 26)
AMBER = (232, 176, 48)
HAZARD_BLACK = (22, 20, 18)


def steel_wall(pic, rng):
    tint = Noise(rng, 96, 3)
    grime = Noise(rng, 48, 4)
    rust = Noise(rng, 32, 4)
    for y in range(H):
        for x in range(W):
            t = tint.at(x, y)
            c = mix(STEEL, (40, 46, 56), t)
            g = grime.at(x, y)
            f = 0.72 + 0.5 * g + rng.uniform(-0.05, 0.05)
            c = (c[0] * f, c[1] * f, c[2] * f)
            r = rust.at(x, y) + 0.25 * (y / H) - 0.62
            if r > 0:
                c = mix(c, RUST, min(0.75, r * 3.2))
            pic.set(x, y, c)


def bevel_rect(pic, x0, y0, x1, y1, light=1.35, dark=0.55, inset=False):
    """A plate edge: light on top and left, dark on bottom and right (the other way when inset)."""
    top, bottom = (dark, light) if inset else (light, dark)
    for x in range(x0, x1 + 1):
        pic.scale(x, y0, top)
        pic.scale(x, y1, bottom)
    for y in range(y0 + 1, y1):
        pic.scale(x0, y, top)
        pic.scale(x1, y, bottom)


def seam(pic, x0, y0, x1, y1):
    """The groove between two plates, drawn as a dark line with a lit lip under or right of it."""
    if y0 == y1:
        for x in range(x0, x1 + 1):
            pic.scale(x, y0, 0.35)
            pic.scale(x, y0 + 1, 1.3)
            pic.scale(x, y0 - 1, 0.8)
    else:
        for y in range(y0, y1 + 1):
            pic.scale(x0, y, 0.35)
            pic.scale(x0 + 1, y, 1.3)
            pic.scale(x0 - 1, y, 0.8)


def rivet(pic, cx, cy, rng, streak=True):
    for dy in range(-2, 3):
        for dx in range(-2, 3):
            d = dx * dx + dy * dy
            if d > 5:
                continue
            shade = 1.0 - 0.28 * (dx + dy)
            pic.set(cx + dx, cy + dy, (78 * shade, 82 * shade, 88 * shade))
    pic.set(cx - 1, cy - 1, (150, 154, 160))
    pic.scale(cx + 1, cy + 3, 0.5)
    pic.scale(cx + 2, cy + 2, 0.6)
    if streak and rng.random() < 0.45:
        length = rng.randint(6, 26)
        for k in range(3, length):
            a = 0.5 * (1 - k / length)
            pic.blend(cx + (1 if k > length // 2 else 0), cy + k, RUST, a)


def rivet_row(pic, x0, x1, y, step, rng):
    n = max(1, round((x1 - x0) / step))
    for k in range(n + 1):
        rivet(pic, round(x0 + (x1 - x0) * k / n), y, rng)


def rivet_column(pic, x, y0, y1, step, rng):
    n = max(1, round((y1 - y0) / step))
    for k in range(n + 1):
        rivet(pic, x, round(y0 + (y1 - y0) * k / n), rng)


def plate(pic, x0, y0, x1, y1, rng, rivets=True):
    bevel_rect(pic, x0, y0, x1, y1)
    if rivets:
        rivet_row(pic, x0 + 5, x1 - 5, y0 + 5, 44, rng)
        rivet_row(pic, x0 + 5, x1 - 5, y1 - 5, 44, rng)


def pipe(pic, x0, y0, x1, y1, colour=(70, 78, 90)):
    """A round conduit: shaded across its width, with a specular line."""
    vertical = (y1 - y0) > (x1 - x0)
    width = (x1 - x0 + 1) if vertical else (y1 - y0 + 1)
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            t = ((x - x0) if vertical else (y - y0)) + 0.5
            u = t / width * 2 - 1  # -1 .. 1 across
            light = 0.35 + 0.85 * math.sqrt(max(0.0, 1 - u * u)) * (1 - 0.35 * u)
            shine = max(0.0, 1 - abs(u + 0.4) * 5) * 70
            pic.set(x, y, (colour[0] * light + shine, colour[1] * light + shine,
                           colour[2] * light + shine))


def clamp_band(pic, x0, y0, x1, y1):
    """A bracket around a pipe."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            edge = y in (y0, y1) or x in (x0, x1)
            v = 40 if edge else 96 - 6 * (y - y0)
            pic.set(x, y, (v, v, v + 4))


def hazard(pic, x0, y0, x1, y1, period=12):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            yellow = ((x + y) // (period // 2)) % 2 == 0
            base = AMBER if yellow else HAZARD_BLACK
            wear = 0.85 + 0.15 * math.sin(x * 0.37 + y * 1.7)
            pic.set(x, y, (base[0] * wear, base[1] * wear, base[2] * wear))
    bevel_rect(pic, x0, y0, x1, y1, 1.2, 0.5)


def button_plate(pic, x0, y0, x1, y1, rng):
    """A worn amber plate for a flat button's black caption."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            t = (y - y0) / max(1, y1 - y0)
            c = mix((238, 190, 70), (196, 138, 36), t)
            f = 0.94 + 0.06 * math.sin(x * 0.9) * math.sin(y * 2.3) + rng.uniform(-0.03, 0.03)
            pic.set(x, y, (c[0] * f, c[1] * f, c[2] * f))
    bevel_rect(pic, x0, y0, x1, y1, 1.25, 0.45)
    for x in range(x0 - 1, x1 + 2):
        pic.scale(x, y0 - 1, 0.5)
    for y in range(y0 - 1, y1 + 2):
        pic.scale(x0 - 1, y, 0.5)
    # Four screws in the corners, clear of the caption.
    for sx, sy in ((x0 + 3, y0 + 3), (x1 - 3, y0 + 3), (x0 + 3, y1 - 3), (x1 - 3, y1 - 3)):
        pic.set(sx, sy, (70, 52, 20))
        pic.set(sx - 1, sy - 1, (250, 224, 140))


def display_slot(pic, x0, y0, x1, y1):
    """A recessed dark screen with faint scan lines: white text on it reads well."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            scan = 1.0 if (y - y0) % 2 else 0.8
            cx = (x - (x0 + x1) / 2) / ((x1 - x0) / 2)
            cy = (y - (y0 + y1) / 2) / ((y1 - y0) / 2)
            glow = max(0.0, 1 - (cx * cx * 0.8 + cy * cy))
            pic.set(x, y, ((10 + 10 * glow) * scan, (16 + 22 * glow) * scan,
                           (20 + 24 * glow) * scan))
    bevel_rect(pic, x0, y0, x1, y1, 1.6, 0.4, inset=True)
    bevel_rect(pic, x0 - 1, y0 - 1, x1 + 1, y1 + 1, 0.6, 1.4, inset=True)


def grille(pic, x0, y0, x1, y1):
    """Ventilation slots."""
    for y in range(y0, y1 + 1, 6):
        for x in range(x0, x1 + 1):
            for k, f in ((0, 0.25), (1, 0.3), (2, 0.4), (3, 1.35)):
                pic.scale(x, y + k, f)


def lamp(pic, cx, cy, colour, radius=9):
    for dy in range(-radius, radius + 1):
        for dx in range(-radius, radius + 1):
            d = math.hypot(dx, dy)
            if d <= 1.6:
                pic.set(cx + dx, cy + dy, mix(colour, (255, 255, 240), 0.55 if d < 0.8 else 0.1))
            elif d <= radius:
                pic.add(cx + dx, cy + dy, colour, 0.35 * (1 - d / radius) ** 2)


def scratches(pic, rng, count, box):
    x0, y0, x1, y1 = box
    for _ in range(count):
        x, y = rng.uniform(x0, x1), rng.uniform(y0, y1)
        angle = rng.uniform(-0.6, 0.6) + (math.pi / 2 if rng.random() < 0.3 else 0)
        length = rng.uniform(6, 40)
        for k in range(int(length)):
            px, py = int(x + math.cos(angle) * k), int(y + math.sin(angle) * k)
            pic.scale(px, py, 1.35)
            pic.scale(px, py + 1, 0.8)


def title(pic, text, cx, y, scale, gap):
    w, h, cells = text_mask(text, scale, gap)
    x0 = cx - w // 2
    # Glow behind the letters, a dark outline, then the letters lit from above.
    glow = {}
    reach = 10
    for (x, yy) in cells:
        if (x % 2 or yy % 2) and reach > 0:
            continue
        for dy in range(-reach, reach + 1, 2):
            for dx in range(-reach, reach + 1, 2):
                key = (x + dx, yy + dy)
                glow[key] = glow.get(key, 0) + 1
    for (x, yy), n in glow.items():
        a = min(1.0, n / 60.0) * 0.55
        for dy in range(2):
            for dx in range(2):
                pic.add(x0 + x + dx, y + yy + dy, (120, 40, 6), a)
    for (x, yy) in cells:
        for dy in range(-2, 5):
            for dx in range(-2, 5):
                if (x + dx, yy + dy) not in cells:
                    pic.scale(x0 + x + dx, y + yy + dy, 0.25 if dx > 0 and dy > 0 else 0.45)
    for (x, yy) in cells:
        t = yy / h
        c = mix((255, 226, 110), (214, 64, 16), t)
        if (x, yy - 1) not in cells or (x - 1, yy) not in cells:
            c = mix(c, (255, 250, 210), 0.6)
        elif (x, yy + 1) not in cells or (x + 1, yy) not in cells:
            c = mix(c, (90, 20, 4), 0.55)
        pic.set(x0 + x, y + yy, c)


def small_text(pic, text, x, y, colour, scale=1, gap=1, shadow=True):
    w, h, cells = text_mask(text, scale, gap)
    for (cx, cy) in cells:
        if shadow:
            pic.scale(x + cx + 1, y + cy + 1, 0.4)
    for (cx, cy) in cells:
        pic.set(x + cx, y + cy, colour)
    return w


def stencil(pic, text, cx, y, scale, gap, colour, alpha):
    w, h, cells = text_mask(text, scale, gap)
    x0 = cx - w // 2
    for (x, yy) in cells:
        # Worn paint: thinner in streaks.
        pic.blend(x0 + x, y + yy, colour, alpha * (0.55 + 0.45 * math.sin(x * 0.21 + yy * 0.9) ** 2))


def vignette(pic):
    for y in range(H):
        for x in range(W):
            dx, dy = (x - W / 2) / (W / 2), (y - H * 0.42) / (H / 2)
            f = 1.08 - 0.42 * (dx * dx * 0.7 + dy * dy * 0.9)
            pic.scale(x, y, max(0.45, f))


def background():
    rng = random.Random(SEED)
    pic = Picture(W, H)
    steel_wall(pic, rng)

    # Wall plates; the seams fall where the controls' gaps are or under the controls.
    plate(pic, 0, 23, 120, 208, rng)
    plate(pic, 128, 23, 316, 118, rng)
    plate(pic, 317, 23, 504, 118, rng)
    plate(pic, 128, 119, 504, 208, rng)
    plate(pic, 512, 23, 639, 208, rng)
    plate(pic, 0, 216, 213, 290, rng)
    plate(pic, 214, 216, 426, 290, rng)
    plate(pic, 427, 216, 639, 290, rng)
    seam(pic, 60, 30, 60, 200)
    seam(pic, 576, 30, 576, 200)
    scratches(pic, rng, 120, (0, 24, 640, 290))
    grille(pic, 24, 232, 188, 276)
    grille(pic, 452, 232, 616, 276)
    stencil(pic, "SETOR 8501", 320, 238, 4, 4, (214, 168, 60), 0.3)

    # Header bar behind the white captions.
    for y in range(0, 23):
        for x in range(W):
            r, g, b = pic.get(x, y)
            pic.set(x, y, (r * 0.42, g * 0.42, b * 0.45))
    for x in range(W):
        pic.scale(x, 22, 2.2)
        pic.scale(x, 23, 0.3)
    small_text(pic, "VESK HOLVANE", 498 - text_mask("VESK HOLVANE", 1, 1)[0], 8, (150, 112, 40))
    for k, colour in enumerate(((60, 230, 90), (60, 230, 90), (250, 170, 40), (240, 60, 40))):
        lamp(pic, 588 + k * 12, 11, colour, 6)

    # Conduits in the gaps between the lobby's columns and rows.
    pipe(pic, 0, 209, 639, 215)
    for x0 in (121, 505):
        pipe(pic, x0, 24, x0 + 6, 290)
        for y in range(40, 290, 56):
            if not 200 <= y <= 222:
                clamp_band(pic, x0 - 1, y, x0 + 7, y + 4)
        clamp_band(pic, x0 - 2, 207, x0 + 8, 217)  # the junction with the cross pipe

    # The launch screen: title, display slot behind "Let's rock!", plate under "Voltar ao chat".
    title(pic, "VESK HOLVANE", 320, 36, 5, 5)
    small_text(pic, "LOBBY DE REDE", 320 - text_mask("LOBBY DE REDE", 2, 3)[0] // 2, 86,
               (150, 166, 178), 2, 3)
    display_slot(pic, 148, 128, 492, 183)
    lamp(pic, 140, 155, (255, 120, 30), 8)
    lamp(pic, 500, 155, (255, 120, 30), 8)

    # Bottom: hazard band, dark plate, plate under "Iniciar o jogo!".
    hazard(pic, 0, 291, 639, 295)
    for y in range(296, H):
        for x in range(W):
            r, g, b = pic.get(x, y)
            pic.set(x, y, (r * 0.55, g * 0.55, b * 0.58))
    bevel_rect(pic, 0, 296, 639, 319)

    vignette(pic)
    # The plates stay bright at the edges too: black captions lie on them.
    button_plate(pic, 259, 189, 379, 208, rng)
    button_plate(pic, 263, 297, 375, 316, rng)
    return pic


# --- The icon ---------------------------------------------------------------------------------


def inside(poly, x, y):
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def icon(size=32):
    """A riveted steel plate with an amber V: the same look as the title.

    Drawn at 32 by 32 for the program's window and the Windows executable, and larger for the
    desktop's menus, where a 32 by 32 picture scaled up looks blurred. The shapes are given in
    32-pixel units and scaled, so every size shows the same picture.
    """
    k = size / 32
    ss = 8 if size <= 32 else 4
    # The V as a polygon in 32-pixel units.
    v = [(4.0, 5.0), (11.5, 5.0), (16.0, 19.0), (20.5, 5.0), (28.0, 5.0), (19.5, 28.0),
         (12.5, 28.0)]
    pic = Picture(size, size)
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    px, py = (x + (sx + 0.5) / ss) / k, (y + (sy + 0.5) / ss) / k
                    # Steel plate with a bevelled rim.
                    t = py / 32
                    c = mix((84, 92, 104), (34, 38, 46), t)
                    if px < 1.5 or py < 1.5:
                        c = mix(c, (170, 176, 186), 0.6)
                    elif px > 32 - 1.5 or py > 32 - 1.5:
                        c = mix(c, (8, 8, 10), 0.7)
                    if inside(v, px, py):
                        c = mix((255, 230, 110), (220, 70, 14), (py - 5) / 23)
                    else:
                        # A dark outline around the V.
                        near = any(inside(v, px + dx, py + dy)
                                   for dx, dy in ((-1.2, 0), (1.2, 0), (0, -1.2), (0, 1.2)))
                        if near:
                            c = (20, 10, 4)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            n = ss * ss
            pic.set(x, y, (acc[0] / n, acc[1] / n, acc[2] / n))
    for cx, cy in ((4, 27), (27, 27)):
        if size == 32:
            pic.set(cx, cy, (150, 156, 166))
            pic.set(cx + 1, cy + 1, (16, 16, 20))
        else:
            # A round rivet head, lit from the top left, with its shadow.
            r = 0.9 * k
            ox, oy = (cx + 0.5) * k, (cy + 0.5) * k
            for y in range(int(oy - 2 * r), int(oy + 2 * r) + 1):
                for x in range(int(ox - 2 * r), int(ox + 2 * r) + 1):
                    d = math.hypot(x + 0.5 - ox, y + 0.5 - oy)
                    if d <= r:
                        lit = 1.0 - min(1.0, math.hypot(x + 0.5 - ox + r / 3, y + 0.5 - oy + r / 3) / r)
                        pic.set(x, y, mix((110, 116, 126), (200, 206, 214), lit))
                    elif math.hypot(x + 0.5 - ox - r / 3, y + 0.5 - oy - r / 3) <= r:
                        pic.blend(x, y, (16, 16, 20), 0.7)
    return pic


# --- Palette, dithering and file formats -----------------------------------------------------


def median_cut(pixels, count):
    hist = {}
    for p in pixels:
        key = (p[0] >> 2, p[1] >> 2, p[2] >> 2)
        e = hist.get(key)
        if e is None:
            hist[key] = [1, p[0], p[1], p[2]]
        else:
            e[0] += 1
            e[1] += p[0]
            e[2] += p[1]
            e[3] += p[2]
    boxes = [list(hist.items())]
    while len(boxes) < count:
        # Split the box with the most weighted spread.
        best, best_score, best_axis = None, -1, 0
        for bi, box in enumerate(boxes):
            if len(box) < 2:
                continue
            weight = sum(e[0] for _, e in box)
            for axis in range(3):
                lo = min(k[axis] for k, _ in box)
                hi = max(k[axis] for k, _ in box)
                score = (hi - lo) * math.sqrt(weight)
                if score > best_score:
                    best, best_score, best_axis = bi, score, axis
        if best is None:
            break
        box = sorted(boxes.pop(best), key=lambda kv: kv[0][best_axis])
        half = sum(e[0] for _, e in box) / 2
        run, cut = 0, 1
        for i, (_, e) in enumerate(box):
            run += e[0]
            if run >= half:
                cut = min(max(1, i + 1), len(box) - 1)
                break
        boxes += [box[:cut], box[cut:]]
    palette = []
    for box in boxes:
        n = sum(e[0] for _, e in box)
        palette.append(tuple(round(sum(e[c + 1] for _, e in box) / n) for c in range(3)))
    palette.sort(key=lambda c: (0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]))
    while len(palette) < count:
        palette.append((0, 0, 0))
    return palette


def dither(pixels, w, h, palette, strength=0.7):
    cache = {}

    def nearest(r, g, b):
        key = (int(r) >> 1, int(g) >> 1, int(b) >> 1)
        i = cache.get(key)
        if i is None:
            best = None
            for k, (pr, pg, pb) in enumerate(palette):
                d = 3 * (pr - r) ** 2 + 4 * (pg - g) ** 2 + 2 * (pb - b) ** 2
                if best is None or d < best:
                    best, i = d, k
            cache[key] = i
        return i

    err = [[0.0, 0.0, 0.0] for _ in range(w * 2)]
    out = bytearray(w * h)
    for y in range(h):
        cur, nxt = err[:w], err[w:]
        for x in range(w):
            p = pixels[y * w + x]
            r = min(255, max(0, p[0] + cur[x][0]))
            g = min(255, max(0, p[1] + cur[x][1]))
            b = min(255, max(0, p[2] + cur[x][2]))
            i = nearest(r, g, b)
            out[y * w + x] = i
            q = palette[i]
            e = ((r - q[0]) * strength, (g - q[1]) * strength, (b - q[2]) * strength)
            for dx, dy, f in ((1, 0, 7 / 16), (-1, 1, 3 / 16), (0, 1, 5 / 16), (1, 1, 1 / 16)):
                xx = x + dx
                if 0 <= xx < w:
                    t = cur if dy == 0 else nxt
                    t[xx][0] += e[0] * f
                    t[xx][1] += e[1] * f
                    t[xx][2] += e[2] * f
        err = nxt + [[0.0, 0.0, 0.0] for _ in range(w)]
    return out


def write_bmp8(path, w, h, palette, indices):
    stride = (w + 3) & ~3
    image = bytearray()
    for y in range(h - 1, -1, -1):
        row = indices[y * w:(y + 1) * w]
        image += row + bytes(stride - w)
    offset = 14 + 40 + 256 * 4
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(image), 2835, 2835, 256, 256)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    with open(path, "wb") as f:
        f.write(header + info + pal + bytes(image))


def write_png24(path, w, h, pixels):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for r, g, b in pixels[y * w:(y + 1) * w]:
            raw += bytes((r, g, b))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_ico24(path, w, h, pixels):
    """One 24-bit image with its (all opaque) AND mask, as Windows expects in a resource."""
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for r, g, b in pixels[y * w:(y + 1) * w]:
            xor += bytes((b, g, r))
        xor += bytes((-(w * 3)) % 4)
    mask = bytes((((w + 31) // 32) * 4) * h)
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 24, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = info + bytes(xor) + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", w, h, 0, 0, 1, 24, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(header + entry + image)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets")
    os.makedirs(out, exist_ok=True)

    pixels = background().clamped()
    palette = median_cut(pixels, 256)
    write_bmp8(os.path.join(out, "background.bmp"), W, H, palette, dither(pixels, W, H, palette))

    ico = icon().clamped()
    write_png24(os.path.join(out, "icon.png"), 32, 32, ico)
    write_ico24(os.path.join(out, "icon.ico"), 32, 32, ico)
    write_png24(os.path.join(out, "icon-128.png"), 128, 128, icon(128).clamped())


if __name__ == "__main__":
    main()
