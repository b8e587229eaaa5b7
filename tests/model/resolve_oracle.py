"""Oracle lines for the colour tests, in one process:
    tint <rrggbb> <tint> <rrggbb expected>   tints applied in HLS with colorsys
    palette <index> <rrggbb>                 openpyxl's legacy indexed palette, entries 0-63"""
import colorsys
import random

from openpyxl.styles.colors import COLOR_INDEX

rng = random.Random(20240611)
colors = [(0, 0, 0), (255, 255, 255), (128, 128, 128), (255, 0, 0), (0, 255, 0), (0, 0, 255),
          (0x44, 0x72, 0xC4), (0xED, 0x7D, 0x31), (0xFF, 0xC0, 0x00), (1, 2, 3), (254, 253, 252)]
colors += [tuple(rng.randrange(256) for _ in range(3)) for _ in range(200)]
tints = [-1.0, -0.9, -0.75, -0.5, -0.25, -0.1, -1e-9, 1e-9, 0.1, 0.2, 0.25, 0.4, 0.5, 0.6, 0.8, 0.95, 1.0]
tints += [rng.uniform(-1, 1) for _ in range(10)]

out = []
for r, g, b in colors:
    h, l, s = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)
    for t in tints:
        l2 = l * (1 + t) if t < 0 else l * (1 - t) + t
        l2 = min(1.0, max(0.0, l2))
        rgb = colorsys.hls_to_rgb(h, l2, s)
        want = "".join(f"{min(255, max(0, round(c * 255))):02x}" for c in rgb)
        out.append(f"tint {r:02x}{g:02x}{b:02x} {t!r} {want}")
for i, argb in enumerate(COLOR_INDEX[:64]):
    out.append(f"palette {i} {argb[2:].lower()}")
print("\n".join(out))
