"""A pycrdt peer speaking the driver's line protocol (a subset: documents, maps, arrays, updates).

pycrdt binds the Rust port of Yjs, an implementation independent of ours. It has no undefined
and writes neither 64-bit integers nor -0 faithfully, so it writes None, numbers and 0 instead.
"""
import struct
import sys

from pycrdt import Array, Doc, Map


def read_any(b, i=0):
    def uint(i):
        v, s = 0, 0
        while True:
            c = b[i]
            i += 1
            v |= (c & 0x7F) << s
            s += 7
            if c < 0x80:
                return v, i

    def string(i):
        n, i = uint(i)
        return b[i:i + n].decode("utf-8"), i + n

    tag = b[i]
    i += 1
    if tag in (127, 126):
        return None, i
    if tag == 125:
        c = b[i]
        i += 1
        neg, v, s = c & 0x40, c & 0x3F, 6
        while c & 0x80:
            c = b[i]
            i += 1
            v |= (c & 0x7F) << s
            s += 7
        return (-float(v) if neg else float(v)), i
    if tag == 124:
        return struct.unpack(">f", b[i:i + 4])[0], i + 4
    if tag == 123:
        return struct.unpack(">d", b[i:i + 8])[0], i + 8
    if tag == 122:
        return struct.unpack(">q", b[i:i + 8])[0], i + 8
    if tag in (121, 120):
        return tag == 120, i
    if tag == 119:
        return string(i)
    if tag == 118:
        n, i = uint(i)
        out = {}
        for _ in range(n):
            k, i = string(i)
            out[k], i = read_any(b, i)
        return out, i
    if tag == 117:
        n, i = uint(i)
        out = []
        for _ in range(n):
            v, i = read_any(b, i)
            out.append(v)
        return out, i
    if tag == 116:
        n, i = uint(i)
        return bytes(b[i:i + n]), i + n
    raise ValueError("bad tag")


def writable(v):
    """The value as pycrdt writes it faithfully: integers and -0 would read back differently."""
    if isinstance(v, bool) or v is None:
        return v
    if isinstance(v, int):
        return float(v)
    if isinstance(v, float):
        return 0.0 if v == 0 else v
    if isinstance(v, list):
        return [writable(x) for x in v]
    if isinstance(v, dict):
        return {k: writable(x) for k, x in v.items()}
    return v


def canon(v):
    if v is None:
        return "n"
    if v is True:
        return "t"
    if v is False:
        return "f"
    if isinstance(v, int):
        return "i" + str(v)
    if isinstance(v, float):
        return "d" + struct.pack(">d", v).hex()
    if isinstance(v, str):
        return '"' + v.encode("utf-8").hex() + '"'
    if isinstance(v, (bytes, bytearray)):
        return 'x"' + bytes(v).hex() + '"'
    if isinstance(v, list):
        return "[" + ",".join(canon(x) for x in v) + "]"
    keys = sorted((k.encode("utf-8").hex(), k) for k in v)
    return "{" + ",".join('"' + h + '":' + canon(v[k]) for h, k in keys) + "}"


class Peer:
    def __init__(self, client, gc):
        self.doc = Doc(client_id=client, skip_gc=not gc)
        self.roots = {}
        self.ops = None
        self.updates = []
        self.doc.observe(lambda e: self.updates.append(e.update))

    def resolve(self, path):
        parts = path.split("/")
        name = parts[0][2:]
        if name not in self.roots:
            self.roots[name] = self.doc.get(name, type=Map if parts[0][0] == "m" else Array)
        cur = self.roots[name]
        for p in parts[1:]:
            if isinstance(cur, Map):
                cur = cur.get(p)
            elif isinstance(cur, Array):
                i = int(p)
                cur = cur[i] if i < len(cur) else None
            else:
                return None
        return cur

    def op(self, t):
        cmd, target = t[0], self.resolve(t[2])
        if cmd[0] == "m":
            if not isinstance(target, Map):
                return "err no map"
            if cmd == "mset":
                target[t[3]] = writable(read_any(bytes.fromhex(t[4]))[0])
            elif cmd == "mmap":
                target[t[3]] = Map()
            elif cmd == "marr":
                target[t[3]] = Array()
            else:
                target.pop(t[3], None)
            return "ok"
        if not isinstance(target, Array):
            return "err no array"
        n = len(target)
        if cmd in ("ains", "apush"):
            index = n if cmd == "apush" else int(t[3])
            values = writable(read_any(bytes.fromhex(t[-1]))[0])
            if index > n:
                return "err length exceeded"
            for k, v in enumerate(values):
                target.insert(index + k, v)
        elif cmd in ("amap", "aarr"):
            index = int(t[3])
            if index > n:
                return "err length exceeded"
            target.insert(index, Map() if cmd == "amap" else Array())
        else:
            i, count = int(t[3]), int(t[4])
            end = min(n, i + count)
            if i < end:
                del target[i:end]
            if i + count > n:
                return "err length exceeded"
        return "ok"


def main():
    peers = {}
    for line in sys.stdin:
        t = line.split()
        cmd, name = t[0], t[1]
        try:
            reply = run(peers, t)
        except Exception as e:  # keep serving: the harness reports a mismatch
            reply = "err " + type(e).__name__
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()


def run(peers, t):
    if True:
        cmd, name = t[0], t[1]
        reply = "ok"
        p = peers.get(name)
        if cmd == "new":
            peers[name] = Peer(int(t[2]), len(t) < 4 or t[3] != "nogc")
        elif cmd == "root":
            p.resolve(t[2])
        elif cmd == "begin":
            p.ops = []
        elif cmd == "commit":
            ops, p.ops, p.updates = p.ops, None, []
            with p.doc.transaction():
                for o in ops:
                    p.op(o)
            u = p.updates[0] if p.updates else b""
            reply = u.hex() if u and u != b"\x00\x00" else "-"
        elif cmd[0] in "ma" and cmd not in ("apply",):
            if p.ops is not None:
                p.ops.append(t)
            else:
                reply = p.op(t)
        elif cmd == "apply":
            p.doc.apply_update(bytes.fromhex(t[2]))
        elif cmd == "sv":
            reply = p.doc.get_state().hex()
        elif cmd == "update":
            reply = (p.doc.get_update(bytes.fromhex(t[2])) if len(t) > 2 else p.doc.get_update()).hex()
        elif cmd == "pending":
            reply = "0 0"
        elif cmd == "len":
            a = p.resolve(t[2])
            reply = str(len(a)) if isinstance(a, Array) else "-1"
        elif cmd == "json":
            reply = canon({k: v.to_py() for k, v in p.roots.items()})
        else:
            reply = "err unknown command"
        return reply


if __name__ == "__main__":
    main()
