// Heap allocations in the finished KIR: what each instruction allocates,
// the --allocs listing and the #noalloc proof, walking calls and the drop
// methods that drops run.
#include "ir/allocs.h"

#include <ostream>
#include <utility>

#include "ir/rtcalls.h"
#include "syntax/diag.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// These two lists only choose the wording of a finding; whether a routine allocates is
// rt_allocates' answer. An allocating routine named in neither list, nor in routine_text itself,
// is shown by its runtime name.
constexpr std::string_view kPushes[] = {
    "rt_arr_push",   "rt_arr_push8",  "rt_arr_push1",  "rt_arr_push8l",
    "rt_arr_push1l", "rt_arr_push8d", "rt_arr_push1d", "rt_arr_push_slot",
};
constexpr std::string_view kStrings[] = {
    "rt_str_concat", "rt_itos",       "rt_substr",     "rt_char_str",     "rt_buf_add_str",
    "rt_arr_to_str", "rt_str_to_arr", "rt_char_utf8",  "rt_cstr_to_str",  "rt_cstrn_to_str",
    "rt_str_concat3", "rt_str_concat4",
};

template <size_t N>
bool among(const std::string_view (&list)[N], std::string_view name) {
  for (std::string_view s : list)
    if (s == name) return true;
  return false;
}

std::string routine_text(std::string_view name) {
  if (name == "rt_alloc") return "a heap block (a struct, an optional's box or a failure's payload)";
  if (name == "rt_arr_new") return "an array (or the buffer of a string interpolation)";
  if (name == "rt_buf_new") return "the buffer of a string interpolation";
  if (among(kPushes, name)) return "push (the array may grow)";
  if (name == "rt_oob_payload") return "an OutOfBounds failure's payload";
  if (among(kStrings, name)) return "a string";
  return "a call of the runtime's " + std::string(name);
}

}  // namespace

// Callers take an empty text to mean "allocates nothing", so each allocating case must return some
// words.
std::string alloc_what(const AllocInputs& in, ValueId v) {
  const Kir& k = in.kir;
  check_value(k, v);
  switch (k.ops[v]) {
    case G_K_CLONE: return "a copy (std::copy())";
    case G_K_PRINT: return "the text of a string interpolation";
    case G_K_ICALL: return "a call through a function value (not checked)";
    case G_K_RTCALL: {
      int64_t id = as<RtCall>(k, v).routine;
      // The routine number comes from the instruction, so its range is checked before it is
      // narrowed to int and used to ask about the routine.
      if (id < 0 || id >= kRtCount) kir_out_of_bounds("runtime routine", id, kRtCount);
      if (!rt_allocates(static_cast<int>(id))) return "";
      return routine_text(rt_name(static_cast<int>(id)));
    }
    default: return "";
  }
}

std::string where_of(const AllocInputs& in, ValueId v) {
  check_value(in.kir, v);
  const int64_t s = pos_word(in.kir, v);
  if (s == 0) return "(no line)";
  return file_name(in.diag, pos_file_of(s)) + ":" + std::to_string(pos_line_of(s));
}

std::vector<ValueId> insts_of(const AllocInputs& in, FuncId fn) {
  const Kir& k = in.kir;
  std::vector<ValueId> out;
  out.reserve(static_cast<size_t>(k.fn_count.at(fn)));
  PoolList list = fn_block_list(k, fn);
  for (int32_t i = 0; i < list_len(k, list); i++)
    for (ValueId v = first_of(k, BlockId(list_at(k, list, i))); !v.is_none(); v = next_of(k, v))
      out.push_back(v);
  return out;
}

FuncIndex funcs_new(const AllocInputs& in) {
  FuncIndex index{interner_new(), {}};
  index.fn.reserve(in.kir.fn_name.size());
  for (int32_t f = 0; f < kir_fns(in.kir); f++) {
    auto id = static_cast<size_t>(intern(index.names, in.kir.fn_name[FuncId(f)]));
    // Equal names share one id, so a later function overwrites an earlier one. The table grows to
    // fit the id, and the gaps are filled with none.
    if (index.fn.size() <= id) index.fn.resize(id + 1, FuncId::none());
    index.fn[id] = FuncId(f);
  }
  return index;
}

FuncId func_of(FuncIndex& index, const std::string& name) {
  // Looking a name up interns it, which is why the index is not const. A name that no function has
  // may get an id past the end of fn, hence the size test.
  auto id = static_cast<size_t>(intern(index.names, name));
  return id < index.fn.size() ? index.fn[id] : FuncId::none();
}

std::string label_of(const AllocInputs& in, NameId name) {
  return in.fn_label(name.raw());
}

std::string shown(const std::string& name) {
  // The size test leaves a bare "K_" as it is, so the shown name is not empty; "K_main" becomes
  // "main".
  if (name.size() > 2 && name.compare(0, 2, "K_") == 0) return name.substr(2);
  return name;
}

