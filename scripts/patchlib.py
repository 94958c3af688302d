"""The pieces of the patch-diffing scorer (scripts/score-patch) and of the set's builder
(scripts/patchset): the functions a source patch touches, the position-independent
disassembly of a function's own code, and the order of a comparison's non-identical rows.
Python 3 standard library only; the code comes from binutils (objdump, readelf), the
function definitions of the sources from universal-ctags.

  python3 patchlib.py patched PATCH OLD_TREE NEW_TREE   the patched functions, as JSON
"""

import bisect
import json
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".c", ".h", ".cc", ".cpp", ".cxx", ".hh", ".hpp", ".inc")


class PatchError(Exception):
    pass


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          errors="replace")


# ---------------------------------------------------------------- the source patch

_HUNK = re.compile(r"^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@ ?(.*)$")
_CONTEXT_NAME = re.compile(r"([A-Za-z_][A-Za-z_0-9]*)\s*\(")


def parse_patch(text):
    """The changed lines of a unified diff, per file: {path: (old lines, new lines, hunk
    header names)}. Paths lose their first component (the tree's directory); old lines are
    the line numbers of removed lines in the old file, new lines those of added lines in the
    new one; the header names are the function names of the hunk headers (diff -p)."""
    files = {}
    path = None
    old_no = new_no = 0
    for line in text.splitlines():
        if line.startswith("diff "):
            path = None
            continue
        if line.startswith("+++ "):
            name = line[4:].split("\t")[0].strip()
            path = name.split("/", 1)[1] if "/" in name else name
            files.setdefault(path, (set(), set(), set()))
            continue
        if line.startswith("--- ") and path is None:
            continue
        m = _HUNK.match(line)
        if m and path is not None:
            old_no, new_no = int(m.group(1)), int(m.group(3))
            ctx = _CONTEXT_NAME.search(m.group(5) or "")
            if ctx:
                files[path][2].add(ctx.group(1))
            continue
        if path is None or not line:
            continue
        tag = line[0]
        if tag == "-":
            files[path][0].add(old_no)
            old_no += 1
        elif tag == "+":
            files[path][1].add(new_no)
            new_no += 1
        elif tag == " ":
            old_no += 1
            new_no += 1
    return files


def function_ranges(path):
    """[(first line, last line, name)] of the function definitions in a source file
    (universal-ctags). The first line is the line of the name; a return type on the line
    before it (GNU style) is taken in when that line is not blank and ends no statement."""
    r = run(["ctags", "--output-format=json", "--fields=+ne", "--kinds-C=f", "--kinds-C++=f",
             "--language-force=" + ("C++" if path.endswith((".cc", ".cpp", ".cxx", ".hh", ".hpp"))
                                    else "C"), "-f", "-", path])
    if r.returncode != 0:
        raise PatchError(f"ctags {path}: {r.stderr.strip()}")
    with open(path, errors="replace") as f:
        lines = f.read().splitlines()
    out = []
    for row in r.stdout.splitlines():
        try:
            tag = json.loads(row)
        except ValueError:
            continue
        if tag.get("kind") != "function" or "line" not in tag:
            continue
        first, last = tag["line"], tag.get("end", tag["line"])
        before = lines[first - 2].strip() if first >= 2 and first - 2 < len(lines) else ""
        if before and not before.endswith((";", "}", "{", "*/", ")")) and not before.startswith("#"):
            first -= 1
        out.append((first, last, tag["name"]))
    return out


def patched_functions(patch_text, old_tree, new_tree):
    """{name: {"files": [...], "by": [...]}}: every function definition holding a removed line
    (in the old tree) or an added line (in the new tree) of the patch ("definition"), and the
    names of hunk headers in files where no definition holds a changed line ("hunk header")."""
    found = {}

    def add(name, path, by):
        entry = found.setdefault(name, {"files": [], "by": []})
        if path not in entry["files"]:
            entry["files"].append(path)
        if by not in entry["by"]:
            entry["by"].append(by)

    for path, (old_lines, new_lines, headers) in sorted(parse_patch(patch_text).items()):
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        hit = False
        for tree, changed in ((old_tree, old_lines), (new_tree, new_lines)):
            full = os.path.join(tree, path)
            if not changed or not os.path.isfile(full):
                continue
            for first, last, name in function_ranges(full):
                if any(first <= n <= last for n in changed):
                    add(name, path, "definition")
                    hit = True
        if not hit:
            for name in sorted(headers):
                add(name, path, "hunk header")
    return found


