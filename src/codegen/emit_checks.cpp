// The lines of checked integer arithmetic: a checked add, subtract or
// multiply that branches to a failure label, and an overflow test that
// leaves 1 or 0 in a register. The check code packs the operator, the byte
// width and the signedness: op × 32 + bytes × 2 + signed.
#include "codegen/emitter.h"

namespace kvc {
namespace {

struct CheckCode {
  int64_t op;
  int64_t bytes;
  bool is_signed;
};

CheckCode decode(int64_t code) { return {code / 32, (code % 32) / 2, code % 2 == 1}; }

std::string_view op_name(int64_t op) {
  if (op == 122) return "SUB";
  if (op == 123) return "MUL";
  return "ADD";
}

std::string fit_suffix(const CheckCode& c) {
  return std::to_string(c.bytes * 8) + (c.is_signed ? "S" : "U");
}

}  // namespace

std::vector<std::string> chk_code(int64_t code, std::string_view a, std::string_view b,
                                  std::string_view label) {
  const CheckCode c = decode(code);
  const std::string op(op_name(c.op)), ra(a), rb(b), l(label);
  if (c.bytes == 8)
    return {"_" + op + (c.is_signed ? "" : "U") + "O " + ra + ", " + rb + ", " + l};
  return {"_" + op + " " + ra + ", " + rb, "_BNFIT" + fit_suffix(c) + " " + ra + ", " + l};
}

std::vector<std::string> ovf_code(int64_t code, std::string_view a, std::string_view b) {
  const CheckCode c = decode(code);
  const std::string op(op_name(c.op)), ra(a), rb(b);
  if (c.op == 0) return {"_NFIT" + fit_suffix(c) + " " + ra};
  if (c.op == 124) return {"_OVFDIV " + ra + ", " + rb};
  if (c.bytes == 8) return {"_OVF" + op + (c.is_signed ? "" : "U") + " " + ra + ", " + rb};
  return {"_" + op + " " + ra + ", " + rb, "_NFIT" + fit_suffix(c) + " " + ra};
}

}  // namespace kvc
