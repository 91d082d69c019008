#!/bin/sh
# A picture made into printer bytes, ours against Pillow, on the same processor core:
# PrintBitmap of a 24-bit BMP at 576 dots up to the band bytes (bench_bitmap's BM_PrintBitmapFile)
# against Image.open(f).convert('L').convert('1').tobytes(). Pictures: a photo-like 576 x 2000
# (gradients, noise, black bars), a 576 x 200 logo of a few colours, and the photo at 576 x 250 to
# 576 x 4000 for our cost per pixel. The two sides alternate, several rounds; medians of the wall
# time and of the CPU time of the process (the one to trust on a busy machine). Each side converts
# untimed for 50 ms of CPU before its 15 timed calls: the first calls of a process run slower.
# CORE may list several cores (CORE=6,7): the conversion then shares the rows of a large picture
# among threads.
#
#   bench/image_vs_pillow.sh [release build folder]     (default build/release)
#   CORE=3 ROUNDS=7 bench/image_vs_pillow.sh
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
bench=$build/bench/bench_bitmap
if ! /usr/bin/python3 -c 'import PIL.Image' 2>/dev/null; then
    echo "image_vs_pillow: Pillow is missing (Debian package python3-pil: apt-get install python3-pil); nothing measured." >&2
    exit 2
fi
if [ ! -x "$bench" ]; then
    echo "image_vs_pillow: $bench is missing: cmake --preset release && cmake --build --preset release --target bench_bitmap" >&2
    exit 2
fi
exec /usr/bin/python3 - "$bench" "${CORE:-2}" "${ROUNDS:-7}" <<'EOF'
import json, math, os, random, statistics, struct, subprocess, sys, tempfile

bench, core, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])

def write_bmp(path, width, height, pixel):
    stride = (3 * width + 3) & ~3
    rows = []
    for k in range(height):
        y = height - 1 - k
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += bytes(stride - 3 * width)
        rows.append(bytes(row))
    with open(path, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', 54 + stride * height, 0, 0, 54))
        f.write(struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, stride * height, 7874, 7874, 0, 0))
        f.writelines(rows)

def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)

def photo(seed):
    rng = random.Random(seed)
    def pixel(x, y):
        if (y // 37) % 11 == 5:
            return (0, 0, 0)  # a black bar
        n = rng.randrange(9) - 4
        return (clamp(128 + 110 * math.sin(x / 53.0) * math.cos(y / 71.0) + n),
                clamp(128 + 100 * math.sin((x + y) / 97.0) + n),
                clamp(128 + 120 * math.cos(x / 131.0 - y / 89.0) + n))
    return pixel

def logo(x, y):
    if math.hypot(x - 150, y - 100) < 80:
        return (200, 20, 30)
    if math.hypot(x - 420, y - 110) < 70:
        return (10, 90, 200)
    if (y // 20) % 5 == 0:
        return (0, 160, 60)
    if (x // 6 + y // 11) % 23 == 0:
        return (0, 0, 0)
    return (255, 255, 255)

def ours(path):
    out = subprocess.run(['taskset', '-c', core, bench, '--benchmark_filter=^BM_PrintBitmapFile/',
                          '--benchmark_format=json'], env=dict(os.environ, KRV_BENCH_IMAGE=path),
                         capture_output=True, text=True, check=True).stdout
    b = json.loads(out)['benchmarks'][0]
    if b.get('error_occurred'):
        sys.exit('image_vs_pillow: ' + b.get('error_message', 'bench_bitmap failed'))
    return b['median_ms'], b['ns_per_pixel'], b['cpu_ms']

PILLOW = r'''
import sys, time
from PIL import Image
path, n = sys.argv[1], int(sys.argv[2])
until = time.thread_time() + 0.05  # untimed first, for 50 ms of CPU, as bench_bitmap does
while time.thread_time() < until:
    Image.open(path).convert('L').convert('1').tobytes()
t, c = [], []
for _ in range(n):
    t0, c0 = time.perf_counter(), time.thread_time()
    Image.open(path).convert('L').convert('1').tobytes()
    t.append(time.perf_counter() - t0)
    c.append(time.thread_time() - c0)
t.sort()
c.sort()
print(t[len(t) // 2] * 1000, c[len(c) // 2] * 1000)
'''

def pillow(path):
    out = subprocess.run(['taskset', '-c', core, '/usr/bin/python3', '-c', PILLOW, path, '15'],
                         capture_output=True, text=True, check=True).stdout
    wall, cpu = out.split()
    return float(wall), float(cpu)

with tempfile.TemporaryDirectory(prefix='image_vs_pillow.') as d:
    files = {'photo 576x2000': (os.path.join(d, 'photo.bmp'), 576, 2000, photo(3)),
             'logo 576x200': (os.path.join(d, 'logo.bmp'), 576, 200, logo)}
    for h in (250, 500, 1000, 4000):
        files['photo 576x%d' % h] = (os.path.join(d, 'photo%d.bmp' % h), 576, h, photo(3))
    for path, w, h, pixel in files.values():
        write_bmp(path, w, h, pixel)
    load = open('/proc/loadavg').read().split()[:3]
    print('core %s, %d rounds, load average %s' % (core, rounds, ' '.join(load)))
    for name in ('photo 576x2000', 'logo 576x200'):
        path = files[name][0]
        a, b, ca, cb = [], [], [], []
        for _ in range(rounds):  # alternate the two sides
            wall, _, cpu = ours(path)
            a.append(wall)
            ca.append(cpu)
            wall, cpu = pillow(path)
            b.append(wall)
            cb.append(cpu)
        ma, mb = statistics.median(a), statistics.median(b)
        cpa, cpb = statistics.median(ca), statistics.median(cb)
        print('%-15s wall: ours %7.2f ms  Pillow %7.2f ms  ours/Pillow %.2f   CPU: ours %7.2f ms  Pillow %7.2f ms  ours/Pillow %.2f'
              % (name, ma, mb, ma / mb, cpa, cpb, cpa / cpb))
    sizes = (250, 500, 1000, 2000, 4000)
    runs = {h: [] for h in sizes}
    for _ in range(rounds):  # the sizes by turns, so that a slow spell of the machine falls on all
        for h in sizes:
            runs[h].append(ours(files['photo 576x%d' % h][0]))
    per = {}
    for h in sizes:
        per[h] = statistics.median(r[2] for r in runs[h]) * 1e6 / (576 * h)
        print('photo 576x%-5d ours %6.2f ns of CPU per pixel (wall %6.2f)' % (h, per[h], statistics.median(r[1] for r in runs[h])))
    print('CPU per pixel, largest over smallest: %.2f' % (max(per.values()) / min(per.values())))
EOF
