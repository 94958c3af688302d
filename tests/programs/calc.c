/* A small stack calculator: reads tokens from its arguments (or a built-in script), with a
 * dispatch switch, a table of operator functions, sorting through a callback and a few
 * recursive helpers. Built for every test target so that the loaders and the analysis see
 * branches, loops, jump tables, function pointer tables and calls to the C library. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32) && defined(CALC_LIBRARY)
#define CALC_API __declspec(dllexport)
#elif defined(CALC_LIBRARY)
#define CALC_API __attribute__((visibility("default")))
#else
#define CALC_API
#endif

/* Upper limit of depth. calcPush refuses the 65th value instead of writing past the array. */
#define STACK_MAX 64

/* depth counts the values in use, so the top is values[depth - 1] and the next free slot is
   values[depth]. Whoever creates a Stack must set depth to 0 first; the values themselves may stay
   uninitialised. */
struct Stack {
    long values[STACK_MAX];
    int depth;
};

typedef long (*BinaryOp)(long, long);

static long opAdd(long a, long b) { return a + b; }
static long opSub(long a, long b) { return a - b; }
static long opMul(long a, long b) { return a * b; }
/* A zero divisor gives 0 and does not count in calcErrors; opMod does the same. */
static long opDiv(long a, long b) { return b == 0 ? 0 : a / b; }
static long opMod(long a, long b) { return b == 0 ? 0 : a % b; }
static long opMax(long a, long b) { return a > b ? a : b; }
static long opMin(long a, long b) { return a < b ? a : b; }

struct Operator {
    const char* name;
    BinaryOp apply;
};

static const struct Operator operators[] = {
    {"+", opAdd}, {"-", opSub}, {"*", opMul}, {"/", opDiv},
    {"%", opMod}, {"max", opMax}, {"min", opMin},
};

/* Running count of failed pushes, pops and tokens. calcRun does not reset it, and main turns a
   nonzero count into exit status 1. */
long calcErrors;
static char lastToken[32];

CALC_API int calcPush(struct Stack* s, long v) {
    if (s->depth >= STACK_MAX) {
        ++calcErrors;
        return 0;
    }
    s->values[s->depth++] = v;
    return 1;
}

/* An empty stack yields 0, which looks like a stored zero; calcErrors is what tells them apart. */
CALC_API long calcPop(struct Stack* s) {
    if (s->depth <= 0) {
        ++calcErrors;
        return 0;
    }
    return s->values[--s->depth];
}

static const struct Operator* findOperator(const char* token) {
    for (size_t i = 0; i < sizeof operators / sizeof operators[0]; ++i)
        if (strcmp(operators[i].name, token) == 0) return &operators[i];
    return NULL;
}

CALC_API long calcFactorial(long n) { return n <= 1 ? 1 : n * calcFactorial(n - 1); }

/* After k rounds a holds the k-th number, starting from 0: n = 10 gives 55, and zero or negative n
   gives 0. */
CALC_API long calcFibonacci(long n) {
    long a = 0, b = 1;
    while (n-- > 0) {
        long t = a + b;
        a = b;
        b = t;
    }
    return a;
}

/* Euclid's algorithm, with the sign dropped at the end: (12, 18) goes to (18, 12), (12, 6), (6, 0)
   and returns 6. */
static long gcd(long a, long b) { return b == 0 ? (a < 0 ? -a : a) : gcd(b, a % b); }

/* Subtracting the two comparisons gives -1, 0 or 1, where a - b could overflow. */
static int compareLongs(const void* x, const void* y) {
    long a = *(const long*)x, b = *(const long*)y;
    return (a > b) - (a < b);
}

/* One-character commands, dispatched through a dense switch (a jump table). */
static int command(struct Stack* s, char c) {
    long a, b;
    switch (c) {
        case 'd': a = calcPop(s); calcPush(s, a); calcPush(s, a); break;
        /* a was on top and is pushed back first, so it ends up below b. */
        case 'x': a = calcPop(s); b = calcPop(s); calcPush(s, a); calcPush(s, b); break;
        case 'p': printf("%ld\n", s->depth ? s->values[s->depth - 1] : 0L); break;
        case 'n': calcPush(s, -calcPop(s)); break;
        case 'f': calcPush(s, calcFactorial(calcPop(s))); break;
        case 'F': calcPush(s, calcFibonacci(calcPop(s))); break;
        case 'g': b = calcPop(s); a = calcPop(s); calcPush(s, gcd(a, b)); break;
        case 's': qsort(s->values, (size_t)s->depth, sizeof s->values[0], compareLongs); break;
        case 'c': s->depth = 0; break;
        /* The argument is read before the push, so a stack of three values receives a 3. */
        case 'z': calcPush(s, s->depth); break;
        default: return 0;
    }
    return 1;
}

/* Tries operators, then one-character commands, then numbers. A digit such as "5" reaches strtol
   because command returns 0 for it. */
CALC_API int calcToken(struct Stack* s, const char* token) {
    const struct Operator* op = findOperator(token);
    strncpy(lastToken, token, sizeof lastToken - 1);
    if (op) {
        /* The right operand is on top, so b must be popped first: "7 3 -" gives 4. */
        long b = calcPop(s), a = calcPop(s);
        return calcPush(s, op->apply(a, b));
    }
    if (token[0] != '\0' && token[1] == '\0' && command(s, token[0])) return 1;
    char* end = NULL;
    /* Base 0 also takes prefixed numbers: "0x10" is 16 and "010" is 8. */
    long v = strtol(token, &end, 0);
    if (end == token || *end != '\0') {
        fprintf(stderr, "calc: bad token '%s'\n", token);
        ++calcErrors;
        return 0;
    }
    return calcPush(s, v);
}

CALC_API long calcRun(const char* script) {
    struct Stack s;
    s.depth = 0;
    size_t length = strlen(script);
    /* strtok writes terminators into its input, so the script, possibly a literal, is copied
       first. */
    char* copy = (char*)malloc(length + 1);
    if (!copy) return -1;
    memcpy(copy, script, length + 1);
    for (char* t = strtok(copy, " \t\n"); t; t = strtok(NULL, " \t\n")) calcToken(&s, t);
    free(copy);
    return s.depth ? s.values[s.depth - 1] : 0;
}

#ifndef CALC_LIBRARY
int main(int argc, char** argv) {
    if (argc < 2) {
        /* Prints 35, 3628800 and 6; then the sort leaves five values, z pushes 5, and both the
           last p and the result show 5. */
        long r = calcRun("3 4 + 5 * d p 10 f p 12 18 g p 7 3 max 2 min s z p");
        printf("result %ld\n", r);
        return calcErrors != 0;
    }
    struct Stack s;
    s.depth = 0;
    for (int i = 1; i < argc; ++i) calcToken(&s, argv[i]);
    printf("%ld\n", s.depth ? s.values[s.depth - 1] : 0L);
    return calcErrors != 0;
}
#endif
