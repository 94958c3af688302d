// batch: which files of two folders are paired, a run with its index and page, the rerun that
// resumes, a failed pair, shards and their merge, usage errors, damaged shard indexes.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "report/BatchIndex.h"
#include "support/TestPaths.h"
#include "usecases/BatchPairs.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::runQuillmere;
using Json = nlohmann::json;

// Each case gives a name, whether a dashed version before the extension is removed too, and the
// name left. Numeric parts go one at a time from the end: "libfoo.so.1.2.3" ends as "libfoo.so". A
// part with other characters stops it ("a.1b"), and so does a name that would be left empty
// (".1"). A final ".json" is set aside and put back, so "libfoo.so.1.json" gives "libfoo.so.json".
// Digits without a dash before them stay, as in "libx264.so".
TEST(BatchPairing, VersionPartsAreRemovedFromTheEndOnly) {
    struct Case {
        const char* name;
        bool dashed;
        const char* expected;
    } cases[] = {
        {"libfoo.so.1", false, "libfoo.so"},
        {"libfoo.so.1.2.3", false, "libfoo.so"},
        {"libfoo.so", false, "libfoo.so"},
        {"libLLVM-14.so.1", false, "libLLVM-14.so"},
        {"libLLVM-14.so.1", true, "libLLVM.so"},
        {"foo-1.2.dll", true, "foo.dll"},
        {"foo-1..2.dll", true, "foo-1..2.dll"},
        {"foo-bar.dll", true, "foo-bar.dll"},
        {"x264-", true, "x264-"},
        {"libx264.so.164", true, "libx264.so"},
        {"1.2", false, "1"},
        {".1", false, ".1"},
        {"a.1b", false, "a.1b"},
        {"libfoo.so.1.json", false, "libfoo.so.json"},
        {"foo-2.json", true, "foo.json"},
        {".json", false, ".json"},
    };
    for (const Case& c : cases) EXPECT_EQ(versionlessName(c.name, c.dashed), c.expected) << c.name << " " << c.dashed;
}

// The lists make each rule decide at least one name. The libfoo files both shorten to
// "lib/libfoo.so", one on each side, and pair. The libLLVM files pair only once the dashed number
// goes as well, since "libLLVM-14.so" and "libLLVM-15.so" still differ. Two old libbar files
// compete for one new file, so all three stay unpaired.
TEST(BatchPairing, SamePathFirstThenVersionlessNamesWhereUniqueInTheSameFolder) {
    BatchInputs in = pairBatchFiles(
        {"bin/app", "lib/libfoo.so.1", "lib/libbar.so.1", "lib/libbar.so.1.0", "lib/libLLVM-14.so.1", "lib/libz.so.1",
         "other/libq.so.1", "same"},
        {"bin/app", "lib/libfoo.so.2", "lib/libbar.so.2", "lib/libLLVM-15.so.1", "lib/libz.so.1", "lib/libz.so.2",
         "lib/libq.so.2", "same"});
    // Copied into std::pair because gtest can compare and print that without help from
    // BatchInputPair.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const BatchInputPair& p : in.pairs) pairs.emplace_back(p.oldPath, p.newPath);
    // The order is part of the check: old paths in byte order, where the capital L of "libLLVM"
    // comes before the f of "libfoo".
    std::vector<std::pair<std::string, std::string>> expected{
        {"bin/app", "bin/app"},
        {"lib/libLLVM-14.so.1", "lib/libLLVM-15.so.1"},
        {"lib/libfoo.so.1", "lib/libfoo.so.2"},
        {"lib/libz.so.1", "lib/libz.so.1"},  // the same path wins over a newer version beside it
        {"same", "same"},
    };
    EXPECT_EQ(pairs, expected);
    // Two old candidates of one name are not guessed between; other folders do not pair.
    EXPECT_EQ(in.oldOnly, (std::vector<std::string>{"lib/libbar.so.1", "lib/libbar.so.1.0", "other/libq.so.1"}));
    // libz.so.2 is left over because libz.so.1 was already taken by its own path, and
    // lib/libq.so.2 because its only namesake lies in other/.
    EXPECT_EQ(in.newOnly, (std::vector<std::string>{"lib/libbar.so.2", "lib/libq.so.2", "lib/libz.so.2"}));
}

