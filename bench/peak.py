"""Time and peak resident memory of one call, for the Python benchmarks (Linux /proc)."""

import time


def rss_kib(field):
    """A size of /proc/self/status in KiB ("VmRSS" the current, "VmHWM" the peak)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak():
    """The peak resident size set back to the current one; the current size in KiB."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    return rss_kib("VmRSS")


def measured(fn):
    """Seconds and the peak resident memory added (MiB) of one call, and its answer."""
    base = reset_peak()
    t = time.perf_counter()
    answer = fn()
    seconds = time.perf_counter() - t
    return seconds, (rss_kib("VmHWM") - base) / 1024, answer
