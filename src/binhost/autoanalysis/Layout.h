#pragma once
// The layout: the program's sections as the auto-analysis sees them. Empty sections are left
// out; the rest are sorted by address and made disjoint (a section that overlaps the one before
// keeps only its part beyond it). A section at or above 4 GiB is refused, since addresses in
// analysis files are 32-bit. Code is what an executable section's file contents hold: its
// zero-filled rest is no code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binhost/Program.h"
#include "containers/Result.h"

namespace qm::bin::autoanalysis {

struct SectionView {
    uint32_t start = 0;
    uint32_t end = 0;  ///< exclusive
    const uint8_t* bytes = nullptr;
    size_t fileSize = 0;
    bool exec = false;
    size_t codeIndex = 0;  ///< among the executable sections, when exec
};

class Layout {
public:
    /// An Error (naming the program) when a section lies above 4 GiB.
    Status build(const Program& program);

    /// Ascending, not overlapping.
    const std::vector<SectionView>& sections() const { return sections_; }
    /// Bytes of code in all executable sections.
    uint64_t codeBytes() const { return codeBytes_; }

    /// The section holding a, or nullptr.
    const SectionView* sectionAt(uint64_t a) const;
    /// The executable section holding a within the part the file holds, or nullptr.
    const SectionView* codeSectionAt(uint64_t a) const {
        const SectionView* s = sectionAt(a);
        return s && s->exec && a - s->start < s->fileSize ? s : nullptr;
    }
    /// The end of a section's code.
    static uint64_t codeEnd(const SectionView& s) { return uint64_t{s.start} + s.fileSize; }

    /// Forgets the sections' contents (the program lets them go): readBytes and readValue fail
    /// from then on.
    void forgetBytes();

    /// Copies n bytes at a, all inside one section (0 beyond its file contents).
    bool readBytes(uint64_t a, size_t n, uint8_t* out) const;
    /// A little-endian value of `size` bytes (at most 8) at a.
    bool readValue(uint64_t a, unsigned size, uint64_t& value) const;

private:
    std::vector<SectionView> sections_;
    size_t codeSections_ = 0;
    uint64_t codeBytes_ = 0;
    bool forgotten_ = false;
};

}  // namespace qm::bin::autoanalysis
