"""The canonical compact JSON form of the exports, written independently of the engine: no white
space, keys in the order given, the seven short escapes and \\u00xx for other control bytes, and
floats in their shortest round-trip digits laid out as 3.0, 0.00001, 1e-6, 1e+16."""

import decimal
import json
import math

_SHORT = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}


def _string(s):
    out = ['"']
    for ch in s:
        if ch in _SHORT:
            out.append(_SHORT[ch])
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def number(x):
    """A finite float in the export's number form."""
    if x == 0:
        return "-0.0" if math.copysign(1.0, x) < 0 else "0.0"
    sign = "-" if x < 0 else ""
    t = decimal.Decimal(repr(abs(x))).as_tuple()
    digits = "".join(map(str, t.digits)).rstrip("0") or "0"
    # The decimal exponent of the first digit.
    e = len(t.digits) - 1 + t.exponent
    n = len(digits)
    if -5 <= e <= 15:
        if e < 0:
            body = "0." + "0" * (-e - 1) + digits
        elif e < n - 1:
            body = digits[: e + 1] + "." + digits[e + 1 :]
        else:
            body = digits + "0" * (e + 1 - n) + ".0"
    else:
        body = digits[0] + ("." + digits[1:] if n > 1 else "") + "e" + ("-" if e < 0 else "+") + str(abs(e))
    return sign + body


def dumps(v):
    """The compact text of a value as json.loads gave it (ints stay integers, floats numbers)."""
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return number(v) if math.isfinite(v) else "null"
    if isinstance(v, str):
        return _string(v)
    if isinstance(v, list):
        return "[" + ",".join(dumps(x) for x in v) + "]"
    return "{" + ",".join(_string(k) + ":" + dumps(x) for k, x in v.items()) + "}"


def size(v):
    return len(dumps(v).encode("utf-8"))


def loads(text):
    return json.loads(text)
