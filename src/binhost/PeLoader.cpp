#include "binhost/PeLoader.h"

namespace qm::bin {

bool loadPe(const std::string& name, const std::string&, Program&, std::string& error) {
    error = name + ": PE programs are not supported yet";
    return false;
}

}  // namespace qm::bin
