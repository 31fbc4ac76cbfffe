/*
 * Runs the sample loops behind the gate and the over-sampler in up to three tiers: 256-bit AVX2
 * code chosen at run time, 128-bit SSE2 code, and a plain loop. tallyMagnitudes and
 * interleaveMeans run the AVX2 tier first when it is allowed, take back the index where it
 * stopped, continue with the 128-bit loop and end with the plain tail. limitMagnitudes has only
 * the 128-bit and plain tiers. Because one chunk can pass through several tiers, they have to give
 * identical results. The only shared state is the process-wide switch for the 256-bit loops.
 */
#include "audio/sample_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "audio/over_sampler.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace orv::audio {

// The loads and stores below treat sample memory as the file's little-endian bytes, so a
// big-endian build stops here instead of misreading samples.
static_assert(std::endian::native == std::endian::little,
              "sample memory is read as little-endian file bytes");

namespace {

// memcpy reads a sample from any byte address, so chunk buffers need no 2-byte alignment and no
// type punning.
std::int16_t loadSample(const std::uint8_t* p) {
  std::int16_t s;
  std::memcpy(&s, p, sizeof s);
  return s;
}

void storeSample(std::uint8_t* p, std::int16_t s) { std::memcpy(p, &s, sizeof s); }

// Chunks arrive from memory, not cache, and the hardware prefetcher gives up at page
// boundaries: ask for the data 1 KiB ahead. A prefetch past the end never faults.
inline void readAhead(const std::uint8_t* p) { __builtin_prefetch(p + 1024); }

std::int32_t magnitude(std::int16_t s) { return s < 0 ? -std::int32_t{s} : s; }

// Each comparison adds 0 or 1. Because the limits never decrease, the three counts are nested (low
// <= mid <= high). A limit of -1 counts nothing, since magnitudes are at least 0.
void tallyScalar(const std::uint8_t* p, std::size_t count, const MagnitudeLimits& lim,
                 ClassTally& t) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t a = magnitude(loadSample(p + 2 * i));
    t.atOrBelowLow += a <= lim.low;
    t.atOrBelowMid += a <= lim.mid;
    t.atOrBelowHigh += a <= lim.high;
  }
}

// magnitude works in int32, so -32768 reads as 32768 and is limited whenever above < 32768; -clip
// fits int16 because clip is at most 32767.
void limitScalar(std::uint8_t* p, std::size_t count, std::int32_t above, std::int16_t clip) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::int16_t s = loadSample(p + 2 * i);
    if (magnitude(s) > above)
      storeSample(p + 2 * i, static_cast<std::int16_t>(s < 0 ? -clip : clip));
  }
}

// Starts at from so it can finish after a vector loop, and stops before the last sample, whose
// pair interleaveMeans writes itself.
void interleaveScalar(const std::uint8_t* in, std::size_t from, std::size_t count,
                      std::uint8_t* out) {
  for (std::size_t i = from; i + 1 < count; ++i) {
    const std::int16_t a = loadSample(in + 2 * i);
    storeSample(out + 4 * i, a);
    storeSample(out + 4 * i + 2, roundedMean(a, loadSample(in + 2 * i + 2)));
  }
}

#if defined(__SSE2__)

// |s| as an unsigned 16-bit lane: max(s, -s) wraps -32768 to itself, which reads as 32768.
__m128i magnitudes(__m128i s) { return _mm_max_epi16(s, _mm_sub_epi16(_mm_setzero_si128(), s)); }

// All-ones lanes where a <= limit, for unsigned a and limit in 0..32768.
__m128i atOrBelow(__m128i a, __m128i limit) {
  // subs_epu16 saturates at 0, so a - limit is 0 exactly when a <= limit; cmpeq with zero turns
  // that into all-ones.
  return _mm_cmpeq_epi16(_mm_subs_epu16(a, limit), _mm_setzero_si128());
}

// Adds the four 32-bit lanes after an aligned store to a stack array.
std::int32_t sumLanes32(__m128i quads) {
  alignas(16) std::int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), quads);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// madd with ones adds neighbouring 16-bit counters into 32-bit lanes; the block size keeps each
// counter at most 4096, so reading them as signed is exact.
std::int32_t sumLanes(__m128i counts16) {
  return sumLanes32(_mm_madd_epi16(counts16, _mm_set1_epi16(1)));
}

#if defined(__x86_64__) || defined(__i386__)
#define ORV_AUDIO_AVX2 1

// Same loops sixteen lanes wide; compiled for AVX2 only here and used when the CPU has it.
#define ORV_AVX2 __attribute__((target("avx2")))

ORV_AVX2 std::int32_t sumLanes256(__m256i counts16) {
  const __m256i pairs = _mm256_madd_epi16(counts16, _mm256_set1_epi16(1));
  const __m128i quads =
      _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  return sumLanes32(quads);
}