# ---------------------------------------------------------------- a library's code

def is_aarch64(path):
    """Whether path is an AArch64 ELF file (e_machine 183)."""
    with open(path, "rb") as f:
        head = f.read(20)
    return len(head) >= 20 and head[:4] == b"\x7fELF" and head[18:20] == b"\xb7\x00"


class Library:
    """The code of one shared library: its instructions (objdump -d: AT&T syntax for x86, the
    cross objdump's own syntax for AArch64), its
    exported functions (dynamic FUNC symbols of non-zero size: start -> (size, names)), its
    import stubs (start -> name@plt) and the extents of its unwind table's entries (start ->
    end): the own code of a function that exports no name."""

    def __init__(self, path):
        self.path = path
        self.aarch64 = is_aarch64(path)
        self.addresses, self.texts = [], []
        self.exported = {}
        self.stubs = {}
        self.fdes = {}
        self._read_symbols()
        self._read_code()
        self._read_frames()

    def _read_symbols(self):
        r = run(["readelf", "-W", "--dyn-syms", self.path])
        if r.returncode != 0:
            raise PatchError(f"{self.path}: readelf failed: {r.stderr.strip()}")
        for line in r.stdout.splitlines():
            parts = line.split()
            if len(parts) < 8 or not parts[0].endswith(":"):
                continue
            value, size, typ, ndx, name = parts[1], parts[2], parts[3], parts[6], parts[7]
            if typ not in ("FUNC", "IFUNC") or ndx == "UND":
                continue
            size = int(size, 16) if size.startswith("0x") else int(size)
            if size == 0:
                continue
            start = int(value, 16)
            name = name.split("@")[0]
            old = self.exported.get(start)
            if old:
                if name not in old[1]:
                    old[1].append(name)
                self.exported[start] = (max(old[0], size), old[1])
            else:
                self.exported[start] = (size, [name])

    def _read_code(self):
        objdump = "aarch64-linux-gnu-objdump" if self.aarch64 else "objdump"
        r = run([objdump, "-d", "-w", "--no-show-raw-insn", self.path])
        if r.returncode != 0:
            raise PatchError(f"{self.path}: objdump failed: {r.stderr.strip()}")
        section = ""
        label = re.compile(r"^([0-9a-f]+) <(.+)>:$")
        for line in r.stdout.splitlines():
            if line.startswith("Disassembly of section "):
                section = line[len("Disassembly of section "):].rstrip(":")
                continue
            m = label.match(line)
            if m:
                if section.startswith(".plt") and m.group(2).endswith("@plt"):
                    self.stubs[int(m.group(1), 16)] = m.group(2)
                continue
            parts = line.split("\t", 1)
            if len(parts) < 2 or not parts[0].endswith(":"):
                continue
            try:
                address = int(parts[0].strip()[:-1], 16)
            except ValueError:
                continue
            self.addresses.append(address)
            self.texts.append(parts[1].strip())
        order = sorted(range(len(self.addresses)), key=self.addresses.__getitem__)
        self.addresses = [self.addresses[i] for i in order]
        self.texts = [self.texts[i] for i in order]

    def _read_frames(self):
        r = run(["readelf", "--debug-dump=frames", self.path])
        for m in re.finditer(r" FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.([0-9a-f]+)", r.stdout):
            lo, hi = int(m.group(1), 16), int(m.group(2), 16)
            if hi > lo:
                self.fdes[lo] = max(hi, self.fdes.get(lo, 0))

    def names_at(self, address):
        if address in self.exported:
            return self.exported[address][1]
        if address in self.stubs:
            return [self.stubs[address]]
        return []

    def extent(self, address):
        """[start, end) of the function's own code at address: its symbol's size where it
        exports a name, else its unwind table entry; None when neither is known."""
        if address in self.exported:
            return address, address + self.exported[address][0]
        if address in self.fdes:
            return address, self.fdes[address]
        return None

    def instructions(self, lo, hi):
        i = bisect.bisect_left(self.addresses, lo)
        j = bisect.bisect_left(self.addresses, hi)
        return list(zip(self.addresses[i:j], self.texts[i:j]))

    def own_code(self, address):
        """The position-independent disassembly of the function at address (normalise), or
        None when its extent is unknown."""
        span = self.extent(address)
        if span is None:
            return None
        return normalise(self.instructions(*span), *span, aarch64=self.aarch64)


# ---------------------------------------------------------------- the normaliser

