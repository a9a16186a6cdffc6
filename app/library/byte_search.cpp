/*
 * Finds the first occurrence of a byte string at or after a given offset, testing sixteen
 * positions at once where SSE2 is available and finishing one by one.
 */
#include "library/byte_search.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SORRELANE_BYTE_SEARCH_SSE2 1
#endif

namespace {

// The mask must not be zero, as neither intrinsic defines a result for it.
int lowestBit(unsigned mask)
{
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward(&index, mask);
    return int(index);
#else
    return __builtin_ctz(mask);
#endif
}

} // namespace

qsizetype findBytes(const char* haystack, qsizetype size, qsizetype from, const char* needle, qsizetype n)
{
    // An empty needle yields -1, not from.
    if (n <= 0 || from < 0 || size - from < n)
        return -1;
    // Needed before the vector loop, where n - 2 would turn into a huge length.
    if (n == 1) {
        const void* hit = std::memchr(haystack + from, needle[0], size_t(size - from));
        return hit ? static_cast<const char*>(hit) - haystack : -1;
    }
    qsizetype i = from;
#ifdef SORRELANE_BYTE_SEARCH_SSE2
    // Sixteen start positions at a time: keep those whose first and last bytes both agree.
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[n - 1]);
    // Keeps both loads inside the haystack: with size 20 and n 3, block 0 reads up to index 17,
    // and starts 16 and 17 are left to the tail loop.
    for (; i + n - 1 + 16 <= size; i += 16) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(haystack + i));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(haystack + i + n - 1));
        unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(atFirst, first), _mm_cmpeq_epi8(atLast, last))));
        while (mask) {
            const int bit = lowestBit(mask);
            if (std::memcmp(haystack + i + bit + 1, needle + 1, size_t(n - 2)) == 0)
                return i + bit;
            // Clears the lowest set bit, so candidates are tried in ascending order.
            mask &= mask - 1;
        }
    }
#endif
    for (; i + n <= size; ++i)
        if (haystack[i] == needle[0] && std::memcmp(haystack + i + 1, needle + 1, size_t(n - 1)) == 0)
            return i;
    return -1;
}
