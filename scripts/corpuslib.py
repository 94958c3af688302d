"""Shared pieces of the corpus scorers: the symbol truth of a program, running quillmere, and
reading its outputs. Python 3 standard library only; the symbols come from readelf and
objdump (binutils and the mingw-w64 binutils)."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

PAIR_CATEGORIES = (0, 1, 2, 3)  # identical, suspicious +, suspicious ++, changed
UNMATCHED_CATEGORIES = (4, 5)


class ScoreError(Exception):
    pass


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def file_format(path):
    """'elf32', 'elf64', 'pe32' or 'pe64' from the file's content."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:4] == b"\x7fELF":
        return "elf64" if head[4] == 2 else "elf32"
    if head[:2] == b"MZ" and len(head) >= 0x40:
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        with open(path, "rb") as f:
            f.seek(pe)
            hdr = f.read(26)
        if hdr[:4] == b"PE\0\0" and len(hdr) >= 26:
            magic = struct.unpack_from("<H", hdr, 24)[0]
            return "pe64" if magic == 0x20B else "pe32"
    raise ScoreError(f"{path}: neither an ELF nor a PE program")


class Truth:
    """The functions of an unstripped program: start address -> names, and name -> starts.

    sized: FUNC symbols of non-zero size (ELF), or COFF function symbols (PE), whose size is
    the distance to the next function symbol of its section (padding included; the coverage
    leaves padding instructions out).
    """

    def __init__(self):
        self.sized = {}        # start -> (size, [names])
        self.any_func = set()  # every function symbol start (any size)
        self.names = {}        # every function symbol start -> [names]
        self.stubs = []        # [start, end) ranges of import stubs (ELF .plt*)
        self.fmt = ""

    def names_at(self, address):
        return self.names.get(address, [])

    def name_counts(self):
        counts = {}
        for _, names in self.sized.values():
            for n in set(names):
                counts[n] = counts.get(n, 0) + 1
        return counts

    def in_stub(self, address):
        return any(lo <= address < hi for lo, hi in self.stubs)


def _elf_truth(path, truth):
    out = run(["readelf", "-sW", path])
    if out.returncode != 0:
        raise ScoreError(f"{path}: readelf failed: {out.stderr.strip()}")
    in_symtab = False
    for line in out.stdout.splitlines():
        if line.startswith("Symbol table"):
            in_symtab = "'.symtab'" in line
            continue
        if not in_symtab:
            continue
        parts = line.split()
        if len(parts) < 8 or not parts[0].endswith(":"):
            continue
        value, size, typ, ndx, name = parts[1], parts[2], parts[3], parts[6], parts[7]
        if typ not in ("FUNC", "IFUNC") or ndx == "UND":
            continue
        start = int(value, 16)
        size = int(size, 0) if size.startswith("0x") else int(size)
        name = name.split("@")[0]
        truth.any_func.add(start)
        truth.names.setdefault(start, []).append(name)
        if size == 0:
            continue
        old = truth.sized.get(start)
        if old:
            old[1].append(name)
            truth.sized[start] = (max(old[0], size), old[1])
        else:
            truth.sized[start] = (size, [name])
    sec = run(["readelf", "-SW", path])
    for line in sec.stdout.splitlines():
        line = line.replace("[ ", "[")
        parts = line.split()
        if len(parts) >= 6 and parts[1] in (".plt", ".plt.sec", ".plt.got", ".iplt"):
            lo = int(parts[3], 16)
            truth.stubs.append((lo, lo + int(parts[5], 16)))


def _pe_tools(fmt):
    prefix = "i686-w64-mingw32-" if fmt == "pe32" else "x86_64-w64-mingw32-"
    objdump = prefix + "objdump"
    if not shutil.which(objdump):
        objdump = "objdump"
    return objdump


