"""What the edge-list reader makes of a file, computed in pure Python.

Numbers are read the way libstdc++'s formatted extraction reads them from a
std::istringstream over one line: the header as a long, a data line as an int, an
int and a double, each field after skipping white space. The fuzz target and the
tests compare the native reader against this model.
"""

import unicodedata

INT_MIN, INT_MAX = -(2**31), 2**31 - 1
LONG_MIN, LONG_MAX = -(2**63), 2**63 - 1

WARNING = b"Warning: Skipping malformed line: "
LINE_MEMORY = 1 << 20  # bytes of a line the reader keeps; a longer line is read from them
SHOWN = 200  # bytes of a malformed line echoed
WARNINGS = 100  # malformed lines echoed per file; one closing line counts the rest
NO_HEADER = b"Error: Failed to read matrix dimensions.\n"
EMPTY_GRAPH = b"StockMatrix Error : Empty Graph\n"

_SPACE = frozenset(b" \t\n\v\f\r")  # isspace in the classic locale
_DIGITS = frozenset(b"0123456789")


def _skip_space(line, pos):
    while pos < len(line) and line[pos] in _SPACE:
        pos += 1
    return pos


def extract_integer(line, pos, lo, hi):
    """(ok, value, next position) for `>>` into a signed integer of range [lo, hi]."""
    pos = _skip_space(line, pos)
    start = pos
    if pos < len(line) and line[pos] in b"+-":
        pos += 1
    digits = pos
    while pos < len(line) and line[pos] in _DIGITS:
        pos += 1
    if pos == digits:
        return False, 0, pos
    value = int(line[start:pos])
    # An int is read as a long and then range-checked; either step failing fails it.
    if not (LONG_MIN <= value <= LONG_MAX and lo <= value <= hi):
        return False, 0, pos
    return True, value, pos


def extract_double(line, pos):
    """(ok, value, next position) for `>>` into a double.

    The stream collects [sign] digits [. digits] [e [sign] digits], the exponent only
    after at least one mantissa digit, and hands the text to strtod; the extraction
    fails unless strtod takes all of it and the result is finite.
    """
    pos = _skip_space(line, pos)
    text = []
    if pos < len(line) and line[pos] in b"+-":
        text.append(chr(line[pos]))
        pos += 1
    mantissa = dot = sci = False
    while pos < len(line):
        c = line[pos]
        if c in _DIGITS:
            text.append(chr(c))
            mantissa = True
        elif c == ord(".") and not dot and not sci:
            text.append(".")
            dot = True
        elif c in b"eE" and not sci and mantissa:
            text.append("e")
            sci = True
            pos += 1
            if pos < len(line) and line[pos] in b"+-":
                text.append(chr(line[pos]))
            else:
                continue
        else:
            break
        pos += 1
    try:
        value = float("".join(text))
    except ValueError:
        return False, 0.0, pos
    if value in (float("inf"), float("-inf")):
        return False, 0.0, pos
    return True, value, pos


def _data_fields(line):
    """(i, j, v, position after v), or None when the extraction of any of the three fails."""
    ok, i, pos = extract_integer(line, 0, INT_MIN, INT_MAX)
    if not ok:
        return None
    ok, j, pos = extract_integer(line, pos, INT_MIN, INT_MAX)
    if not ok:
        return None
    ok, v, pos = extract_double(line, pos)
    if not ok:
        return None
    return i, j, v, pos


def parse_data_line(line):
    """(i, j, v), or None when the extraction of any of the three fails."""
    fields = _data_fields(line)
    return None if fields is None else fields[:3]


def parse_kept_line(line):
    """parse_data_line for a line of any length, read from its first LINE_MEMORY bytes:
    a longer line counts only when its three numbers end before the cut."""
    if len(line) <= LINE_MEMORY:
        return parse_data_line(line)
    kept = line[:LINE_MEMORY]
    fields = _data_fields(kept)
    return None if fields is None or fields[3] >= len(kept) else fields[:3]


