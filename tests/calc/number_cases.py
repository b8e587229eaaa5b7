#!/usr/bin/env python3
"""Expected number texts for the formula tests, one case a line.

print N SEED: "<hex bits of a double> <shortest positional decimal text>"
read N SEED:  "<decimal literal> <hex bits of the nearest double, or inf>"
"""
import random
import struct
import sys
from decimal import Decimal, getcontext

getcontext().prec = 1200


def bits(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def from_bits(b):
    return struct.unpack('<d', struct.pack('<Q', b))[0]


def positional(x):
    if x == 0:
        return '0'
    return format(Decimal(repr(x)).normalize(), 'f')


def random_double(rng):
    kind = rng.random()
    if kind < 0.6:
        while True:
            x = from_bits(rng.getrandbits(64))
            if x == x and abs(x) != float('inf'):
                return x
    if kind < 0.8:  # short decimals, as typed
        return float(f"{rng.randint(0, 10**rng.randint(1, 9))}e{rng.randint(-12, 22)}")
    if kind < 0.9:  # integers around 2^53 and beyond
        return float(rng.randint(0, 2**rng.randint(1, 80)))
    return rng.choice([5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 0.1 + 0.2, 1e21, 1e15,
                       999999999999999.9, 123456789012345680000.0, 1.5e-7, 1e-5])


def random_literal(rng):
    kind = rng.random()
    if kind < 0.3:  # a double's exact neighbourhood: halfway points between adjacent doubles
        x = abs(from_bits(rng.getrandbits(64)))
        if x != x or x == float('inf') or x == 0:
            x = 1.0
        nxt = from_bits(bits(x) + 1)
        if nxt == float('inf'):
            nxt = x
        mid = (Decimal(x) + Decimal(nxt)) / 2
        digits = rng.choice([17, 20, 40, 800])
        s = format(mid, f'.{digits}e')
        return s.replace('e+', 'e')
    int_part = ''.join(rng.choice('0123456789') for _ in range(rng.randint(0, 25)))
    frac = ''.join(rng.choice('0123456789') for _ in range(rng.randint(0, 25)))
    if not int_part and not frac:
        int_part = '7'
    s = int_part
    if frac or rng.random() < 0.2:
        s += '.' + frac
    if rng.random() < 0.6:
        s += rng.choice('eE') + rng.choice(['', '+', '-']) + str(rng.choice([rng.randint(0, 30), rng.randint(280, 420)]))
    return s


def main():
    mode, n, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    out = []
    if mode == 'print':
        for _ in range(n):
            x = random_double(rng)
            if rng.random() < 0.5:
                x = -x
            out.append(f"{bits(x):016x} {positional(x)}")
    else:
        fixed = ['1e-400', '1e309', '1e308', '2e-324', '3e-324', '2.4703282292062328e-324', '2.4703282292062327e-324',
                 '1.7976931348623158e308', '1.7976931348623159e308', '0e999999', '0.000000000000000000000000001e-300',
                 '100000000000000000000000000000000000000000e270', '.1', '1.', '00012.5000']
        for s in fixed + [random_literal(rng) for _ in range(n)]:
            v = float(s)
            out.append(f"{s} {'inf' if v == float('inf') else format(bits(v), '016x')}")
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