def _pe_truth(path, truth, fmt):
    objdump = _pe_tools(fmt)
    heads = run([objdump, "-h", path])
    if heads.returncode != 0:
        raise ScoreError(f"{path}: {objdump} -h failed: {heads.stderr.strip()}")
    sections = {}  # 1-based index -> (vma, size, is_code)
    lines = heads.stdout.splitlines()
    for i, line in enumerate(lines):
        parts = line.split()
        if len(parts) >= 7 and parts[0].isdigit():
            flags = lines[i + 1] if i + 1 < len(lines) else ""
            sections[int(parts[0]) + 1] = (int(parts[3], 16), int(parts[2], 16), "CODE" in flags)
    syms = run([objdump, "-t", path])
    if syms.returncode != 0:
        raise ScoreError(f"{path}: {objdump} -t failed: {syms.stderr.strip()}")
    per_section = {}
    for line in syms.stdout.splitlines():
        if not line.startswith("[") or "(sec" not in line:
            continue
        try:
            sec = int(line.split("(sec")[1].split(")")[0])
            ty = int(line.split("(ty")[1].split(")")[0], 16)
            rest = line.rsplit(")", 1)[1].split()
            value, name = int(rest[0], 16), rest[1] if len(rest) > 1 else ""
        except (IndexError, ValueError):
            continue
        if sec not in sections or not sections[sec][2]:
            continue
        is_func = (ty & 0x30) == 0x20
        per_section.setdefault(sec, []).append((sections[sec][0] + value, is_func, name))
    for sec, entries in per_section.items():
        vma, size, _ = sections[sec]
        funcs = sorted({(a, n) for a, f, n in entries if f})
        starts = sorted({a for a, _ in funcs})
        # Assembly routines (___chkstk_ms and the like) carry global symbols without the
        # function type: real starts and names, though not counted among the functions. The
        # constructor and destructor lists that mingw keeps in .text are data.
        for a, f, n in entries:
            if not f and not n.startswith(".") and "_LIST__" not in n and n not in ("etext", "_etext"):
                truth.any_func.add(a)
                truth.names.setdefault(a, []).append(n[1:] if fmt == "pe32" and n.startswith("_") else n)
        for a, n in funcs:
            truth.any_func.add(a)
            nxt = next((s for s in starts if s > a), vma + size)
            if fmt == "pe32" and n.startswith("_"):
                n = n[1:]
            truth.names.setdefault(a, []).append(n)
            old = truth.sized.get(a)
            if old:
                old[1].append(n)
            else:
                truth.sized[a] = (nxt - a, [n])


_PADDING_MNEMONICS = {"nop", "nopw", "nopl", "int3", "xchg ax,ax", "(bad)", "udf", ".inst"}
_PADDING_FORMS = ("lea esi,[esi+eiz*1+0x0]", "lea edi,[edi+eiz*1+0x0]", "lea esi,[esi+0x0]",
                  "lea edi,[edi+0x0]", "mov esi,esi", "mov edi,edi", "xchg ax,ax")


def _is_aarch64(path):
    with open(path, "rb") as f:
        head = f.read(20)
    return len(head) >= 20 and head[:4] == b"\x7fELF" and head[18:20] == b"\xb7\x00"


def _disassembly(path, fmt):
    """objdump -d of path: the cross binutils' for AArch64 (its own syntax), Intel syntax for
    x86."""
    if fmt.startswith("elf") and _is_aarch64(path):
        objdump = "aarch64-linux-gnu-objdump"
        r = run([objdump, "-d", path])
    else:
        objdump = "objdump" if fmt.startswith("elf") else _pe_tools(fmt)
        r = run([objdump, "-d", "-M", "intel", "--insn-width=16", path])
    if r.returncode != 0:
        raise ScoreError(f"{path}: {objdump} -d failed: {r.stderr.strip()}")
    return r


def _is_padding(raw, text):
    if all(set(b) == {"0"} for b in raw):
        return True
    words = text.split()
    while words and words[0] in ("data16", "cs", "ds", "rex", "rex.W"):
        words = words[1:]
    if not words:
        return True
    if words[0] in _PADDING_MNEMONICS:
        return True
    joined = " ".join(words)
    return any(joined.startswith(f) for f in _PADDING_FORMS)