// All-ones lanes where |s| <= limit; vpabsw turns -32768 into 0x8000, read unsigned as 32768.
ORV_AVX2 __m256i magnitudeAtOrBelow(__m256i a, __m256i limit) {
  // The unsigned max equals limit exactly when a <= limit.
  return _mm256_cmpeq_epi16(_mm256_max_epu16(a, limit), limit);
}

ORV_AVX2 std::size_t tallyAvx2(const std::uint8_t* samples, std::size_t end,
                               const MagnitudeLimits& limits, ClassTally& t) {
  const __m256i low = _mm256_set1_epi16(static_cast<std::int16_t>(limits.low));
  const __m256i mid = _mm256_set1_epi16(static_cast<std::int16_t>(limits.mid));
  const __m256i high = _mm256_set1_epi16(static_cast<std::int16_t>(limits.high));
  // 65536 samples per block: each of the 16 lanes gets at most 4096 increments before the flush,
  // well under 32767.
  constexpr std::size_t kBlock = 16 * 4096;
  std::size_t i = 0;
  while (i < end) {
    const std::size_t blockEnd = std::min(end, i + kBlock);
    __m256i cLow = _mm256_setzero_si256(), cMid = _mm256_setzero_si256(),
            cHigh = _mm256_setzero_si256();
    for (; i < blockEnd; i += 16) {
      readAhead(samples + 2 * i);
      const __m256i a =
          _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + 2 * i)));
      // The mask is -1 in qualifying lanes, so subtracting it adds one.
      cLow = _mm256_sub_epi16(cLow, magnitudeAtOrBelow(a, low));
      cMid = _mm256_sub_epi16(cMid, magnitudeAtOrBelow(a, mid));
      cHigh = _mm256_sub_epi16(cHigh, magnitudeAtOrBelow(a, high));
    }
    t.atOrBelowLow += sumLanes256(cLow);
    t.atOrBelowMid += sumLanes256(cMid);
    t.atOrBelowHigh += sumLanes256(cHigh);
  }
  return i;
}

ORV_AVX2 std::size_t interleaveAvx2(const std::uint8_t* samples, std::size_t count,
                                    std::uint8_t* out) {
  const __m256i bias = _mm256_set1_epi16(static_cast<std::int16_t>(0x8000));
  const __m256i one = _mm256_set1_epi16(1);
  std::size_t i = 0;
  // i + 17 <= count because the second load reads samples i+1..i+16; the last sample is left for
  // the caller.
  for (; i + 17 <= count; i += 16) {
    readAhead(samples + 2 * i);
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + 2 * i));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + 2 * i + 2));
    // Same rounding as the 128-bit loop: the biased average is rounded up, then stepped down where
    // the sum is odd and that average is odd.
    const __m256i up = _mm256_avg_epu16(_mm256_xor_si256(x0, bias), _mm256_xor_si256(x1, bias));
    const __m256i oddUp = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(x0, x1), one), up);
    const __m256i mean = _mm256_xor_si256(_mm256_sub_epi16(up, oddUp), bias);
    // unpack works per 128-bit half: put the halves back in sample order.
    const __m256i lo = _mm256_unpacklo_epi16(x0, mean);
    const __m256i hi = _mm256_unpackhi_epi16(x0, mean);
    // unpack works within each 128-bit half, so lo holds samples 0-3 and 8-11 with their means and
    // hi holds 4-7 and 12-15; selector 0x20 joins the low halves (samples 0-7) and 0x31 the high
    // halves (8-15).
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return i;
}

std::atomic<bool> gWideVectorsAllowed{true};

bool hasAvx2() {
  // The CPU query runs once, on first use, as a function-local static; the switch is read on every
  // call, so a change applies to later calls.
  static const bool has = __builtin_cpu_supports("avx2");
  return has && gWideVectorsAllowed.load(std::memory_order_relaxed);
}

#endif  // x86

#endif  // __SSE2__

}  // namespace

void setWideVectorsAllowed(bool allowed) {
#if defined(ORV_AUDIO_AVX2)
  gWideVectorsAllowed.store(allowed, std::memory_order_relaxed);
#else
  (void)allowed;
#endif
}

