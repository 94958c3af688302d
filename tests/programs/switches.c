/* Dense switches of several shapes, built at every optimisation level by gcc, clang and
 * mingw so that each compiler's jump-table forms appear. Every case does something of its
 * own (a different operation on a volatile sink), so no compiler can merge two case bodies or
 * turn a switch into a table of values; the cases of one switch are contiguous, so its table
 * holds each case once and the default only outside the bounds check. The number of cases of
 * each function is in its name (sw_N_...): the test expects one jump with N distinct targets
 * (N + 1 where the name says "gap": one hole inside the range goes to the default). */
volatile int sink;

__attribute__((noinline)) int sw_8_from_zero(int x) {
    switch (x) {
    case 0: sink = 11; break;
    case 1: sink += 3; break;
    case 2: sink -= 7; break;
    case 3: sink *= 5; break;
    case 4: sink ^= 0x55; break;
    case 5: sink |= 0x300; break;
    case 6: sink &= 0x7F7; break;
    case 7: sink = sink << 2; break;
    default: return -1;
    }
    return sink;
}

/* Cases from 10: the index is moved by a subtraction before the bounds check. */
__attribute__((noinline)) int sw_10_offset(int x) {
    switch (x) {
    case 10: sink = 21; break;
    case 11: sink += 13; break;
    case 12: sink -= 17; break;
    case 13: sink *= 15; break;
    case 14: sink ^= 0x155; break;
    case 15: sink |= 0x1300; break;
    case 16: sink &= 0x17F7; break;
    case 17: sink = sink << 3; break;
    case 18: sink = sink >> 1; break;
    case 19: sink = -sink; break;
    default: return -2;
    }
    return sink + x;
}

/* An unsigned char index and a range with one hole. */
__attribute__((noinline)) int sw_12_gap(unsigned char c) {
    switch (c) {
    case 'a': sink = 31; break;
    case 'b': sink += 23; break;
    case 'c': sink -= 27; break;
    case 'd': sink *= 25; break;
    case 'e': sink ^= 0x255; break;
    case 'f': sink |= 0x2300; break;
    /* no 'g' */
    case 'h': sink &= 0x27F7; break;
    case 'i': sink = sink << 4; break;
    case 'j': sink = sink >> 2; break;
    case 'k': sink = ~sink; break;
    case 'l': sink = sink * sink; break;
    case 'm': sink = sink % 7; break;
    default: return -3;
    }
    return sink;
}

/* A switch at the head of a loop: the table jump is reached from the loop's entry and from
 * its latch. */
__attribute__((noinline)) int sw_9_loop(const int* ops, int n) {
    int acc = 0;
    for (int i = 0; i < n; ++i) {
        switch (ops[i]) {
        case 0: acc += 1; break;
        case 1: acc -= 3; break;
        case 2: acc *= 7; break;
        case 3: acc ^= 0x33; break;
        case 4: acc |= 0x440; break;
        case 5: acc &= 0x5FF; break;
        case 6: acc <<= 1; break;
        case 7: acc >>= 1; break;
        case 8: sink = acc; break;
        default: return acc - 1;
        }
    }
    return acc;
}

/* The index is used after the switch too, so it stays live across the bounds check. */
__attribute__((noinline)) long sw_11_long(long x, long y) {
    long r;
    switch (x) {
    case 0: r = y + 1; sink = 1; break;
    case 1: r = y * 3; sink = 2; break;
    case 2: r = y - 9; sink += 3; break;
    case 3: r = y ^ 0x44; sink -= 4; break;
    case 4: r = y / 5; sink *= 5; break;
    case 5: r = y % 6; sink ^= 6; break;
    case 6: r = y << 7; sink |= 7; break;
    case 7: r = y >> 2; sink &= 8; break;
    case 8: r = -y; sink = 9; break;
    case 9: r = ~y; sink = 10 + sink; break;
    case 10: r = y * y; sink = 11 - sink; break;
    default: r = x; break;
    }
    return r + x;
}

int main(int argc, char** argv) {
    (void)argv;
    static const int ops[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    int r = sw_8_from_zero(argc) + sw_10_offset(argc + 9) + sw_12_gap((unsigned char)('a' + argc));
    r += sw_9_loop(ops, argc);
    r += (int)sw_11_long(argc, 3);
    return r & 0x7F;
}
