#pragma once
// One reader of outside data under the fuzzer. Each target file defines the entry point libFuzzer
// calls; replay_main.cpp calls the same function over a corpus folder as an ordinary test.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A broken invariant is a finding: stop as a crash would, so both the fuzzer and the replay see it.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            std::abort();                                                                                              \
    } while (false)
