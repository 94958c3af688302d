#pragma once
// HostServices answered from a HostDatabase (the JSON host database, or the database the
// binary host built from a program). The user-interface half goes to a UserInterface.
#include <memory>

#include "host/HostDatabase.h"
#include "host/HostServices.h"

namespace qm {

class DatabaseHost : public HostServices {
public:
    /// Takes the database; builds the indexes the queries need. Its items, in either form, are
    /// kept packed and in ascending address (those at one address in their order).
    DatabaseHost(HostDatabase db, UserInterface& ui);
    ~DatabaseHost() override;

    /// The database without its items (`items` and `packed` are empty).
    const HostDatabase& database() const;

    uint32_t functionCount() override;
    uint32_t functionStartAt(uint32_t n) override;
    uint32_t functionStartContaining(uint32_t ea) override;
    std::string functionName(uint32_t ea) override;
    std::string demangledName(const std::string& name, uint32_t mask) override;
    std::vector<std::string> functionNames(uint32_t start) override;
    std::string stringAt(uint32_t ea) override;
    uint32_t itemEnd(uint32_t ea) override;
    uint8_t byteAt(uint32_t ea) override;
    uint32_t byteSum(uint32_t ea, uint32_t length) override;
    std::string disassemblyLine(uint32_t ea) override;
    uint32_t firstCodeRefFrom(uint32_t ea) override;
    uint32_t nextCodeRefFrom(uint32_t ea, uint32_t previous) override;
    uint32_t firstJumpRefFrom(uint32_t ea) override;
    uint32_t nextJumpRefFrom(uint32_t ea, uint32_t previous) override;
    uint32_t firstDataRefFrom(uint32_t ea) override;
    uint32_t firstCodeRefTo(uint32_t ea) override;
    uint32_t nextCodeRefTo(uint32_t ea, uint32_t previous) override;
    uint32_t firstJumpRefTo(uint32_t ea) override;
    uint32_t firstDataRefTo(uint32_t ea) override;
    uint32_t nextDataRefTo(uint32_t ea, uint32_t previous) override;
    bool firstRefFrom(RefCursor& cursor, uint32_t ea) override;
    bool nextRefFrom(RefCursor& cursor) override;
    bool isTableBoundary(uint32_t ea) override;
    std::string databasePath() override;
    AddressOrigin addressOrigin() override;
    /// A host on the same tables (which it must not outlive), with iterations of its own.
    std::unique_ptr<HostServices> concurrentView(UserInterface& ui) override;

private:
    struct Impl;
    struct Iteration;
    DatabaseHost(std::shared_ptr<const Impl> tables, UserInterface& ui);
    std::shared_ptr<const Impl> impl_;  // built once, read by every view
    std::unique_ptr<Iteration> iter_;
};

}  // namespace qm
