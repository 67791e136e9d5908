// The machine numbers (e_machine) that the tool reasons about: the x86
// family, whose members need a class of their own or carry the x86 feature
// property, AArch64, which carries a feature property of its own, and the
// machines whose stack is executable or not without a stack mark.
// Every other machine is data in the keyword table.
#pragma once

namespace hexquill {

constexpr unsigned EM_386 = 3;
constexpr unsigned EM_IAMCU = 6;
constexpr unsigned EM_PPC64 = 21;
constexpr unsigned EM_S390 = 22;
constexpr unsigned EM_ARM = 40;
constexpr unsigned EM_X86_64 = 62;
constexpr unsigned EM_L1OM = 180;
constexpr unsigned EM_K1OM = 181;
constexpr unsigned EM_AARCH64 = 183;
constexpr unsigned EM_RISCV = 243;

}  // namespace hexquill
