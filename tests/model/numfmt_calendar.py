"""Expected "yyyy-mm-dd ddd" texts of every date serial from 0 to 2958465, in the 1900 and the
1904 date systems, from Python's datetime. Prints one line per block of serials:
    <system 1900|1904> <first serial> <count> <crc32 of the block's lines, each ending in "\n">
In the 1900 system serial 0 is "1900-01-00" (a Sunday) and serial 60 the leap day 1900-02-29
that the system counts (shown as a Thursday, the weekday of 1900-03-01). Dates past 9999-12-31,
which datetime cannot hold, are taken 400 years earlier (the calendar repeats every 146097
days, weekdays included) with 400 added to the year."""
import datetime
import sys
import zlib

LAST = 2958465
BLOCK = 65536
NAMES = [" Mon\n", " Tue\n", " Wed\n", " Thu\n", " Fri\n", " Sat\n", " Sun\n"]


MAX_ORDINAL = datetime.date.max.toordinal()


def text(ordinal):
    if ordinal <= MAX_ORDINAL:
        d = datetime.date.fromordinal(ordinal)
        return d.isoformat() + NAMES[d.weekday()]
    d = datetime.date.fromordinal(ordinal - 146097)
    return f"{d.year + 400:04d}-{d.month:02d}-{d.day:02d}" + NAMES[d.weekday()]


def texts(system):
    if system == 1904:
        base = datetime.date(1904, 1, 1).toordinal()
        for s in range(LAST + 1):
            yield text(base + s)
        return
    base = datetime.date(1899, 12, 31).toordinal()
    for s in range(LAST + 1):
        if s == 0:
            yield "1900-01-00 Sun\n"
        elif s == 60:
            yield "1900-02-29 Thu\n"
        else:
            yield text(base + (s if s < 61 else s - 1))


def main():
    out = []
    for system in (1900, 1904):
        block, first = [], 0
        for s, t in enumerate(texts(system)):
            block.append(t)
            if len(block) == BLOCK or s == LAST:
                out.append(f"{system} {first} {len(block)} {zlib.crc32(''.join(block).encode())}")
                block, first = [], s + 1
    sys.stdout.write("\n".join(out) + "\n")


main()
