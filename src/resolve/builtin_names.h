// The names of the compiler's builtins, as name resolution needs them: a
// top-level declaration that takes a builtin's name is qualified with its
// module's name, "std::" paths name builtins, and the "__" forms of the
// library builtins stand for their plain names. The checker's builtin
// calls use the same tables.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kvc {

// Whether the text is the bare name of a runtime builtin (a routine of the
// runtime that programs call by that name).
bool is_runtime_builtin(std::string_view text);

// Whether the text names a runtime builtin or a compiler builtin.
bool is_builtin(std::string_view text);

// The internal name that "std::" followed by the text stands for; "" when
// std:: has no such builtin.
std::string std_builtin(std::string_view text);

// The plain builtin name that the "__" form of a library builtin stands
// for ("__substr" gives "substr"); "" for any other text.
std::string library_builtin(std::string_view text);

}  // namespace kvc
