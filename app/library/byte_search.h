#pragma once
#include <QtGlobal>

// Position of the first occurrence of `needle` (length n ≥ 1) in haystack[from, size), or -1.
// Vectorised on x86-64 (candidates by first and last byte, then a full compare); plain elsewhere.
qsizetype findBytes(const char* haystack, qsizetype size, qsizetype from, const char* needle, qsizetype n);
