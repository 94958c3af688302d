// Functions that never return. Calls of such functions have no ordinary flow, so that the
// bytes after them are not decoded as code.
//
// Known by name: the C library's exit, abort, assertion and stack-protector failures, longjmp,
// the C++ throw helpers, Windows's ExitProcess and the like (imported or linked in); a call
// through the slot of such an import counts too. Others are found after the first descent: a
// function none of whose paths reaches a return, an unresolved indirect jump (perhaps a tail
// call) or a tail call of a function that returns never returns; this is repeated until nothing
// changes, and the descent is then run again from scratch with that knowledge.
#include <unordered_set>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

bool isNoReturnName(std::string_view name) {
    static const std::unordered_set<std::string_view> Names = {
        "exit", "_exit", "_Exit", "quick_exit", "abort", "__assert_fail", "__assert_perror_fail",
        "__assert_rtn", "_assert", "_wassert", "__stack_chk_fail", "__stack_chk_fail_local",
        "__fortify_fail", "__chk_fail", "__libc_start_main", "__libc_fatal", "err", "errx",
        "verr", "verrx", "longjmp", "_longjmp", "siglongjmp", "__longjmp_chk", "pthread_exit",
        "__cxa_throw", "__cxa_rethrow", "__cxa_bad_cast", "__cxa_bad_typeid",
        "__cxa_throw_bad_array_new_length", "__cxa_pure_virtual", "__cxa_deleted_virtual",
        "__cxa_call_terminate", "__cxa_call_unexpected", "_Unwind_Resume", "_ZSt9terminatev",
        "_ZSt10unexpectedv", "_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE",
        "ExitProcess", "ExitThread", "TerminateProcess", "RaiseException", "FatalExit", "FatalAppExitA", "FatalAppExitW",
        "RaiseFailFastException", "_CxxThrowException", "__std_terminate",
        "_invalid_parameter_noinfo_noreturn", "__report_rangecheckfailure", "__report_gsfailure",
        "_amsg_exit", "?terminate@@YAXXZ"};
    for (std::string_view prefix : {"__imp_", "_imp__"})
        if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
    if (name.substr(0, 1) != "?") name = name.substr(0, name.find('@'));
    if (Names.count(name)) return true;
    // std::__throw_length_error and its relatives
    if (name.substr(0, 4) == "_ZSt" && name.find("__throw_") != std::string_view::npos) return true;
    if (name.size() > 1 && name[0] == '_') return Names.count(name.substr(1)) > 0;
    return false;
}

// Functions known by name never to return, before anything is decoded.
void Analyser::collectNoReturnNames() {
    for (const Import& imp : program_.imports)
        if (imp.slotAddress != 0 && imp.slotAddress <= 0xFFFFFFFFull && isNoReturnName(imp.name))
            noReturnSlots_.insert(static_cast<uint32_t>(imp.slotAddress));
    for (const Symbol& s : program_.symbols)
        if (s.isFunction && s.address <= 0xFFFFFFFFull && isNoReturnName(s.name))
            noReturn_.insert(static_cast<uint32_t>(s.address));
    for (const Import& imp : program_.imports)
        if (imp.thunkAddress && imp.thunkAddress <= 0xFFFFFFFFull && isNoReturnName(imp.name))
            noReturn_.insert(static_cast<uint32_t>(imp.thunkAddress));
}

bool Analyser::callsNoReturnSlot(const DecodedInstruction& d) const {
    OperandView callee;
    if (!d.indirect || !d.operandsDecoded || d.operandCount == 0 || !dis_.operand(d, 0, callee) ||
        callee.kind != OperandView::Kind::Memory)
        return false;
    AddressOperand ops[MaxOperands];
    size_t n = dis_.addressOperands(d, ops);
    for (size_t i = 0; i < n; ++i)
        if (ops[i].operandIndex == 0 &&
            (ops[i].use == AddressUse::RipRelative || ops[i].use == AddressUse::Absolute) &&
            ops[i].value <= 0xFFFFFFFFull && noReturnSlots_.count(static_cast<uint32_t>(ops[i].value)))
            return true;
    return false;
}

bool Analyser::mayReturn(uint32_t start, std::vector<uint32_t>& stamp, uint32_t mark) const {
    std::vector<uint32_t> stack;
    bool returns = false;
    // Follows a transfer to `target`; true when it shows that the function can return.
    auto visit = [&](uint32_t target) {
        uint32_t j = insnAt(target);
        if (j == None) return true;
        if ((insns_[j].flags & FlagStart) && target != start) return noReturn_.count(target) == 0;
        if (stamp[j] != mark) {
            stamp[j] = mark;
            stack.push_back(j);
        }
        return false;
    };
    visit(start);
    while (!stack.empty() && !returns) {
        const Insn& n = insns_[stack.back()];
        stack.pop_back();
        bool flow = (n.flags & FlagFlow) != 0;
        switch (n.kind) {
        case FlowKind::Return: returns = true; break;
        case FlowKind::Jump:
            if (n.flags & FlagIndirect) {
                if (n.tableCount == 0) returns = true;
                for (uint32_t k = 0; k < n.tableCount && !returns; ++k)
                    returns = visit(tableTargets_[n.tableBegin + k]);
            } else {
                returns = n.target == None || visit(n.target);
            }
            break;
        case FlowKind::ConditionalJump: returns = n.target == None || visit(n.target); break;
        case FlowKind::Call:
            if (n.target != None && noReturn_.count(n.target)) flow = false;
            break;
        default: break;
        }
        if (!returns && flow) returns = visit(n.ea + n.len);
    }
    return returns;
}

void Analyser::findNoReturn() {
    for (uint32_t s : starts_)
        if (isNoReturnName(functionNameAt(s))) noReturn_.insert(s);
    std::vector<uint32_t> stamp(insns_.size(), None);
    uint32_t mark = 0;
    for (int round = 0; round < 32; ++round) {
        bool changed = false;
        for (uint32_t s : starts_) {
            if (noReturn_.count(s) || thunkNames_.count(s)) continue;
            if (!mayReturn(s, stamp, mark++)) {
                noReturn_.insert(s);
                changed = true;
            }
        }
        if (!changed) break;
    }
}

}  // namespace qm::bin::autoanalysis
