"""An independent model of how chart layout chooses an axis scale and its ticks: the value axis of
category charts, the x axis of scatter and bubble charts, and the tick values of a scale, written
from the rules rather than from the engine's code."""

import math

POINT_BUDGET = 200_000
MAX_TICKS = 64


def _finite(v):
    return v is not None and math.isfinite(v)


def _round_half_away(x):
    return math.copysign(math.floor(abs(x) + 0.5), x)


def _value(v):
    """A cached value as the scale counts it: missing and non-finite values are 0."""
    return v if _finite(v) else 0.0


def _snap_down(lo, step):
    q = lo / step
    if not math.isfinite(q):
        return lo
    p = math.floor(q + 1e-9) * step
    if not math.isfinite(p):
        return lo
    return 0.0 if p == 0 else p


def _snap_up(hi, step):
    q = hi / step
    if not math.isfinite(q):
        return hi
    p = math.ceil(q - 1e-9) * step
    if not math.isfinite(p):
        return hi
    return 0.0 if p == 0 else p


def _nice(r):
    if not (r > 0) or not math.isfinite(r):
        return 1.0
    b = math.pow(10.0, _round_half_away(math.log10(r)) - 1)
    if r / b >= 20:
        return 5 * b
    if r / b >= 10:
        return 2 * b
    return b


def value_scale(series, axis=None, fallback=None):
    """series: lists of values (None or NaN where a point is missing). axis: dict with min, max,
    major_unit, reversed (any may be missing). fallback: dict with min and max, read without an
    axis."""
    lo = hi = 0.0
    left = POINT_BUDGET
    for values in series:
        n = min(left, len(values))
        left -= n
        for v in values[:n]:
            lo = min(lo, _value(v))
            hi = max(hi, _value(v))
    limits = axis if axis is not None else (fallback or {})
    lo_fixed = _finite(limits.get("min"))
    hi_fixed = _finite(limits.get("max"))
    if lo_fixed:
        lo = limits["min"]
    if hi_fixed:
        hi = limits["max"]
    if hi <= lo:
        hi = lo + 1
    if not math.isfinite(hi - lo) or not lo < hi:
        lo, hi = 0.0, 1.0
    pad = (hi - lo) * 0.05
    if not hi_fixed and hi > 0:
        hi += pad
    if not lo_fixed and lo < 0:
        lo -= pad
    unit = (axis or {}).get("major_unit")
    step = unit if _finite(unit) and unit > 0 else _nice(hi - lo)
    if not lo_fixed:
        lo = _snap_down(lo, step)
    if not hi_fixed:
        hi = _snap_up(hi, step)
    return {"min": lo, "max": hi, "step": step, "reversed": bool((axis or {}).get("reversed"))}


def x_value_scale(series, axis, length):
    """series: (x values, values) pairs. A point counts when its x value is finite and its value is
    present and finite."""
    xs_counted = []
    left = POINT_BUDGET
    for xs, ys in series:
        n = min(left, len(xs))
        left -= n
        for i in range(n):
            y = ys[i] if i < len(ys) else None
            if _finite(xs[i]) and _finite(y):
                xs_counted.append(xs[i])
    lo, hi = (min(xs_counted), max(xs_counted)) if xs_counted else (0.0, 1.0)
    axis = axis or {}
    if _finite(axis.get("min")):
        lo = axis["min"]
    if _finite(axis.get("max")):
        hi = axis["max"]
    if not math.isfinite(hi - lo) or not lo < hi:
        lo = min(lo, 0.0)
        hi = lo + 1
    unit = axis.get("major_unit")
    if _finite(unit) and unit > 0:
        step = unit
    else:
        per = length / 20
        target = min(max(per, 2.0), 12.0) if math.isfinite(per) else 4.0
        raw = (hi - lo) / target
        if not (raw > 0) or not math.isfinite(raw):
            step = 1.0
        else:
            m = math.pow(10.0, math.floor(math.log10(raw)))
            f = raw / m * 0.999999999
            step = m * (1 if f <= 1 else 2 if f <= 2 else 5 if f <= 5 else 10)
            if not (step > 0) or not math.isfinite(step):
                step = 1.0
    if axis.get("min") is None:
        lo = _snap_down(lo, step)
    if axis.get("max") is None:
        hi = _snap_up(hi, step)
    return {"min": lo, "max": hi, "step": step, "reversed": bool(axis.get("reversed"))}


def tick_values(scale, major_unit=None):
    lo, hi = scale["min"], scale["max"]
    step = major_unit if _finite(major_unit) and major_unit > 0 else scale["step"]
    if step > 0 and math.isfinite(step):
        k = math.floor((hi - lo) / step) if math.isfinite((hi - lo) / step) else math.nan
        if 1 <= k < MAX_TICKS:
            ticks = []
            for i in range(MAX_TICKS):
                v = lo + i * step
                if not math.isfinite(v) or v > hi + 1e-9 * step:
                    break
                ticks.append(v)
            if len(ticks) >= 2:
                return ticks
    return [lo + (hi - lo) * 0.25 * i for i in range(4)] + [hi]