/// Two release folders of small host databases (and a program), written into a scratch folder.
struct Releases {
    // Tests pass this folder's path to runQuillmere as the place to run in, so "old", "new" and
    // "out" on the command line are the folders that file() and put() reach.
    test::ScratchDir dir;
    // The old paths of the expected pairs, in the order the index must list them.
    std::vector<std::string> pairNames;
    // Each copy adds a folder "dN/" with two pairs, so the default gives 2 pairs and Releases(3)
    // gives 6. The files written after the loop add no pair.
    Releases(int copies = 1) {
        std::string a = test::readFile(test::fixturePath("menu_first.json"));
        std::string b = test::readFile(test::fixturePath("menu_second.json"));
        std::string c = test::readFile(test::fixturePath("compare_first.json"));
        std::string d = test::readFile(test::fixturePath("compare_second.json"));
        for (int i = 0; i < copies; ++i) {
            std::string sub = "d" + std::to_string(i) + "/";
            put("old/" + sub + "menu.json", a);
            put("new/" + sub + "menu.json", b);
            // The two sides carry different version numbers, so this pair is found through the
            // versionless name, while menu.json pairs by its path.
            put("old/" + sub + "libcmp.so.1.json", c);
            put("new/" + sub + "libcmp.so.2.json", d);
            // Pushed in byte order, libcmp before menu, to match the index. With more than ten
            // copies this would no longer be sorted, as "d10/" comes before "d2/".
            pairNames.push_back(sub + "libcmp.so.1.json");
            pairNames.push_back(sub + "menu.json");
        }
        // Neither this file nor notes.json is an input: the tests expect them in no pair and in
        // neither leftover list. gone.json is a real database without a partner, so it is the one
        // entry of "old_only".
        put("old/README", "not a program\n");
        put("old/gone.json", c);
        put("new/notes.json", "{\"format\": \"something else\"}\n");
    }
    // Creates the parent folders first, so a test can name a path in a folder that does not exist
    // yet. Tests also call it between runs to replace an input.
    void put(const std::string& name, const std::string& bytes) const {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        test::writeFile(dir.file(name), bytes);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    // Parses the file anew at each call, so a test must call it again after a run to see the new
    // state. Text that is not JSON throws, which gtest reports as a failure.
    Json index(const std::string& name = "out/index.json") const { return Json::parse(test::readFile(file(name))); }
};

// Keeps the order of the index, so comparing the result checks the order as well as the names. The
// const operator[] of the JSON library requires the key to exist, so this is for indexes that have
// "pairs".
std::vector<std::string> pairNames(const Json& index) {
    std::vector<std::string> names;
    for (const Json& p : index["pairs"]) names.push_back(p["old"]);
    return names;
}

TEST(BatchCommand, DiffsEveryPairWritesTheIndexAndResumes) {
    Releases r;
    test::CommandResult run = runQuillmere({"batch", "old", "new", "-o", "out", "-j", "2"}, r.dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("batch: 2 pairs; 1 only in old, 0 only in new; 2 at once\n"), std::string::npos) << run.out;
    // The search starts behind the progress counter and stops before the time taken, so it depends
    // on neither of them, nor on which of the two parallel pairs ends first.
    EXPECT_NE(run.out.find("] d0/libcmp.so.1.json -> d0/libcmp.so.2.json: compared in "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("batch: 2 compared, 0 up to date, 0 failed"), std::string::npos) << run.out;
    Json index = r.index();
    EXPECT_EQ(index["format"], "quillmere batch index");
    EXPECT_EQ(pairNames(index), r.pairNames);
    EXPECT_EQ(index["old_only"], Json::array({"gone.json"}));
    EXPECT_EQ(index["new_only"], Json::array());
    // The counts are those of the pair's own JSON file.
    const Json& menu = index["pairs"][1];
    Json results = Json::parse(test::readFile(r.file("out/" + menu["folder"].get<std::string>() + "/results.json")));
    // Every row of the result falls under exactly one of the six counts, so their sum has to be
    // the number of rows.
    EXPECT_EQ(menu["counts"]["identical"].get<size_t>() + menu["counts"]["suspicious +"].get<size_t>() +
                  menu["counts"]["suspicious ++"].get<size_t>() + menu["counts"]["changed"].get<size_t>() +
                  menu["counts"]["unmatched in first"].get<size_t>() + menu["counts"]["unmatched in second"].get<size_t>(),
              results["rows"].size());
    EXPECT_TRUE(fs::is_regular_file(r.file("out/" + menu["report"].get<std::string>())));
    std::string page = test::readFile(r.file("out/index.html"));
    // The link is relative to out/, where the page itself lies.
    EXPECT_NE(page.find("href=\"pairs/d0/menu.json/report/index.html\""), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(r.file("out/assets/report.css")));

    // A rerun finds both current; a changed input runs its pair alone again.
    run = runQuillmere({"batch", "old", "new", "-o", "out"}, r.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("batch: 0 compared, 2 up to date, 0 failed"), std::string::npos) << run.out;
    // The old menu.json holds these same bytes, so the pair now compares a file with its equal.
    // That is why the changed and unmatched counts below must be 0, which also shows that the
    // entry was written anew.
    r.put("new/d0/menu.json", test::readFile(test::fixturePath("menu_first.json")));
    run = runQuillmere({"batch", "old", "new", "-o", "out", "-q"}, r.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // Only the progress lines go with -q; the closing tally is still printed and checked next.
    EXPECT_EQ(run.out.find("[1/2]"), std::string::npos) << "-q prints no progress lines: " << run.out;
    EXPECT_NE(run.out.find("batch: 1 compared, 1 up to date, 0 failed"), std::string::npos) << run.out;
    // This replaces the value that `menu` refers into, so `menu` must not be used from here on.
    index = r.index();
    EXPECT_EQ(index["pairs"][1]["status"], "compared");
    EXPECT_EQ(index["pairs"][1]["counts"]["changed"], 0);
    EXPECT_EQ(index["pairs"][1]["counts"]["unmatched in first"], 0);
}

TEST(BatchCommand, AFailedPairIsListedAndTriedAgain) {
    Releases r;
    // The header is that of a real database and only the rest is cut off, so the file is still
    // taken as an input and fails when its pair is run.
    r.put("old/d0/broken.json", "{\"format\": \"quillmere-db\", \"version\": 1, \"functions\": [");
    r.put("new/d0/broken.json", test::readFile(test::fixturePath("menu_second.json")));
    test::CommandResult run = runQuillmere({"batch", "old", "new", "-o", "out"}, r.dir.path());
    // One failed pair makes the whole run return 1, though the other two are compared and the
    // index and page are written.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("quillmere: batch: d0/broken.json: old/d0/broken.json: not valid JSON"), std::string::npos)
        << run.err;
    Json index = r.index();
    EXPECT_EQ(index["failed"], 1);
    // "broken" sorts before "libcmp" and "menu", so the failed pair is the first entry.
    const Json& broken = index["pairs"][0];
    EXPECT_EQ(broken["status"], "failed");
    // A failed pair keeps the "counts" key with null in it, so readers must test for null before
    // they look up a count.
    EXPECT_EQ(broken["counts"], nullptr);
    EXPECT_NE(broken["error"].get<std::string>().find("not valid JSON"), std::string::npos);
    EXPECT_EQ(index["pairs"][1]["status"], "compared");
    EXPECT_NE(test::readFile(r.file("out/index.html")).find("failed"), std::string::npos);

    // With the input mended only this pair runs; the two compared beside the failure count as up
    // to date, and the status returns to 0.
    r.put("old/d0/broken.json", test::readFile(test::fixturePath("menu_first.json")));
    run = runQuillmere({"batch", "old", "new", "-o", "out"}, r.dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("batch: 1 compared, 2 up to date, 0 failed"), std::string::npos) << run.out;
}

// Six pairs go round four shards in turn: shard 1 gets pairs 1 and 5, shard 2 gets 2 and 6, shard
// 3 gets 3 and shard 4 gets 4. Pairs 2 and 6 are the menu.json of d0 and d2.
TEST(BatchCommand, ShardsWriteTheirOwnPairsAndMergeIntoTheWholeIndex) {
    Releases r(3);
    // Shard 4 is held back so that the first merge has something to miss.
    for (const char* shard : {"1/4", "2/4", "3/4"}) {
        test::CommandResult run = runQuillmere({"batch", "old", "new", "-o", "out", "--shard", shard}, r.dir.path());
        ASSERT_EQ(run.status, 0) << shard << run.err;
    }
    EXPECT_FALSE(fs::exists(r.file("out/index.json"))) << "a shard writes its own index only";
    EXPECT_TRUE(fs::exists(r.file("out/pairs/d0/libcmp.so.1.json/results.json")));  // pair 1: shard 1
    EXPECT_FALSE(fs::exists(r.file("out/pairs/d1/menu.json"))) << "pair 4 is shard 4's";
    Json shard2 = r.index("out/shards/2-of-4.json");
    // The JSON library turns a list of two-element lists that begin with strings into an object,
    // so this compares with {"number": 2, "count": 4}.
    EXPECT_EQ(shard2["shard"], Json({{"number", 2}, {"count", 4}}));
    EXPECT_EQ(pairNames(shard2), (std::vector<std::string>{"d0/menu.json", "d2/menu.json"}));

    test::CommandResult merged = runQuillmere({"batch", "--merge", "out"}, r.dir.path());
    EXPECT_EQ(merged.status, 1);
    EXPECT_NE(merged.err.find("shards missing: 4/4"), std::string::npos) << merged.err;
    ASSERT_EQ(runQuillmere({"batch", "old", "new", "-o", "out", "--shard", "4/4"}, r.dir.path()).status, 0);
    merged = runQuillmere({"batch", "--merge", "out"}, r.dir.path());
    ASSERT_EQ(merged.status, 0) << merged.err;
    // The tally adds up what the shards recorded, so pairs they compared count as compared here,
    // though the merge itself runs none.
    EXPECT_NE(merged.out.find("batch: merged 6 pairs (6 compared, 0 up to date, 0 failed)"), std::string::npos)
        << merged.out;
    Json index = r.index();
    EXPECT_EQ(pairNames(index), r.pairNames);
    EXPECT_FALSE(index.contains("shard"));
    // Numbers are those of the whole run, starting at 1. The merge has to interleave the shards
    // again, since shard 1 alone brings numbers 1 and 5.
    for (size_t i = 0; i < index["pairs"].size(); ++i) EXPECT_EQ(index["pairs"][i]["number"], i + 1);

    // The index follows its schema.
    std::string schema = std::string(QM_FIXTURE_DIR) + "/../../docs/batch-index.schema.json";
    // The schema is argv[1] and the index argv[2]. A validation error ends Python with a non-zero
    // status, and so does a machine without python3 or its jsonschema module, which this test
    // therefore needs.
    std::string check = "python3 -c 'import json, sys, jsonschema; "
                        "jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1])))' '" +
                        schema + "' '" + r.file("out/index.json") + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << "the index does not follow " << schema;

    // A shard index of another count is refused rather than mixed in.
    ASSERT_EQ(runQuillmere({"batch", "old", "new", "-o", "out", "--shard", "1/2"}, r.dir.path()).status, 0);
    // The folder now holds the four indexes of the 4-way split and one of a 2-way split.
    merged = runQuillmere({"batch", "--merge", "out"}, r.dir.path());
    EXPECT_EQ(merged.status, 1);
    EXPECT_NE(merged.err.find("shard indexes of different counts"), std::string::npos) << merged.err;
}

TEST(BatchCommand, AFileNameNeitherFakesAProgressLineNorDrivesTheTerminal) {
    test::ScratchDir dir;
    // ESC [2J clears a terminal, the line break would start a line that looks like a tally, and
    // 0x9B is the one-byte form of ESC [. A hex escape takes in every hex digit after it, so the
    // characters that follow these, "[" and "m", must not be hex digits.
    const std::string name = "x\x1b[2J\nbatch: 9 compared\x9bm.json";
    for (const char* side : {"old/", "new/"}) {
        fs::create_directories(dir.file(side));
        test::writeFile(dir.file(side + name), test::readFile(test::fixturePath("menu_first.json")));
    }
    test::CommandResult run = runQuillmere({"batch", "old", "new", "-o", "out", "--no-report"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // Each of the three control bytes is shown as one "?", and the printable rest, "[2J" included,
    // stays.
    EXPECT_NE(run.out.find("] x?[2J?batch: 9 compared?m.json: compared in "), std::string::npos) << run.out;
    std::vector<std::string> lines;
    // Collects the text before each line break; a last line without one would not be counted.
    for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.out.substr(at, end - at));
    // Had the line break in the name been printed as it is, there would be a fourth line.
    ASSERT_EQ(lines.size(), 3u) << run.out;  // started, the pair, the tally
    EXPECT_EQ(lines[1].rfind("[1/1] ", 0), 0u) << run.out;
    EXPECT_FALSE(test::holdsControlBytes(run.out)) << run.out;
}

// Wrong arguments return 2 and print the usage after the reason, while a run that fails, such as
// the one with missing folders at the end, returns 1. Numbers must be whole ("2x" is refused), and
// K of a shard lies in 1..N, so both 0/3 and 4/3 are refused.
TEST(BatchCommand, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* what;
    } cases[] = {
        {{"batch"}, "no folders given"},
        {{"batch", "old"}, "two folders are needed"},
        {{"batch", "old", "new"}, "-o OUT is required"},
        {{"batch", "old", "new", "-o", "out", "-j", "0"}, "-j takes a number"},
        {{"batch", "old", "new", "-o", "out", "-j", "2x"}, "-j takes a number"},
        {{"batch", "old", "new", "-o", "out", "--shard", "0/3"}, "--shard takes K/N"},
        {{"batch", "old", "new", "-o", "out", "--shard", "4/3"}, "--shard takes K/N"},
        {{"batch", "old", "new", "-o", "out", "--shard", "3"}, "--shard takes K/N"},
        {{"batch", "old", "new", "--merge", "out"}, "--merge takes no folders"},
        {{"batch", "--merge", "out", "-j", "2"}, "--merge takes no --jobs"},
    };
    for (const Case& c : cases) {
        test::CommandResult r = runQuillmere(c.args);
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: quillmere batch OLD_DIR NEW_DIR -o OUT"), std::string::npos) << r.err;
    }
    test::ScratchDir dir;
    test::CommandResult missing = runQuillmere({"batch", "nowhere", "nowhere2", "-o", "out"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    // The whole text is compared: the first missing folder ends the run, so "nowhere2" is not
    // mentioned, and no usage follows.
    EXPECT_EQ(missing.err, "quillmere: batch: nowhere: no such folder\n");
}

TEST(BatchIndexFile, DamagedIndexesAreRefusedNamingTheFile) {
    // An index that keeps every rule, so that each case below is refused for its one change alone.
    BatchIndex good;
    good.oldDir = "a";
    good.newDir = "b";
    // The count is that of the whole run, not of this shard, which is why one entry is enough here
    // and why a pair number of 3 is outside 1..2.
    good.pairCount = 2;
    good.shard = 1;
    good.shards = 2;
    BatchPairEntry p;
    p.number = 1;
    p.oldPath = p.newPath = "x";
    // Has to be "pairs/" followed by the old path, or the unchanged index would be refused too.
    p.folder = "pairs/x";
    p.state = BatchPairState::Compared;
    // Six different values, so that a count read into another's place would change the text
    // written back.
    p.counts = std::array<uint32_t, 6>{1, 2, 3, 4, 5, 6};
    p.report = true;
    p.seconds = 1.5;
    good.pairs.push_back(p);
    std::string text = batchIndexJson(good);
    Result<BatchIndex> back = parseBatchIndex("i.json", text);
    ASSERT_TRUE(back.ok()) << back.error().text();
    // Comparing the text written again covers the fields without needing a comparison for the
    // struct.
    EXPECT_EQ(batchIndexJson(back.value()), text);

    // Parses the good text afresh for each call, so changes do not add up from case to case.
    auto damaged = [&](const std::function<void(Json&)>& change) {
        Json j = Json::parse(text);
        change(j);
        return j.dump();
    };
    // The second text sought is part of the message, not all of it. Among the nested cases, 257
    // opening and 257 closing brackets are well-formed JSON one level over the limit, so only the
    // depth can be the reason there.
    struct Case {
        std::string text;
        const char* what;
    } cases[] = {
        {"{", "not JSON"},
        {"[]", "not a batch index"},
        {damaged([](Json& j) { j["version"] = 2; }), "another version"},
        {damaged([](Json& j) { j.erase("pairs"); }), "no \"pairs\""},
        {damaged([](Json& j) { j["pair_count"] = -1; }), "not a count"},
        {damaged([](Json& j) { j["pairs"][0]["number"] = 3; }), "not in 1..2"},
        {damaged([](Json& j) { j["pairs"][0]["status"] = "done"; }), "unknown status"},
        {damaged([](Json& j) { j["pairs"][0]["counts"] = nullptr; }), "no counts"},
        {damaged([](Json& j) { j["pairs"][0]["counts"].erase("changed"); }), "no \"changed\""},
        {damaged([](Json& j) { j["pairs"][0]["seconds"] = "1"; }), "not a time"},
        {damaged([](Json& j) { j["shard"]["number"] = 3; }), "is not a shard"},
        {damaged([](Json& j) { j["old_only"] = Json::array({1}); }), "not a string"},
        // Nesting is bounded before a tree is built: 20 MB of "[" took 1.5 GB before.
        {std::string(1 << 20, '['), "nested deeper than 256 levels"},
        {std::string(257, '[') + std::string(257, ']'), "nested deeper than 256 levels"},
        // A pair's folder is "pairs/" and its old path, a plain relative path: the index page
        // links its report through it, so it never leaves OUT.
        {damaged([](Json& j) { j["pairs"][0]["folder"] = "//evil.example/x"; }), "its \"folder\" is not"},
        {damaged([](Json& j) { j["pairs"][0]["folder"] = "pairs/../x"; }), "its \"folder\" is not"},
        {damaged([](Json& j) { j["pairs"][0]["folder"] = "x"; }), "its \"folder\" is not"},
        {damaged([](Json& j) { j["pairs"][0]["folder"] = "pairs/y"; }), "its \"folder\" is not"},
        {damaged([](Json& j) {
             // The old path changes along with the folder, so the two still agree and only the
             // rule against leaving the folder can refuse them.
             j["pairs"][0]["old"] = "../x";
             j["pairs"][0]["folder"] = "pairs/../x";
         }),
         "its \"folder\" is not"},
        {damaged([](Json& j) {
             // Again both agree, "pairs/" and "/x" giving "pairs//x", so it is the absolute path
             // that is refused.
             j["pairs"][0]["old"] = "/x";
             j["pairs"][0]["folder"] = "pairs//x";
         }),
         "its \"folder\" is not"},
    };
    for (const Case& c : cases) {
        Result<BatchIndex> r = parseBatchIndex("i.json", c.text);
        // An assertion that stops the test, because error() below is meaningful only for a failed
        // result.
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().file, "i.json");
        EXPECT_NE(r.error().what.find(c.what), std::string::npos) << r.error().what;
    }
}

}  // namespace
}  // namespace qm
