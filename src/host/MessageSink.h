#pragma once
// Where the matching steps and the output writers send the lines they show: the output window
// in the program, a buffer in a test. Narrower than the host services, so code that only
// reports lines cannot reach the database or ask the user anything.
#include <string>

namespace qm {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    /// Shows a text that is already formatted, with its own line end.
    virtual void print(const std::string& text) = 0;
};

}  // namespace qm
