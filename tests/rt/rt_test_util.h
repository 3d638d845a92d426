// Helpers shared by the runtime's host tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "rt.h"

// Convert a std::string to a runtime Str, and a Str or Arr back, by length rather than terminator.
inline Str *S(const std::string &t) { return rt_str_from(t.data(), (i64)t.size()); }
inline std::string T(const Str *s) { return std::string((const char *)s->bytes, (size_t)s->len); }
inline std::string T(const Arr *a) { return std::string((const char *)a->data, (size_t)a->len); }
