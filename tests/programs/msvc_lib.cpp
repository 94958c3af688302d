// A DLL in the MSVC style (no C runtime): exported functions and a class with virtual methods,
// so that MSVC-mangled names such as ?checksum@@YAIPBEI@Z appear in the export table and the
// symbol table.
#define API __declspec(dllexport)

namespace text {

API unsigned checksum(const unsigned char* data, unsigned size) {
    unsigned sum = 0x811c9dc5u;
    for (unsigned i = 0; i < size; ++i) sum = (sum ^ data[i]) * 0x01000193u;
    return sum;
}

API int countWords(const char* s) {
    int words = 0;
    bool inWord = false;
    for (; *s; ++s) {
        bool space = *s == ' ' || *s == '\t' || *s == '\n';
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

}  // namespace text

class API Counter {
public:
    Counter() : value_(0) {}
    virtual ~Counter() {}
    virtual int step(int by) { return value_ += by; }
    virtual int value() const { return value_; }

protected:
    int value_;
};

class API LimitedCounter : public Counter {
public:
    explicit LimitedCounter(int limit) : limit_(limit) {}
    int step(int by) override {
        int next = value_ + by;
        if (next > limit_) next = limit_;
        if (next < -limit_) next = -limit_;
        return value_ = next;
    }

private:
    int limit_;
};

API int classify(int code) {
    switch (code) {
        case 0: return 10;
        case 1: return 13;
        case 2: return 17;
        case 3: return 19;
        case 4: return 23;
        case 5: return 29;
        case 6: return 31;
        default: return -1;
    }
}

extern "C" int __stdcall DllMain(void*, unsigned, void*) { return 1; }

// The compiler calls these for the virtual destructors; there is no runtime to provide them.
void operator delete(void*, unsigned) {}
void operator delete(void*) {}
extern "C" int _fltused = 0;
