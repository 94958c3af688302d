// The value list and the text buffer: search order, sort, flags and the stored forms; texts
// from input made plain for a terminal, a log row or a graph label.
#include <gtest/gtest.h>

#include "containers/ExchangeOrder.h"
#include "containers/List.h"
#include "containers/Quoting.h"
#include "containers/String.h"

using namespace qm;

namespace {

// Pins down the exact behaviour of the value list, the text buffer, the sort order helper and the
// byte writer, down to which of several equal values is found and which bytes are stored. Much of
// it turns on the list's sorted flag: pushes in ascending order keep it, other changes may clear
// it, and it decides how a search runs. Save and load are checked as a pair, and a refused load
// must leave its target as it was. Lists built here go through push, so their flag follows from
// the order of the values.
List listOf(std::initializer_list<uint32_t> values) {
    List l;
    for (uint32_t v : values) l.push(v);
    return l;
}

std::string saved(const List& l) {
    ByteWriter w;
    saveList(w, l);
    return w.bytes();
}

}  // namespace

// With the flag set, the first probe in five values is index 2, which already holds a 2. With the
// flag cleared, the scan from the front stops at index 1.
TEST(List, FindProbesTheMiddleWhenSortedAndScansWhenNot) {
    List sorted = listOf({1, 2, 2, 2, 3});
    uint32_t index = 99;
    ASSERT_EQ(sorted.sorted(), 1);
    ASSERT_TRUE(sorted.find(2, &index));
    EXPECT_EQ(index, 2u);  // the middle probe, not the lowest 2

    List unsorted = listOf({1, 2, 2, 2, 3});
    unsorted.set(0, 1);  // same values, flag cleared
    ASSERT_EQ(unsorted.sorted(), 0);
    ASSERT_TRUE(unsorted.find(2, &index));
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(unsorted.find(7));
    // 0 and 4 lie below and above all the values, so the binary search has to run out at either
    // end.
    EXPECT_FALSE(sorted.find(0));
    EXPECT_FALSE(sorted.find(4));
}

TEST(List, TwoValueSortedListIsScannedLinearly) {
    // A sorted two-value list is scanned, so a value that a binary search would miss on a
    // flag set by hand is still found at the lowest index.
    List l;
    // assign takes the flag as given and does not check it against the values.
    l.assign({5, 5}, 1);
    uint32_t index = 9;
    ASSERT_TRUE(l.find(5, &index));
    EXPECT_EQ(index, 0u);
}

// As a signed number 0xFFFFFFFF would be -1, and pushing 1 after it would keep the flag; unsigned
// it is the largest value, so the flag is cleared.
TEST(List, PushComparesUnsigned) {
    List l = listOf({0xFFFFFFFF});
    l.push(0xFFFFFFFF);
    EXPECT_EQ(l.sorted(), 1);  // equal keeps the flag
    l.push(1);
    EXPECT_EQ(l.sorted(), 0);
}

// The return values are not uniform: for an index past the end set answers 1, while removeAt and
// swap answer 0. get answers 0 there, which looks the same as a stored 0.
TEST(List, OutOfRangeOperationsChangeNothing) {
    List l = listOf({1, 2, 3});
    EXPECT_EQ(l.get(5), 0u);
    EXPECT_EQ(l.set(3, 9), 1);
    // A set that is carried out clears the flag, so its being still 1 shows that the refused one
    // did nothing.
    EXPECT_EQ(l.sorted(), 1);
    EXPECT_EQ(l.count(), 3u);
    EXPECT_EQ(l.removeAt(3), 0);
    EXPECT_EQ(l.swap(0, 3), 0);
    EXPECT_EQ(l.sorted(), 1);
    EXPECT_EQ(l.swap(0, 2), 1);
    EXPECT_EQ(l.sorted(), 0);
    EXPECT_EQ(l.get(0), 3u);
}

TEST(List, RemoveAtKeepsFlagAndRemoveValueUsesFind) {
    List one = listOf({4});
    // Writing the same value back is a way to clear the flag without changing the contents.
    one.set(0, 4);
    ASSERT_EQ(one.sorted(), 0);
    EXPECT_EQ(one.removeAt(0), 1);
    EXPECT_EQ(one.count(), 0u);
    // Removing the last value does not bring the flag back, in contrast to clear, which sets it to
    // 1.
    EXPECT_EQ(one.sorted(), 0);

    List l = listOf({1, 2, 2, 2, 3});
    EXPECT_EQ(l.removeValue(2), 1);  // removes index 2, the probed one
    EXPECT_EQ(l.values(), (std::vector<uint32_t>{1, 2, 2, 3}));
    EXPECT_EQ(l.removeValue(9), 0);
    l.clear();
    EXPECT_EQ(l.sorted(), 1);
    EXPECT_EQ(l.count(), 0u);
}

TEST(List, ExchangeSortAndItsFlag) {
    List single;
    single.assign({7}, 0);
    single.sort();
    EXPECT_EQ(single.sorted(), 0);  // fewer than two values: flag untouched

    List l;
    l.assign({3, 0xFFFFFFFF, 1, 3, 0}, 0);
    l.sort();
    EXPECT_EQ(l.sorted(), 1);
    EXPECT_EQ(l.values(), (std::vector<uint32_t>{0, 1, 3, 3, 0xFFFFFFFF}));
}

