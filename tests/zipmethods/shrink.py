"""A shrink (ZIP method 1) encoder for the tests: LZW over a table of 8192 codes (0-255 the
bytes, 256 the control code, 257 up the strings the stream builds), with codes that start at 9
bits and widen to 13 through the sequence 256,1, and the partial clear 256,2 when the table is
full: every string that is no other string's parent is freed, and freed codes are taken again
lowest first.

The table follows the decoder's: an entry (the code before, the first byte of the next code's
string) is made when the next code is read, so a clear sent after a code comes before the entry
that code starts. The clear goes out as soon as the decoder's table is full, before the next code
(Info-ZIP unzip refuses a code read when no entry can be made); when it frees the code before, the
next entry's parent is a free code, and that entry reads through whatever string takes the code
later, in this table as in the decoder's."""

from zipmethods.bits import BitWriter

CONTROL = 256
FIRST_DYNAMIC = 257
TABLE_SIZE = 8192
FIRST_WIDTH = 9
LAST_WIDTH = 13


class _Table:
    def __init__(self):
        self.lookup = {}  # (parent << 8) | byte -> code
        self.key = [0] * TABLE_SIZE
        self.parent = [0] * TABLE_SIZE
        self.used = bytearray(TABLE_SIZE)
        self.children = [0] * TABLE_SIZE
        self.next_free = FIRST_DYNAMIC

    def free_slot(self):
        while self.next_free < TABLE_SIZE and self.used[self.next_free]:
            self.next_free += 1
        return self.next_free if self.next_free < TABLE_SIZE else None

    def add(self, parent, byte):
        slot = self.free_slot()
        if slot is None:
            return
        k = (parent << 8) | byte
        self.lookup[k] = slot
        self.key[slot] = k
        self.parent[slot] = parent
        self.used[slot] = 1
        self.children[parent] += 1

    def partial_clear(self):
        leaves = [c for c in range(FIRST_DYNAMIC, TABLE_SIZE)
                  if self.used[c] and self.children[c] == 0]
        for c in leaves:
            self.used[c] = 0
            del self.lookup[self.key[c]]
            self.children[self.parent[c]] -= 1
        self.next_free = FIRST_DYNAMIC
        return len(leaves)


class ShrinkStats:
    """What an encoding used: to show that a test's data reaches each rule."""

    def __init__(self):
        self.widest = FIRST_WIDTH
        self.clears = 0
        self.freed_previous = 0  # clears that freed the parent of the next entry
        self.codes = 0


def shrink(data, stats=None):
    """The packed stream of data."""
    out = BitWriter()
    if not data:
        return out.getvalue()
    table = _Table()
    width = FIRST_WIDTH
    st = stats if stats is not None else ShrinkStats()

    def emit(code):
        nonlocal width
        while code >= (1 << width):
            out.write(CONTROL, width)
            out.write(1, width)
            width += 1
        out.write(code, width)
        st.codes += 1

    lookup = table.lookup
    w = data[0]
    for c in data[1:]:
        nxt = lookup.get((w << 8) | c)
        if nxt is not None:
            w = nxt
            continue
        emit(w)
        if table.free_slot() is None:
            out.write(CONTROL, width)
            out.write(2, width)
            table.partial_clear()
            st.clears += 1
            st.freed_previous += w >= FIRST_DYNAMIC and not table.used[w]
        table.add(w, c)
        w = c
    emit(w)
    st.widest = width
    return out.getvalue()


def shrink_literals(data):
    """A shrunk stream of literal codes only (9 bits each, least significant bit first)."""
    bits = n = 0
    out = bytearray()
    for b in data:
        bits |= b << n
        n += 9
        while n >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            n -= 8
    if n:
        out.append(bits & 0xFF)
    return bytes(out)
