// The C export stubs: for every `extern pure fn` with a body, an entry point
// under its C name that C code calls. A stub takes the arguments where C
// puts them, keeps them in its frame, asks the runtime how the call may
// run (directly, on the program's own stack, or not at all), widens narrow
// integers and turns C strings into strings, calls the compiled function
// and hands its result back where C expects it. The checker has admitted
// every export (at most six parameters, each with a conversion), so the
// stubs never meet anything else.
#include "check/checked_program.h"
#include "codegen/emit_exports.h"
#include "codegen/emit_syntax.h"
#include "codegen/emitter.h"
#include "support/fail.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {
namespace {

std::string num(int64_t n) { return std::to_string(n); }

// The C integer argument registers, in order, as the macro language names
// them (arm64's layer binds them to x0..x5).
constexpr std::string_view kCRegs[] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};
constexpr int64_t kMaxParams = 6;

// The widening of a narrow parameter, by conversion kind 0 to 8; kind 0
// needs none.
constexpr std::string_view kWiden[] = {"",       "_SEXTW", "_ZEXTW", "_SEXTH", "_ZEXTH",
                                       "_SEXTB", "_ZEXTB", "_ZEXTB", "_ZEXTW"};

// The frame slot of the mode rt_export_mode returned.
constexpr int64_t kModeSlot = 7;

// Step 2: every argument into its slot. Where C numbers integer arguments
// apart from floating ones, the integer ones move out to the registers of
// their positions first (from the last, so none is overwritten before it
// moves; _CIARG does nothing where each argument has its position's
// register); floating ones arrive through r10.
void store_args(Emitter& e, const ExportStub& x) {
  int64_t c_index[kMaxParams] = {-1, -1, -1, -1, -1, -1};
  int64_t f = 0;
  for (size_t l = 0; l < x.params.size(); l++)
    if (x.params[l] != G_XK_F64 && x.params[l] != G_XK_F32) c_index[l] = f++;
  for (size_t l = x.params.size(); l-- > 0;)
    if (c_index[l] >= 0 && c_index[l] != static_cast<int64_t>(l))
      put(e, "\t_CIARG " + std::string(kCRegs[l]) + ", " + std::string(kCRegs[c_index[l]]) + "\n");
  int64_t k = 0;
  for (size_t l = 0; l < x.params.size(); l++) {
    const std::string slot = num(static_cast<int64_t>(l));
    if (c_index[l] < 0) {
      put(e, std::string(x.params[l] == G_XK_F64 ? "\t_CFIN " : "\t_CFINS ") + num(k) + ", " + slot + "\n");
      put(e, "\t_STL r10, " + slot + "\n");
      k++;
    } else {
      put(e, "\t_STL " + std::string(kCRegs[l]) + ", " + slot + "\n");
    }
  }
}

// Step 4: narrow integers widened, C strings copied into strings (a null
// one read as the empty C string).
void convert_args(Emitter& e, const ExportStub& x, const std::string& j) {
  for (size_t i = 0; i < x.params.size(); i++) {
    const int64_t kind = x.params[i];
    const std::string l = num(static_cast<int64_t>(i));
    if (kind >= 1 && kind <= 8) {
      put(e, "\t_LDL rdi, " + l + "\n\t" + std::string(kWiden[kind]) + " rdi\n\t_STL rdi, " + l + "\n");
    } else if (kind == G_XK_STRING) {
      const std::string join = "Lxs" + j + "_" + l;
      put(e, "\t_LDL rdi, " + l + "\n\t_BNZ rdi, " + join + "\n\t_LA rdi, rt_cs_empty\n" + join + ":\n");
      put(e, "\t_CALL rt_cstr_to_str\n\t_STL rdi, " + l + "\n");
    }
  }
}

}  // namespace

void export_result(Emitter& e, int64_t kind) {
  if (kind == G_XK_F64) put(e, "\t_CFOUT\n");
  else if (kind == G_XK_F32) put(e, "\t_CFOUTS\n");
  else if (kind != G_XK_VOID) put(e, "\t_CRET\n");
  put(e, "\t_LEAVE\n");
}

void emit_export_stub(Emitter& e, int64_t index, const ExportStub& x) {
  // A stub hands over at most six arguments; anything more would reach the
  // function from nowhere, so it is never written.
  if (static_cast<int64_t>(x.params.size()) > kMaxParams)
    internal_failure("a C export with more than six parameters: " + x.c_name);
  for (int64_t kind : x.params)
    if (kind < 0 || kind > G_XK_STRING) internal_failure("a C export parameter without a conversion: " + x.c_name);
  if (x.result < 0 || x.result == G_XK_STRING || x.result > G_XK_VOID)
    internal_failure("a C export result without a conversion: " + x.c_name);
  const std::string j = num(index);
  const std::string& K = x.call_label;
  put(e, "\n\t.p2align 2\n\t_CEXPORT " + x.c_name + "\n\t_ENTER 8\n");
  store_args(e, x);
  put(e, "\t_CALL rt_export_mode\n\t_STL rdi, " + num(kModeSlot) + "\n\t_BEQI rdi, 2, Lxz" + j + "\n");
  convert_args(e, x, j);
  put(e, "\t_LDL rdi, " + num(kModeSlot) + "\n\t_BNZ rdi, Lxo" + j + "\n");
  for (size_t l = 0; l < x.params.size(); l++)
    put(e, "\t_LDL " + std::string(kCRegs[l]) + ", " + num(static_cast<int64_t>(l)) + "\n");
  put(e, "\t_CALL " + K + "\n\t_JMP Lxr" + j + "\nLxo" + j + ":\n");
  for (size_t m = 0; m < x.params.size(); m++) {
    const int64_t mi = static_cast<int64_t>(m);
    put(e, "\t_LDL rdi, " + num(mi) + "\n\t_LA rsi, rt_x_args\n\t_ST rdi, rsi, " + num(8 * mi) + "\n");
  }
  put(e, "\t_LA rdi, " + K + "\n\t_CALL rt_export_switch\nLxr" + j + ":\n");
  export_result(e, x.result);
  put(e, "Lxz" + j + ":\n\t_LI rdi, 0\n");
  export_result(e, x.result);
}

ExportStub export_stub_of(const EmitSource& src, NodeId decl, NameId c_name) {
  const CheckedProgram& ck = src.ck;
  const SyntaxTree& t = ck.tree();
  const auto fn = FnDecl{t, decl};
  ExportStub x;
  x.c_name = ck.nm(c_name);
  x.call_label = "K_" + lab(ck.nm(fn.name()));
  const ListId params = fn.params();
  const int64_t np = params.is_none() ? 0 : syn::nlen(t, params);
  for (int64_t i = 0; i < np; i++)
    x.params.push_back(src.inst.export_kind(src.inst.ty_of(ParamDecl{t, es::node_at(t, params, i)}.type()), 0));
  x.result = src.inst.export_kind(src.inst.ty_of(fn.result_type()), 1);
  return x;
}

void emit_exports(EmitSource& src, Emitter& e) {
  const ParserState& ps = src.ck.parser();
  if (ps.export_names.size() != ps.export_fns.size())
    internal_failure("the export list and its C names differ in length");
  for (size_t j = 0; j < ps.export_fns.size(); j++)
    emit_export_stub(e, static_cast<int64_t>(j),
                     export_stub_of(src, NodeId(ps.export_fns[j]), NameId(ps.export_names[j])));
}

}  // namespace kvc