TEST(ExchangeSortOrder, LeavesEqualKeysInTheOrderTheExchangeSortLeavesThem) {
    // The exchange sort itself, carrying each key's position before sorting along.
    auto literal = [](std::vector<uint32_t> keys) {
        std::vector<uint32_t> at(keys.size());
        for (uint32_t i = 0; i < at.size(); ++i) at[i] = i;
        // Written as i + 1 < size because size - 1 would wrap round for an empty list.
        for (size_t i = 0; i + 1 < keys.size(); ++i)
            for (size_t j = i + 1; j < keys.size(); ++j)
                if (keys[i] > keys[j]) {
                    std::swap(keys[i], keys[j]);
                    std::swap(at[i], at[j]);
                }
        return at;
    };
    EXPECT_EQ(exchangeSortOrder({}), std::vector<uint32_t>{});
    // Position 0 of the input is exchanged with position 2, which carries the first 4 behind the
    // second: 4 4 1 becomes 1 4 4 with positions 2 1 0. A stable sort would give 2 0 1.
    EXPECT_EQ(exchangeSortOrder({4, 4, 1}), (std::vector<uint32_t>{2, 1, 0}));  // the equal pair turns round
    // A fixed start value makes the random keys the same in each run, so the distinct, shape and
    // round printed on failure identify the case.
    uint64_t state = 88172645463325252ull;
    // Gives a number from 0 to n - 1; n must not be 0.
    auto next = [&state](uint32_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state % n);
    };
    // Few distinct keys (ties everywhere), many, all distinct; in random, descending and
    // nearly sorted orders.
    for (uint32_t distinct : {1u, 2u, 3u, 7u, 40u, 0xFFFFFFFFu}) {
        for (int shape = 0; shape < 3; ++shape) {
            for (int round = 0; round < 40; ++round) {
                // Up to 299 keys, and sometimes none at all.
                std::vector<uint32_t> keys(next(300));
                for (uint32_t i = 0; i < keys.size(); ++i) {
                    uint32_t k = next(distinct);
                    // Descending keys. With few distinct values they fall in repeated runs, and a
                    // random 0 or 1 is added to disturb them; the second modulo makes that
                    // addition 0 when there is just one distinct value.
                    if (shape == 1) k = distinct == 0xFFFFFFFFu ? 0xFFFFFFFFu - i : (static_cast<uint32_t>(keys.size()) - i) % distinct + next(2) % distinct;
                    // Ascending keys, or ascending runs, in which about one key in ten is random.
                    if (shape == 2) k = next(10) == 0 ? k : i % distinct;
                    keys[i] = k;
                }
                ASSERT_EQ(exchangeSortOrder(keys), literal(keys)) << distinct << " " << shape << " " << round;
            }
        }
    }
}

// The source grows while it is being appended, so only the two values present at the start may be
// copied. The flag falls because 1 follows 2.
TEST(List, AppendAllOfItselfDoublesTheList) {
    List l = listOf({1, 2});
    l.appendAll(l);
    EXPECT_EQ(l.values(), (std::vector<uint32_t>{1, 2, 1, 2}));
    EXPECT_EQ(l.sorted(), 0);
}