_BRANCH_TARGET = re.compile(r"^(.*?)\b([0-9a-f]+) <([^>]*)>\s*$")
_RIP = re.compile(r"-?0x[0-9a-f]+\(%rip\)")
_BRANCHES = ("j", "call", "loop", "xbegin")
_PREFIXES = ("bnd", "notrack", "rex", "rex.W", "data16", "cs", "ds", "lock", "rep", "repz", "repnz")


def is_padding(text):
    """Whether an instruction only fills space for alignment: the nop forms, int3, and the
    lea and xchg forms that do nothing."""
    words = [w for w in text.split("#", 1)[0].split() if w not in _PREFIXES]
    if not words:
        return True
    return (words[0] in ("nop", "nopw", "nopl", "int3") or
            " ".join(words) in ("xchg %ax,%ax", "lea 0x0(%rsi,%riz,1),%rsi",
                                "lea 0x0(%rdi,%riz,1),%rdi", "lea 0x0(%rsi),%rsi"))


def normalise_instruction(text, inside=None):
    """One instruction of objdump's AT&T text, with what only follows relocation taken out:
    the comment objdump adds (an address and its symbol), RIP-relative displacements, and the
    target of a direct call or jump: inside the function as inside(target) says (a label);
    outside (inside gives None) as the exact symbol objdump names there (an import stub, an
    exported function), or EXT where it only names a nearby symbol plus an offset."""
    text = text.split("#", 1)[0].strip()
    text = re.sub(r"\s+", " ", text)
    mnemonic = next((w for w in text.split(" ") if w not in _PREFIXES), "")
    if mnemonic.startswith(_BRANCHES):
        m = _BRANCH_TARGET.match(text)
        if m:
            target, name = int(m.group(2), 16), m.group(3)
            where = inside(target) if inside else None
            if where is None:
                if re.search(r"[+-]0x[0-9a-f]+$", name):
                    where = "EXT"
                else:
                    where = "<%s>" % (name if name.endswith("@plt") else name.split("@")[0])
            return m.group(1) + where
    return _RIP.sub("DISP(%rip)", text)


_A64_TARGET = re.compile(r"^(.*?)\b([0-9a-f]+) <([^>]*)>$")
_A64_IMMEDIATE = re.compile(r"#(?:0x[0-9a-f]+|\d+)")
_A64_BASE = re.compile(r"\[(x\d+|sp)\s*(?:,|\])")


def _outside_name(name):
    if re.search(r"[+-]0x[0-9a-f]+$", name):
        return "EXT"
    return "<%s>" % (name if name.endswith("@plt") else name.split("@")[0])


def _a64_wide(op):
    """The 64-bit name of a general register ("w3" and "x3": "x3"), or None."""
    return "x" + op[1:] if re.fullmatch(r"[xw]\d{1,2}", op) else None


def _a64_written(mnemonic, registers):
    """The general registers an instruction writes, as far as following pages needs."""
    if mnemonic in ("bl", "blr"):
        return {"x%d" % r for r in range(19)} | {"x30"}
    if mnemonic.startswith(("st", "b", "cb", "tb", "prfm", "cmp", "cmn", "tst", "ccm")) or mnemonic == "ret":
        return set()
    count = 2 if mnemonic.startswith(("ldp", "ldnp")) else 1
    return {w for w in (_a64_wide(r) for r in registers[:count]) if w}


