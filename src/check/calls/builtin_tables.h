// The builtins' vocabulary by the text of a name: which runtime builtins
// exist with their arity, result and argument kinds, which std function
// replaced a former library builtin, the float and bit intrinsics, and
// which builtins have effects. Pure functions over fixed tables.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kvc {

// The number of arguments of a runtime builtin; -1 for any other name.
int64_t builtin_argc(std::string_view name);
// Its result: a type id (0 void, 8 i64, 11 bool, 13 string) or -2 for an
// array of u8; 0 for a name that is no runtime builtin.
int64_t builtin_result(std::string_view name);
// "alias|module|function" of the std function that replaced a former
// library builtin ("str|std/string|substr"); "" for any other name.
std::string library_std_name(std::string_view name);
// The kind of argument a runtime builtin takes at a position: 13 a string,
// 8 an i64, -2 an array of u8, -3 a Pointer(u8), 0 no fixed kind.
int64_t builtin_param(std::string_view name, int64_t pos);
// The index (0 to 7) of a float or bit intrinsic; -1 for any other name.
int64_t float_op(std::string_view name);
// The parameter and result type ids of float intrinsic i.
int64_t float_op_param(int64_t i);
int64_t float_op_result(int64_t i);
// Whether a pure function may not call the builtin of this name.
bool impure_builtin(std::string_view name);
// Runtime builtins that reach memory, files, processes, the network or the
// terminal through raw numbers and buffers: only the runtime's and the
// standard library's files call them.
bool internal_runtime_builtin(std::string_view name);

}  // namespace kvc
