// Shapes with virtual methods in a namespace: vtables, constructors, destructors, mangled
// names, calls through the vtable and through the C library.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace geo {

class Shape {
public:
    // The copy stops at 15 characters, and name_ was zeroed before this body runs, so the last
    // byte remains the terminator.
    explicit Shape(const char* name) { std::strncpy(name_, name, sizeof name_ - 1); }
    // Must be virtual because main deletes the objects through Shape pointers.
    virtual ~Shape() {}
    virtual double area() const = 0;
    virtual double perimeter() const = 0;
    virtual void describe() const { std::printf("%s: area %.2f perimeter %.2f\n", name_, area(), perimeter()); }
    const char* name() const { return name_; }

private:
    char name_[16] = {};
};

class Rectangle : public Shape {
public:
    Rectangle(double w, double h) : Shape("rectangle"), w_(w), h_(h) {}
    double area() const override { return w_ * h_; }
    double perimeter() const override { return 2 * (w_ + h_); }

protected:
    double w_, h_;
};

class Square : public Rectangle {
public:
    explicit Square(double s) : Rectangle(s, s) {}
    // The qualified call bypasses this override and reaches Shape::describe, which still calls
    // area() and perimeter() virtually. The name printed there is "rectangle", as Square sets none
    // of its own.
    void describe() const override {
        std::printf("square of side %.2f\n", w_);
        Rectangle::describe();
    }
};

class Circle : public Shape {
public:
    explicit Circle(double r) : Shape("circle"), r_(r) {}
    double area() const override { return 3.14159265358979 * r_ * r_; }
    double perimeter() const override { return 2 * 3.14159265358979 * r_; }

private:
    double r_;
};

// Calling through the member pointer still dispatches virtually. Starting at -1 lets a zero
// measure win; ties keep the earlier item, and an empty list gives null.
template <class T>
T* largest(T* const* items, int count, double (Shape::*measure)() const) {
    T* best = nullptr;
    double bestValue = -1;
    for (int i = 0; i < count; ++i) {
        double v = (items[i]->*measure)();
        if (v > bestValue) {
            bestValue = v;
            best = items[i];
        }
    }
    return best;
}

// The result indexes main's four-element histogram, so it must stay within 0 to 3.
int classify(const Shape& s) {
    double a = s.area();
    if (a < 1) return 0;
    if (a < 10) return 1;
    if (a < 100) return 2;
    return 3;
}

}  // namespace geo

// Kinds outside 0 to 5 give null; otherwise the caller owns the object.
static geo::Shape* make(int kind, double size) {
    switch (kind) {
        case 0: return new geo::Rectangle(size, size + 1);
        case 1: return new geo::Square(size);
        case 2: return new geo::Circle(size);
        case 3: return new geo::Rectangle(size * 2, size);
        case 4: return new geo::Circle(size / 2);
        case 5: return new geo::Square(size * 3);
        default: return nullptr;
    }
}

// Kind 6 comes up once, at i = 6, so seven shapes are stored. Without arguments the areas run from
// 3.75 to 380.25, the classes are 0 2 4 1, and the largest is the square, named "rectangle".
int main(int argc, char** argv) {
    geo::Shape* shapes[8];
    int count = 0;
    for (int i = 0; i < 8; ++i) {
        geo::Shape* s = make(i % 7, 1.5 + i + (argc > 1 ? std::atoi(argv[1]) : 0));
        if (s) shapes[count++] = s;
    }
    int histogram[4] = {};
    for (int i = 0; i < count; ++i) {
        shapes[i]->describe();
        ++histogram[geo::classify(*shapes[i])];
    }
    geo::Shape* big = geo::largest<geo::Shape>(shapes, count, &geo::Shape::area);
    std::printf("largest: %s; classes %d %d %d %d\n", big ? big->name() : "none", histogram[0], histogram[1],
                histogram[2], histogram[3]);
    for (int i = 0; i < count; ++i) delete shapes[i];
    return 0;
}
