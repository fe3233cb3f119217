// Run-time detection of the instruction sets the lane engines use. The build
// defines HASHTALLY_LANES_X86_64 or HASHTALLY_LANES_AARCH64 where it adds
// engines for that CPU.
#include "digest/engines/cpu_features.h"

#include <cstdint>

#if defined(HASHTALLY_LANES_X86_64) && (defined(__x86_64__) || defined(_M_X64))
#define CPU_FEATURES_X86_64 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#elif defined(HASHTALLY_LANES_AARCH64) && defined(__aarch64__) && defined(__linux__)
#define CPU_FEATURES_AARCH64_LINUX 1
#include <sys/auxv.h>
#ifndef HWCAP_SHA2
#define HWCAP_SHA2 (1UL << 6)  // from the kernel's asm/hwcap.h
#endif
#endif

namespace {

#if CPU_FEATURES_X86_64
struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};

CpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidResult result = {0, 0, 0, 0};
#if defined(_MSC_VER) && !defined(__clang__)
  int registers[4];
  __cpuidex(registers, static_cast<int>(leaf), static_cast<int>(subleaf));
  result = {static_cast<uint32_t>(registers[0]), static_cast<uint32_t>(registers[1]),
            static_cast<uint32_t>(registers[2]), static_cast<uint32_t>(registers[3])};
#else
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) result = {a, b, c, d};
#endif
  return result;
}

// XCR0: which register sets the operating system saves on a context switch.
uint64_t ReadXcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  uint32_t low = 0, high = 0;
  __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return static_cast<uint64_t>(high) << 32 | low;
#endif
}

bool AllSet(uint64_t value, uint64_t bits) { return (value & bits) == bits; }

// A CPU may have AVX while the operating system does not save the YMM or ZMM
// registers (an old kernel, a hypervisor that hides them); running such code
// would then fault or corrupt other threads' registers. XGETBV tells what the
// OS has enabled, and is only available where CPUID reports OSXSAVE. The SHA
// extensions work on XMM registers, which every x86-64 system saves.
unsigned Detect() {
  unsigned features = 0;
  CpuidResult leaf1 = Cpuid(1, 0);
  if (leaf1.edx & (1u << 26)) features |= kCpuSse2;
  const uint32_t kSsse3Sse41 = (1u << 9) | (1u << 19);
  bool sse41 = AllSet(leaf1.ecx, kSsse3Sse41);
  bool osxsave = leaf1.ecx & (1u << 27);
  uint64_t xcr0 = osxsave ? ReadXcr0() : 0;
  bool ymmState = AllSet(xcr0, 0x6);   // SSE and AVX state
  bool zmmState = AllSet(xcr0, 0xe6);  // and the opmask and both halves of ZMM
  if (Cpuid(0, 0).eax < 7) return features;
  CpuidResult leaf7 = Cpuid(7, 0);
  if (ymmState && (leaf7.ebx & (1u << 5))) features |= kCpuAvx2;
  const uint32_t kAvx512FVlBw = (1u << 16) | (1u << 30) | (1u << 31);
  if (zmmState && AllSet(leaf7.ebx, kAvx512FVlBw)) features |= kCpuAvx512;
  if (sse41 && (leaf7.ebx & (1u << 29))) features |= kCpuShaNi;
  return features;
}
#elif CPU_FEATURES_AARCH64_LINUX
unsigned Detect() { return (getauxval(AT_HWCAP) & HWCAP_SHA2) ? unsigned{kCpuArmSha2} : 0u; }
#else
unsigned Detect() { return 0; }
#endif

}  // namespace

unsigned CpuFeatures() {
  static const unsigned features = Detect();
  return features;
}