ClassTally tallyMagnitudes(const std::uint8_t* samples, std::size_t count,
                           const MagnitudeLimits& limits) {
  ClassTally t;
  std::size_t i = 0;
#if defined(__SSE2__)
  // A limit of -1 (nothing qualifies) has no unsigned lane form: leave it to the plain loop.
  const std::size_t vectorEnd = limits.low < 0 ? 0 : count - count % 8;
  // A limit of 32768 becomes lane 0x8000, which the unsigned comparisons read as 32768.
  const __m128i low = _mm_set1_epi16(static_cast<std::int16_t>(limits.low));
  const __m128i mid = _mm_set1_epi16(static_cast<std::int16_t>(limits.mid));
  const __m128i high = _mm_set1_epi16(static_cast<std::int16_t>(limits.high));
  // 16-bit lane counters: flush before any lane can pass 32767.
  constexpr std::size_t kBlock = 8 * 4096;
#if defined(ORV_AUDIO_AVX2)
  if (hasAvx2() && vectorEnd > 0) i = tallyAvx2(samples, count - count % 16, limits, t);
#endif
  while (i < vectorEnd) {
    const std::size_t blockEnd = std::min(vectorEnd, i + kBlock);
    __m128i cLow = _mm_setzero_si128(), cMid = _mm_setzero_si128(), cHigh = _mm_setzero_si128();
    for (; i < blockEnd; i += 8) {
      readAhead(samples + 2 * i);
      const __m128i a =
          magnitudes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i)));
      cLow = _mm_sub_epi16(cLow, atOrBelow(a, low));
      cMid = _mm_sub_epi16(cMid, atOrBelow(a, mid));
      cHigh = _mm_sub_epi16(cHigh, atOrBelow(a, high));
    }
    t.atOrBelowLow += sumLanes(cLow);
    t.atOrBelowMid += sumLanes(cMid);
    t.atOrBelowHigh += sumLanes(cHigh);
  }
#endif
  // Finishes from wherever the vector loops stopped; without SSE2, or with a -1 limit, it covers
  // the whole chunk.
  tallyScalar(samples + 2 * i, count - i, limits, t);
  return t;
}

void limitMagnitudes(std::uint8_t* samples, std::size_t count, std::int32_t above,
                     std::int16_t clip) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // A negative above puts every sample over the limit, and that has no unsigned lane form, so the
  // plain loop does it.
  if (above < 0) return limitScalar(samples, count, above, clip);
  const __m128i limit = _mm_set1_epi16(static_cast<std::int16_t>(above));
  const __m128i magnitudeOut = _mm_set1_epi16(clip);
  for (; i + 8 <= count; i += 8) {
    auto* at = reinterpret_cast<__m128i*>(samples + 2 * i);
    const __m128i s = _mm_loadu_si128(at);
    const __m128i keep = atOrBelow(magnitudes(s), limit);
    const __m128i sign = _mm_srai_epi16(s, 15);
    // sign is all-ones for negative samples, and (clip ^ sign) - sign is clip for the others and
    // -clip for those. For example, clip 100 with sign -1 gives -101 - (-1) = -100.
    const __m128i replaced = _mm_sub_epi16(_mm_xor_si128(magnitudeOut, sign), sign);
    // Keeps the samples within the limit and puts the replacement elsewhere, all eight lanes in
    // one store.
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(keep, s), _mm_andnot_si128(keep, replaced)));
  }
#endif
  limitScalar(samples + 2 * i, count - i, above, clip);
}

void interleaveMeans(const std::uint8_t* samples, std::size_t count, std::uint8_t* out) {
  if (count == 0) return;
  std::size_t i = 0;
#if defined(__SSE2__)
  // The biased lanes (s + 32768) are unsigned with the same parity, so pavgw gives the
  // mean rounded up; where the sum is odd and that is odd, step down to the even neighbour.
  const __m128i bias = _mm_set1_epi16(static_cast<std::int16_t>(0x8000));
  const __m128i one = _mm_set1_epi16(1);
#if defined(ORV_AUDIO_AVX2)
  if (hasAvx2()) i = interleaveAvx2(samples, count, out);
#endif
  // i + 9 <= count because the second load reads samples i+1..i+8.
  for (; i + 9 <= count; i += 8) {
    readAhead(samples + 2 * i);
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i + 2));
    // For example, samples 1 and 2 (biased 32769 and 32770) average up to 32770, which is even, so
    // the mean is 2. Samples 2 and 3 average up to 32771, which is odd with an odd sum, so it
    // steps down to 32770 and the mean is also 2. Both are halves rounded to the even neighbour.
    const __m128i up = _mm_avg_epu16(_mm_xor_si128(x0, bias), _mm_xor_si128(x1, bias));
    const __m128i oddUp = _mm_and_si128(_mm_and_si128(_mm_xor_si128(x0, x1), one), up);
    const __m128i mean = _mm_xor_si128(_mm_sub_epi16(up, oddUp), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(x0, mean));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(x0, mean));
  }
#endif
  // Example with AVX2 and count 1600: the 256-bit loop covers 0..1583, the 128-bit loop 1584..1591
  // and interleaveScalar 1592..1598, and the last sample, 1599, is written twice.
  interleaveScalar(samples, i, count, out);
  // count > 0 here, so count - 1 indexes the final sample.
  const std::int16_t last = loadSample(samples + 2 * (count - 1));
  storeSample(out + 4 * (count - 1), last);
  storeSample(out + 4 * (count - 1) + 2, last);
}

}  // namespace orv::audio
