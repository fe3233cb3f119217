// Entry points of the SHA-256 engines that need instructions beyond the
// build's baseline, each in a file compiled with its own flags (see
// CMakeLists.txt). sha256_lanes.cpp calls them only once the run-time
// detection (cpu_features.h) has shown the CPU and the operating system can.
#ifndef HASHTALLY_DIGEST_ENGINES_SHA256_LANE_ENGINES_H
#define HASHTALLY_DIGEST_ENGINES_SHA256_LANE_ENGINES_H

#include <cstddef>
#include <cstdint>

#include "digest/engines/sha256_lanes.h"

#if defined(HASHTALLY_LANES_X86_64) && (defined(__x86_64__) || defined(_M_X64))
#define SHA256_LANES_X86_64 1
#elif defined(HASHTALLY_LANES_AARCH64) && defined(__aarch64__) && defined(__AARCH64EL__)
#define SHA256_LANES_AARCH64 1
#endif

#if SHA256_LANES_X86_64
// One message per 32-bit lane of a YMM or ZMM register.
constexpr unsigned kSha256Avx2Lanes = 8;
constexpr unsigned kSha256Avx512Lanes = 16;
void Sha256CompressLanesAvx2(Sha256LaneState* state, const unsigned char* const blocks[],
                             size_t blockCount);
void Sha256CompressLanesAvx512(Sha256LaneState* state, const unsigned char* const blocks[],
                               size_t blockCount);

// The SHA extensions: several messages interleaved on one core. On the
// development machine (AMD EPYC, Zen 5) one stream ran at 1.45 GB/s, two at
// 2.15 GB/s together, three at 2.3 GB/s and four at 2.15 GB/s.
constexpr unsigned kSha256ShaNiLanes = 3;
void Sha256CompressLanesShaNi(Sha256LaneState* state, const unsigned char* const blocks[],
                              size_t blockCount);
void Sha256CompressBlocksShaNi(uint32_t state[8], const unsigned char* blocks, size_t blockCount);
#endif

#if SHA256_LANES_AARCH64
// The ARMv8 SHA-256 instructions (little-endian aarch64): two messages
// interleaved on one core.
constexpr unsigned kSha256Armv8Lanes = 2;
void Sha256CompressLanesArmv8(Sha256LaneState* state, const unsigned char* const blocks[],
                              size_t blockCount);
void Sha256CompressBlocksArmv8(uint32_t state[8], const unsigned char* blocks, size_t blockCount);
#endif

#endif