int print_allocs(const AllocInputs& in, std::ostream& out) {
  for (int32_t f = 0; f < kir_fns(in.kir); f++)
    for (ValueId v : insts_of(in, FuncId(f))) {
      std::string what = alloc_what(in, v);
      if (!what.empty())
        out << where_of(in, v) << ": " << shown(in.kir.fn_name[FuncId(f)]) << ": " << what
            << "\n";
    }
  return 0;
}

void noalloc_error(AllocInputs& in, int64_t d, FuncId root, const IdVec<FuncId, FuncId>& reached,
                   FuncId f, const std::string& message) {
  std::vector<std::string> passed;
  // The marks lead from f back to the root, so the names are gathered in reverse and read
  // backwards below. For a finding in c, reached from root a through b, passed is {c, b} and the
  // path reads "a -> b -> c". A finding in the root itself gets no path.
  for (FuncId g = f; g != root; g = reached[g])
    passed.push_back(shown(in.kir.fn_name[g]));
  std::string suffix;
  if (!passed.empty()) {
    std::string path = shown(in.kir.fn_name[root]);
    for (size_t i = passed.size(); i-- > 0;) path += " -> " + passed[i];
    suffix = " (" + path + ")";
  }
  in.report(d, "this function is #noalloc, but it " + message + suffix);
}

int check_from(AllocInputs& in, FuncIndex& index, int64_t d, FuncId root) {
  const Kir& k = in.kir;
  // Per function: the function it was reached from; none when not reached
  // yet.
  IdVec<FuncId, FuncId> reached(static_cast<size_t>(kir_fns(k)), FuncId::none());
  std::vector<FuncId> work{root};
  // The root is marked as reached from itself, so a recursive call back to it does not queue it
  // again.
  reached[root] = root;
  // A function is marked when it is queued and keeps its first mark. Each is therefore walked
  // once, recursion ends, and the path in a message is a shortest one from the root.
  auto reach = [&](FuncId callee, FuncId from) {
    if (reached[callee].is_none()) {
      reached[callee] = from;
      work.push_back(callee);
    }
  };
  // Walked by index because reach() appends to work during the loop, which could invalidate
  // iterators.
  for (size_t w = 0; w < work.size(); w++) {
    FuncId f = work[w];
    for (ValueId u : insts_of(in, f)) {
      // Tested before alloc_what, which also has a text for this instruction; otherwise the call
      // would be reported as an allocation. When E0718 is softened the report returns and the walk
      // goes on to further findings.
      if (k.ops[u] == G_K_ICALL) {
        noalloc_error(in, d, root, reached, f,
                      "calls through a function value at " + where_of(in, u) +
                          ", which cannot be checked");
      } else if (std::string what = alloc_what(in, u); !what.empty()) {
        noalloc_error(in, d, root, reached, f, "allocates " + what + " at " + where_of(in, u));
      }
      // A drop runs the drop methods of the value and of what it holds:
      // they are walked like calls.
      if (k.ops[u] == G_K_DROP) {
        for (int64_t m : in.drop_methods(as<Drop>(k, u).type)) {
          const std::string label = label_of(in, FnDecl{in.ps.tree, NodeId(m)}.name());
          const FuncId callee = func_of(index, label);
          // A method with no function in the Kir has no body to walk, so it counts as a finding
          // instead of being passed over.
          if (callee.is_none()) {
            noalloc_error(in, d, root, reached, f,
                          "calls " + shown(label) + " at " + where_of(in, u) +
                              ", which cannot be checked");
          } else {
            reach(callee, f);
          }
        }
        continue;
      }
      // Runtime routines are a different instruction and were judged by alloc_what above; only
      // direct calls lead to another function.
      if (k.ops[u] != G_K_CALL) continue;
      std::string label = label_of(in, NameId(as<Call>(k, u).callee));
      FuncId callee = func_of(index, label);
      if (callee.is_none()) {
        noalloc_error(in, d, root, reached, f,
                      "calls " + shown(label) + " at " + where_of(in, u) +
                          ", which cannot be checked");
        continue;
      }
      reach(callee, f);
    }
  }
  return 0;
}

int check_noalloc(AllocInputs& in) {
  const std::vector<int64_t> decls = in.ps.noalloc_fns;
  if (decls.empty()) return 0;
  FuncIndex index = funcs_new(in);
  std::vector<FuncId> roots;
  for (int64_t d : decls) {
    roots.clear();
    // The declaration's own function may be absent, as for a generic one that exists only as
    // instances. Those are found below through the two parallel lists, where inst_name[i] names
    // the instance of inst_decl[i].
    FuncId own = func_of(index, label_of(in, FnDecl{in.ps.tree, NodeId(d)}.name()));
    if (!own.is_none()) roots.push_back(own);
    for (size_t i = 0; i < in.inst_decl.size(); i++) {
      if (in.inst_decl[i] != d) continue;
      FuncId f = func_of(index, label_of(in, NameId(in.inst_name.at(i))));
      if (!f.is_none()) roots.push_back(f);
    }
    // Each root gets a walk with fresh marks, so a callee shared by two instances is walked for
    // both, and each message shows the path from its own root.
    for (FuncId r : roots) check_from(in, index, d, r);
  }
  return 0;
}

}  // namespace kvc
