// qm_generate_database SEED FUNCTIONS OUT.json: writes the random host database of the
// generator (support/DatabaseGenerator.h) for SEED with FUNCTIONS functions, for the tests
// that run the same database through two builds (tests/winhost/run).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/JsonDatabase.h"
#include "support/DatabaseGenerator.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qm_generate_database SEED FUNCTIONS OUT.json\n");
        return 2;
    }
    qm::test::GeneratorOptions options;
    options.seed = std::strtoull(argv[1], nullptr, 10);
    options.functionCount = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    qm::HostDatabase db = qm::test::generateDatabase(options);
    if (qm::Status written = qm::writeHostDatabaseFile(db, argv[3]); !written) {
        std::fprintf(stderr, "%s\n", written.error().text().c_str());
        return 1;
    }
    return 0;
}