def normalise_aarch64(instructions, inside):
    """The AArch64 instructions of one function ((address, cross objdump text) in order) with
    what only follows relocation taken out: objdump's comments, the page of adrp, the low 12
    bits that an add or a load or store adds to a register that holds a page adrp built on
    every path to it (followed through the function's branches), and the targets of
    branches, adr and literal loads (as in normalise_instruction)."""
    texts = [re.sub(r"\s+", " ", t.split("//", 1)[0].strip()) for _, t in instructions]
    index = {a: k for k, (a, _) in enumerate(instructions)}
    parsed = []
    for text in texts:
        mnemonic, _, operands = text.partition(" ")
        parsed.append((mnemonic, operands, [o.strip() for o in operands.split(",")]))
    # The registers that hold a page on entry to each instruction: on every path to it.
    n = len(texts)
    succ = []
    for k, (mnemonic, _, _) in enumerate(parsed):
        m = _A64_TARGET.match(texts[k])
        target = index.get(int(m.group(2), 16)) if m else None
        if mnemonic in ("ret", "br") or (mnemonic == "b" and target is None):
            succ.append([])
        elif mnemonic == "b":
            succ.append([target])
        elif mnemonic.startswith("b.") or mnemonic in ("cbz", "cbnz", "tbz", "tbnz"):
            succ.append([t for t in (k + 1, target) if t is not None and t < n])
        else:
            succ.append([k + 1] if k + 1 < n else [])
    def after(k):
        mnemonic, _, registers = parsed[k]
        out = set(pages_in[k]) - _a64_written(mnemonic, registers)
        if mnemonic == "adrp" and _a64_wide(registers[0]):
            out.add(_a64_wide(registers[0]))
        return out

    # Code no branch is seen to reach (the cases of a jump table) is entered as if from the
    # instruction before it.
    pages_in = [None] * n
    for start in range(n):
        if pages_in[start] is not None:
            continue
        pages_in[start] = frozenset(after(start - 1)) if start > 0 else frozenset()
        work = [start]
        while work:
            k = work.pop()
            out = after(k)
            for t in succ[k]:
                merged = frozenset(out) if pages_in[t] is None else pages_in[t] & out
                if merged != pages_in[t]:
                    pages_in[t] = merged
                    work.append(t)
    result = []
    for k, text in enumerate(texts):
        mnemonic, operands, registers = parsed[k]
        paged = pages_in[k] or frozenset()
        m = _A64_TARGET.match(text)
        if mnemonic == "adrp":
            text = "adrp %s, PAGE" % registers[0]
        elif m:
            target, name = int(m.group(2), 16), m.group(3)
            where = inside(target)
            text = m.group(1) + (where if where is not None else _outside_name(name))
        elif mnemonic == "add" and len(registers) == 3 and _a64_wide(registers[1]) in paged:
            text = _A64_IMMEDIATE.sub("LO12", text)
        else:
            base = _A64_BASE.search(operands)
            if base and _a64_wide(base.group(1)) in paged and mnemonic.startswith(("ld", "st", "prfm")):
                text = text[:text.index(operands) + base.start()] + \
                    _A64_IMMEDIATE.sub("LO12", text[text.index(operands) + base.start():])
        result.append(text)
    return result


def normalise(instructions, lo, hi, aarch64=False):
    """The normalised texts of a function's instructions ((address, text) in order) in
    [lo, hi): padding left out, and a jump inside the function written as the number of the
    instruction it reaches (so that a shorter or longer encoding elsewhere in the function,
    or other padding, changes nothing)."""
    if aarch64:
        kept = [(a, t) for a, t in instructions if t.split()[:1] != ["nop"]]
    else:
        kept = [(a, t) for a, t in instructions if not is_padding(t)]
    starts = [a for a, _ in kept]

    def inside(target):
        if not lo <= target < hi:
            return None
        return "L%d" % bisect.bisect_left(starts, target)

    if aarch64:
        return normalise_aarch64(kept, inside)
    return [normalise_instruction(text, inside) for _, text in kept]


# ---------------------------------------------------------------- the order of the rows

NON_IDENTICAL = ("suspicious +", "suspicious ++", "changed")


def order_key(rows):
    """How the non-identical rows are ordered: by "change" (most changed first) when every
    row carries it, otherwise by similarity, least similar first (a row without a
    similarity last)."""
    if rows and all(isinstance(r.get("change"), (int, float)) for r in rows):
        return "change", lambda r: -r["change"]
    return "similarity", lambda r: r["similarity"] if isinstance(r.get("similarity"), (int, float)) else 2.0


def ranks(rows):
    """The 1-based rank of each row (by index) in that order; rows that tie share the mean
    of the places they take, so that a tie ranks as a random order among them would."""
    by, key = order_key(rows)
    keys = [key(r) for r in rows]
    order = sorted(range(len(rows)), key=lambda i: keys[i])
    out = [0.0] * len(rows)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and keys[order[j + 1]] == keys[order[i]]:
            j += 1
        for k in range(i, j + 1):
            out[order[k]] = (i + j) / 2 + 1
        i = j + 1
    return by, out


def in_top_quarter(rank, count):
    """Whether a 1-based rank lies within the first quarter of count rows (rounded up, so that
    the first of three rows is in it)."""
    return rank <= -(-count // 4)


def main(argv):
    if len(argv) == 5 and argv[1] == "patched":
        with open(argv[2], errors="replace") as f:
            text = f.read()
        json.dump(patched_functions(text, argv[3], argv[4]), sys.stdout, indent=1, sort_keys=True)
        sys.stdout.write("\n")
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
