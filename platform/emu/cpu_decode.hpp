// Inside the processor: the effective-address forms the decoder tells
// apart, the level rules, and the record a run keeps. Nothing outside
// platform/emu includes this.
#pragma once

#include "platform/emu/cpu.hpp"

namespace emu {

// Effective-address forms (Decoded::ea_kind), as the 8088's table prices
// them: displacement only; one base or index register; one with a
// displacement; two registers, the fast pairs BX+SI and BP+DI or the slow
// pairs BX+DI and BP+SI, each with or without a displacement; and the
// 32-bit forms, with or without an index register.
enum : uint8_t {
    ea_none = 0,
    ea_displacement,
    ea_register,
    ea_register_displacement,
    ea_pair_fast,
    ea_pair_slow,
    ea_pair_fast_displacement,
    ea_pair_slow_displacement,
    ea_32,
    ea_32_pair,
};

// Why the level refuses an instruction, or nullptr when it has it.
const char* missing_at_level(CpuLevel level, const Decoded& d);

// The "m" of the 80286 and 80386 branch timings for a branch that reaches
// `next`; unused on the 8088.
unsigned branch_target_m(CpuLevel level, const Decoded& next);

}  // namespace emu
