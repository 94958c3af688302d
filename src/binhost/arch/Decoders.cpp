// The one place that knows which architectures there are: a new one adds its folder beside
// x86/ and arm64/ and a case here.
#include "binhost/arch/InstructionDecoder.h"
#include "binhost/arch/arm64/Arm64Decoder.h"
#include "binhost/arch/x86/X86Decoder.h"

namespace qm::bin {

std::unique_ptr<InstructionDecoder> makeDecoder(Machine machine) {
    switch (machine) {
    case Machine::X86:
    case Machine::X86_64: return std::make_unique<X86Decoder>(machine);
    case Machine::Arm64: return std::make_unique<Arm64Decoder>();
    }
    return nullptr;
}

}  // namespace qm::bin
