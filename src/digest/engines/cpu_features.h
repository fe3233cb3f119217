// What the lane engines need from the CPU and the operating system, detected
// once at run time (CPUID and XGETBV on x86-64, the hardware capabilities on
// aarch64); a build for another CPU reports none.
#ifndef HASHTALLY_DIGEST_ENGINES_CPU_FEATURES_H
#define HASHTALLY_DIGEST_ENGINES_CPU_FEATURES_H

enum CpuFeature : unsigned {
  kCpuSse2 = 1u << 0,
  kCpuAvx2 = 1u << 1,     // AVX2, and YMM state saved by the OS
  kCpuAvx512 = 1u << 2,   // AVX-512 F, VL and BW, and ZMM and mask state saved by the OS
  kCpuShaNi = 1u << 3,    // the SHA extensions, with SSSE3 and SSE4.1
  kCpuArmSha2 = 1u << 4,  // the ARMv8 SHA-256 instructions
};

// The CpuFeature bits of this machine.
unsigned CpuFeatures();

#endif
