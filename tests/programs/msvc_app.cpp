// An MSVC-style program (no C runtime) that imports functions and a class from msvc_lib.dll.
#define API __declspec(dllimport)

namespace text {
API unsigned checksum(const unsigned char* data, unsigned size);
API int countWords(const char* s);
}  // namespace text

class API Counter {
public:
    Counter();
    virtual ~Counter();
    virtual int step(int by);
    virtual int value() const;

protected:
    int value_;
};

int classify(int code);  // not declared dllimport: the linker makes a thunk for it

static const char* const messages[] = {"one two three", "alpha\tbeta", "", "a b c d e f"};

typedef int (*Handler)(int);
static int twice(int x) { return 2 * x; }
static int square(int x) { return x * x; }
static int negate(int x) { return -x; }
static const Handler handlers[] = {twice, square, negate, classify};

static int run(int seed) {
    Counter c;
    int total = 0;
    for (int i = 0; i < 4; ++i) {
        total += text::countWords(messages[i]);
        total += handlers[(seed + i) & 3](i);
        c.step(total & 7);
    }
    total += static_cast<int>(text::checksum(reinterpret_cast<const unsigned char*>(messages[0]), 13) & 0xff);
    return total + c.value();
}

extern "C" int start() { return run(3); }

void operator delete(void*, unsigned) {}
extern "C" int _fltused = 0;