TEST(List, StoredFormIsHeaderAndValuesLittleEndian) {
    // The middle value has four different bytes, which shows the byte order, and the 5 after it
    // clears the flag, so the header begins with 0.
    List l = listOf({1, 0x01020304, 5});
    std::string bytes = saved(l);
    // Twelve bytes of header (flag, count and a zero word) and three values of four bytes each.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 12), std::string("\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00", 12));
    EXPECT_EQ(bytes.substr(12, 4), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(bytes.substr(16, 4), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(saved(List()).size(), 12u);

    List back;
    // This value must be gone after the load, which replaces the contents instead of adding to
    // them.
    back.push(9);
    ByteReader in(bytes);
    ASSERT_TRUE(loadList(in, back));
    EXPECT_EQ(back.sorted(), 0);
    EXPECT_EQ(back.values(), l.values());
    EXPECT_TRUE(in.atEnd());
}

TEST(List, LoadRefusesCountsBeyondTheInput) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    ByteWriter huge;
    huge.i32(1);
    huge.u32(0xFFFFFFFF);  // 16 GiB of values claimed
    huge.u32(0);
    // Claims two values and supplies one: 16 bytes where 20 are needed.
    ByteWriter oneShort;
    oneShort.i32(1);
    oneShort.u32(2);
    oneShort.u32(0);
    oneShort.u32(7);
    for (const Case& c : {Case{"huge count", huge.bytes()}, Case{"one value short", oneShort.bytes()},
                          Case{"short header", std::string("\x01\x00\x00\x00\x02", 5)}}) {
        List l;
        l.push(42);
        ByteReader in(c.bytes);
        EXPECT_FALSE(loadList(in, l)) << c.what;
        EXPECT_TRUE(in.failed()) << c.what;
        // The failure is reported at the start of the list, not at the byte where the input ran
        // out.
        EXPECT_EQ(in.failOffset(), 0u) << c.what;
        EXPECT_EQ(l.values(), std::vector<uint32_t>{42}) << c.what;
    }
}

TEST(String, AppendTruncateAndStoredForm) {
    String s;
    EXPECT_FALSE(s.hasStorage());
    ByteWriter empty;
    saveString(empty, s);
    // Even a text without storage is saved with its terminator: eight bytes of header and one zero
    // byte.
    EXPECT_EQ(empty.bytes(), std::string(9, '\0'));

    s.append("hello worl");
    s.append("\n");
    ASSERT_EQ(s.length(), 11u);
    ByteWriter w;
    saveString(w, s);
    EXPECT_EQ(w.size(), 8u + 12u);
    EXPECT_EQ(w.bytes().substr(8), std::string("hello worl\n\0", 12));

    // truncate answers 1 only when it cuts something; the present length is not a cut.
    EXPECT_EQ(s.truncate(s.length()), 0);
    EXPECT_EQ(s.truncate(s.length() - 1), 1);
    EXPECT_EQ(s.text(), "hello worl");

    String back;
    ByteReader in(w.bytes());
    ASSERT_TRUE(loadString(in, back));
    // The newline is back because the bytes were saved before the truncation.
    EXPECT_EQ(back.text(), "hello worl\n");
    EXPECT_TRUE(in.atEnd());
}

TEST(String, LoadRefusesLengthBeyondTheInput) {
    ByteWriter w;
    // Claims a length of 0x7FFFFFFF with three bytes of text behind the header.
    w.u32(0x7FFFFFFF);
    w.u32(0);
    w.raw("abc");
    String s;
    s.append("keep");
    ByteReader in(w.bytes());
    EXPECT_FALSE(loadString(in, s));
    EXPECT_EQ(s.text(), "keep");
    EXPECT_EQ(in.failOffset(), 0u);
}

TEST(ByteWriter, WordsAreWrittenLittleEndianOneAtATimeOrAllAtOnce) {
    // After a byte, so that nothing lines up on a word.
    const std::vector<uint32_t> values = {0, 1, 0x80, 0x12345678, 0xFFFFFFFF, 0xA5000000};
    ByteWriter each, all;
    each.u8(0x7F);
    all.u8(0x7F);
    for (uint32_t v : values) each.u32(v);
    all.u32s(values);
    // An empty list must add nothing, not even a count.
    all.u32s({});
    // Pieces that contain zero bytes are given with their length, since a plain literal would end
    // at the first zero.
    const std::string expected = std::string("\x7F", 1) + std::string("\0\0\0\0", 4) + std::string("\1\0\0\0", 4) +
                                 std::string("\x80\0\0\0", 4) + "\x78\x56\x34\x12" + "\xFF\xFF\xFF\xFF" +
                                 std::string("\0\0\0\xA5", 4);
    EXPECT_EQ(each.bytes(), expected);
    EXPECT_EQ(all.bytes(), expected);
}

TEST(PlainText, EveryControlByteBecomesAQuestionMarkAndNothingElseChanges) {
    struct Case {
        std::string text;
        std::string plain;      // line breaks and tabs replaced too
        std::string multiLine;  // line breaks and tabs kept
    };
    const std::vector<Case> cases = {
        {"ns::f(int) const", "ns::f(int) const", "ns::f(int) const"},
        // A title set and the screen cleared; a planted line.
        {"\x1b]0;owned\x07\x1b[2J", "?]0;owned??[2J", "?]0;owned??[2J"},
        {"f\nchanged functions: 7", "f?changed functions: 7", "f\nchanged functions: 7"},
        {"a\tb\rc\x7f", "a?b?c?", "a\tb?c?"},
        {std::string("in\0ner", 6), "in?ner", "in?ner"},
        // C1 controls of an 8-bit text (CSI, NEL) go; Latin-1 letters stay.
        {"\x9bK caf\xe9 \x85", "?K caf\xe9 ?", "?K caf\xe9 ?"},
        // Inside UTF-8 the same bytes are parts of characters: U+2019, U+00E9, U+1F600 stay.
        {"\xe2\x80\x99 \xc3\xa9 \xf0\x9f\x98\x80", "\xe2\x80\x99 \xc3\xa9 \xf0\x9f\x98\x80",
         "\xe2\x80\x99 \xc3\xa9 \xf0\x9f\x98\x80"},
        // A character cut short, an overlong form, a surrogate: their continuation bytes are no
        // part of UTF-8, and those in 0x80 to 0x9f go.
        {"\xe2\x80", "\xe2?", "\xe2?"},
        {"\xc0\x9b", "\xc0?", "\xc0?"},
        {"\xed\xa0\x80", "\xed\xa0?", "\xed\xa0?"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainText(c.text), c.plain) << quotedText(c.text);
        EXPECT_EQ(plainText(c.text, LineBreaks::Kept), c.multiLine) << quotedText(c.text);
        EXPECT_EQ(plainText(c.plain), c.plain) << "plain twice: " << quotedText(c.text);
    }
}