def parse_header(line):
    """(ok, size) for a header line, read from its first LINE_MEMORY bytes as parse_kept_line."""
    kept = line[:LINE_MEMORY]
    ok, size, pos = extract_integer(kept, 0, LONG_MIN, LONG_MAX)
    return ok and (len(line) <= LINE_MEMORY or pos < len(kept)), size


def _character(text, pos):
    """The UTF-8 character that starts at pos, and its length in bytes; (None, 1) for a
    byte that starts none."""
    for n in (1, 2, 3, 4):
        piece = text[pos : pos + n]
        if len(piece) < n:
            break
        try:
            return piece.decode("utf-8"), n
        except UnicodeDecodeError:
            continue
    return None, 1


def printable(text, shown):
    """text cut after `shown` bytes, its control characters (Unicode category Cc: C0, DEL
    and C1, tab excepted) with each of their bytes as \\xNN, and so too a byte that starts
    no UTF-8 character and would be C1 on its own (0x80 to 0x9f)."""
    kept = text[:shown]
    out = []
    pos = 0
    while pos < len(kept):
        char, n = _character(kept, pos)
        piece = kept[pos : pos + n]
        if char is None:
            control = 0x80 <= piece[0] <= 0x9F
        else:
            control = unicodedata.category(char) == "Cc" and char != "\t"
        out.append(b"".join(b"\\x%02x" % c for c in piece) if control else piece)
        pos += n
    if len(text) > shown:
        out.append(b"... (%d bytes)" % len(text))
    return b"".join(out)


def warning(line):
    """The warning for a malformed line, printable and cut after SHOWN bytes."""
    return WARNING + printable(line, SHOWN) + b"\n"


def lines(data):
    """The lines of a file: each ends at a newline, or at a carriage return that no newline
    follows, which is not part of the line; a carriage return before a newline stays."""
    pieces = data.split(b"\n")
    for k, piece in enumerate(pieces):
        crlf = k < len(pieces) - 1 and piece.endswith(b"\r")
        parts = (piece[:-1] if crlf else piece).split(b"\r")
        if crlf:
            parts[-1] += b"\r"
        yield from parts


class Outcome:
    """size: the header's value (None without a header); error: (type name, message)
    for a header that raises; entries: {(i, j): summed value}; stderr: the bytes the
    reader writes; accepted/skipped: data lines taken and warned about."""

    def __init__(self):
        self.size = None
        self.error = None
        self.entries = {}
        self.stderr = b""
        self.accepted = 0
        self.skipped = 0

    @property
    def n(self):
        return 0 if self.size is None else self.size


def read_edgelist(data):
    """The reader's outcome for the file contents `data` (bytes)."""
    out = Outcome()
    err = []
    for line in lines(data):
        if not line or line[:1] == b"%":
            continue
        if out.size is None:
            ok, size = parse_header(line)
            if not ok:
                break
            if size > INT_MAX:
                out.error = ("ValueError", f"matrix size {size} exceeds 2147483647")
                return out
            if size < 0:
                out.error = ("ValueError", "vector::reserve")
                return out
            out.size = size
            continue
        parsed = parse_kept_line(line)
        if parsed is None or not (0 <= parsed[0] < out.size and 0 <= parsed[1] < out.size):
            if out.skipped < WARNINGS:
                err.append(warning(line))
            out.skipped += 1
            continue
        i, j, v = parsed
        # Repeated positions add up in file order, starting from the first value.
        out.entries[i, j] = out.entries[i, j] + v if (i, j) in out.entries else v
        out.accepted += 1
    if out.skipped > WARNINGS:
        err.append(b"Warning: Skipped %d more malformed lines\n" % (out.skipped - WARNINGS))
    if out.size is None:
        err.append(NO_HEADER)
    if out.n == 0:
        err.append(EMPTY_GRAPH * 2)
    out.stderr = b"".join(err)
    return out