def instructions(path, fmt):
    """Every instruction objdump decodes in the code sections of path, as sorted
    (address, length, is_padding): alignment fillers (nop forms, int3, zero bytes, lea/mov
    no-ops) are padding."""
    r = _disassembly(path, fmt)
    out = []
    for line in r.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) < 2 or not parts[0].endswith(":"):
            continue
        try:
            address = int(parts[0].strip()[:-1], 16)
        except ValueError:
            continue
        raw = parts[1].split()
        text = parts[2].strip() if len(parts) > 2 else ""
        if not raw:
            continue
        # x86 lists bytes ("48 89 e5"), AArch64 words ("d503201f").
        out.append((address, sum(len(b) // 2 for b in raw), _is_padding(raw, text)))
    out.sort()
    return out


def sections(path, fmt):
    """(name, vma, size, file offset, is_code, has_contents) of every allocated section."""
    objdump = "objdump" if fmt.startswith("elf") else _pe_tools(fmt)
    r = run([objdump, "-h", path])
    if r.returncode != 0:
        raise ScoreError(f"{path}: {objdump} -h failed: {r.stderr.strip()}")
    out, lines = [], r.stdout.splitlines()
    for i, line in enumerate(lines):
        parts = line.split()
        if len(parts) >= 7 and parts[0].isdigit():
            flags = lines[i + 1] if i + 1 < len(lines) else ""
            if "ALLOC" not in flags:
                continue
            out.append((parts[1], int(parts[3], 16), int(parts[2], 16), int(parts[5], 16),
                        "CODE" in flags, "CONTENTS" in flags))
    return out


_HEX_TARGET = re.compile(r"^\s*([0-9a-f]+) <")
_COMMENT_TARGET = re.compile(r"# ([0-9a-f]+) <")
_IMMEDIATE = re.compile(r"0x([0-9a-f]+)")


def start_sources(path, fmt, truth):
    """Where the function starts of a program could come from without its symbols, each as
    the set of addresses it names: direct call targets, direct jumps into another function
    (tail jumps), FDE starts of .eh_frame, pointer-size values in data sections that land in
    code (and ELF relative relocations), and addresses named by other instructions
    (RIP-relative operands, immediates); "unwind table" holds the .eh_frame FDE starts, or
    the .pdata entries of a PE32+ program. Uses the function symbols only to tell a jump into
    another function from one inside its own."""
    secs = sections(path, fmt)
    code = [(v, v + n) for _, v, n, _, c, _ in secs if c]

    def in_code(a):
        return any(lo <= a < hi for lo, hi in code)

    starts = sorted(truth.any_func)
    import bisect

    def owner(a):
        k = bisect.bisect_right(starts, a) - 1
        return starts[k] if k >= 0 else None

    objdump = "objdump" if fmt.startswith("elf") else _pe_tools(fmt)
    r = _disassembly(path, fmt)
    aarch64 = fmt.startswith("elf") and _is_aarch64(path)
    calls, jumps, refs = set(), set(), set()
    for line in r.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) < 3 or not parts[0].endswith(":"):
            continue
        try:
            here = int(parts[0].strip()[:-1], 16)
        except ValueError:
            continue
        # The cross objdump writes a tab between an AArch64 mnemonic and its operands.
        text = " ".join(p.strip() for p in parts[2:]).strip()
        words = text.split(None, 1)
        if not words:
            continue
        mnem, ops = words[0], words[1] if len(words) > 1 else ""
        if mnem in ("bnd", "notrack") and ops:
            mnem, _, ops = ops.partition(" ")
        if aarch64:
            # bl is the call, b the jump; the conditional branches name no other function.
            if mnem.startswith("b.") or mnem in ("cbz", "cbnz", "tbz", "tbnz"):
                continue
            mnem = {"bl": "call", "b": "jmp"}.get(mnem, mnem)
            m = re.search(r"\b([0-9a-f]+) <[^>]*>$", ops)
            if mnem not in ("call", "jmp") and m:
                t = int(m.group(1), 16)
                if in_code(t):
                    refs.add(t)
                continue
        m = _HEX_TARGET.match(ops)
        if mnem == "call" and m:
            calls.add(int(m.group(1), 16))
            continue
        if mnem == "jmp" and m:
            t = int(m.group(1), 16)
            if owner(t) != owner(here) or t in truth.any_func:
                jumps.add(t)
            continue
        if mnem.startswith("j") and m:
            continue
        for mm in _COMMENT_TARGET.finditer(ops):
            t = int(mm.group(1), 16)
            if in_code(t):
                refs.add(t)
        for mm in _IMMEDIATE.finditer(ops.split("#")[0]):
            t = int(mm.group(1), 16)
            if t > 0xFFFF and in_code(t):
                refs.add(t)
    fdes = set()
    dump = run([objdump, "--dwarf=frames", path])
    for line in dump.stdout.splitlines():
        if " FDE " in line and "pc=" in line:
            fdes.add(int(line.split("pc=")[1].split("..")[0], 16))
    pointers = set()
    width = 8 if fmt in ("elf64", "pe64") else 4
    with open(path, "rb") as f:
        data = f.read()
    for name, vma, size, off, is_code, contents in secs:
        if is_code or not contents or off + size > len(data):
            continue
        blob = data[off:off + size]
        fmtc = "<Q" if width == 8 else "<I"
        for k in range(0, size - width + 1, width):
            v = struct.unpack_from(fmtc, blob, k)[0]
            if in_code(v):
                pointers.add(v)
    if fmt.startswith("elf"):
        rel = run(["readelf", "-rW", path])
        for line in rel.stdout.splitlines():
            parts = line.split()
            if len(parts) >= 4 and "RELATIVE" in parts[2]:
                try:
                    v = int(parts[-1], 16)
                except ValueError:
                    continue
                if in_code(v):
                    pointers.add(v)
    if fmt == "pe64":
        # .pdata: (begin, end, unwind) RVAs, 12 bytes per function of PE32+.
        base = 0
        for line in run([objdump, "-p", path]).stdout.splitlines():
            if line.startswith("ImageBase"):
                base = int(line.split()[1], 16)
        for name, vma, size, off, _, contents in secs:
            if name == ".pdata" and contents and off + size <= len(data):
                for k in range(0, size - 11, 12):
                    begin = struct.unpack_from("<I", data, off + k)[0]
                    if begin:
                        fdes.add(base + begin)
    return {"call": calls, "tail jump": jumps, "pointer": pointers, "code reference": refs,
            "unwind table": fdes}


def read_truth(path):
    truth = Truth()
    truth.fmt = file_format(path)
    if truth.fmt.startswith("elf"):
        _elf_truth(path, truth)
    else:
        _pe_truth(path, truth, truth.fmt)
    if not truth.sized:
        raise ScoreError(f"{path}: no function symbols (is it the unstripped copy?)")
    return truth


def find_quillmere(given=None):
    candidates = [given, os.environ.get("QM_BIN")]
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    candidates += [os.path.join(repo, "build", "quillmere"), shutil.which("quillmere")]
    for c in candidates:
        if c and os.path.isfile(c) and os.access(c, os.X_OK):
            return os.path.abspath(c)
    raise ScoreError("no quillmere binary: build it (build/quillmere), or pass --quillmere BIN "
                     "or set QM_BIN")


def host_functions(quillmere, program):
    """The function list (start, [(lo, hi) chunks]) quillmere's binary host finds in program."""
    with tempfile.TemporaryDirectory(prefix="qm-score-") as tmp:
        out = os.path.join(tmp, "db.json")
        r = run([quillmere, "db", program, "-o", out])
        if r.returncode != 0:
            raise ScoreError(f"quillmere db {program} failed: "
                             f"{(r.stderr or r.stdout).strip().splitlines()[-1:]}")
        with open(out) as f:
            db = json.load(f)
    funcs = []
    for fn in db.get("functions", []):
        chunks = [(int(lo, 16), int(hi, 16)) for lo, hi in fn.get("chunks", [])]
        funcs.append((int(fn["start"], 16), chunks))
    return funcs


def read_results_file(path):
    """The rows (category, first, second) of a results file: three stored lists of u32, each a
    12-byte header (sorted flag, count, reserved) and count values."""
    with open(path, "rb") as f:
        data = f.read()
    lists, off = [], 0
    for which in ("categories", "first addresses", "second addresses"):
        if off + 12 > len(data):
            raise ScoreError(f"{path}: truncated at offset {off} (header of the {which})")
        _, count, _ = struct.unpack_from("<iII", data, off)
        off += 12
        if off + 4 * count > len(data):
            raise ScoreError(f"{path}: the {which} list at offset {off - 12} holds {count} "
                             f"values, more than the file has")
        lists.append(struct.unpack_from(f"<{count}I", data, off))
        off += 4 * count
    if not (len(lists[0]) == len(lists[1]) == len(lists[2])):
        raise ScoreError(f"{path}: the three lists have different lengths")
    if off != len(data):
        raise ScoreError(f"{path}: {len(data) - off} bytes after the three lists")
    return list(zip(*lists))


def ratio(a, b):
    return a / b if b else 0.0


def emit_json(obj):
    json.dump(obj, sys.stdout, sort_keys=True)
    sys.stdout.write("\n")
