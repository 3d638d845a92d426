// Function bodies and statements: the locals of a body with their flags
// and scopes, the statement dispatcher, blocks, let and var, expression
// statements, if, return, and the judgement of a body's end.
//
// Statement kinds whose checking is not built yet end the compilation with
// E0099 naming the construct.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// The local just declared owns its value: a string, a value that must be
// joined or dropped as a whole, or none of a written optional type.
bool owning_type(Checker& ck, TypeId t) { return is_string_type(ck, t) || is_linear(ck, t) || holds_task(ck, t); }

// The initializer is checked before the local is declared, so the new name is not yet bound while
// its own initializer is read. With a written type the initializer is checked against that type;
// without one the local takes the type the initializer turns out to have. The flags come last,
// because set_flag_last works on the local that was added most recently.
void check_var(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  const auto var = VarDecl{t, s};
  const NameId n = var.name();
  const NodeId tsyn = var.type(), e = var.init();
  const bool is_let = var.is_let() == 1;
  TypeId ty;
  bool owned;
  std::vector<LoanId> loans;
  if (!tsyn.is_none()) {
    ty = resolve(ck, ty_of(ck, tsyn));
    no_region_value(ck, ty, s);
    if (!e.is_none()) {
      const TypeId v = check_expr_t(ck, e, ty);
      if (kind_of(ck, v) == G_TK_VIEW && is_ref(ck, ty))
        err(ck, e, "E0417",
            "a view is not a reference: give the variable the view's type (let v: View(T) = xs[a..b]), or borrow "
            "the array (&xs)");
      // carried is shared state of the body, so the loans of this initializer are copied here,
      // before the calls below work on the same body.
      loans = ck.body().carried;
    } else {
      ck.body().cur_stmt = s.raw();
      check_default(ck, ty, 0);
    }
    // Without an initializer, or with a literal none, there is no source the local could borrow
    // from, so it owns its value. Otherwise the form of the initializer or the type decides. The
    // is_none test must stay first, since the later ones read the node e.
    owned = e.is_none() || syn::kind(t, e) == G_E_NONE || owning_expr(ck, e) || owning_type(ck, ty);
  } else {
    // A declaration without a type must have an initializer: e is read in this branch without a
    // test for none.
    const TypeId w = resolve(ck, check_expr_t(ck, e, TypeId::none()));
    loans = ck.body().carried;
    ty = w;
    if (tk(ck.types, w) == G_TK_NONE)
      err(ck, e, "E0302", "the type of none cannot be inferred: write it (let x: T? = none)");
    if (tk(ck.types, w) == G_TK_VOID) err(ck, e, "E0304", "a void value cannot be stored");
    if (syn::kind(t, e) == G_E_ARRAY && syn::nlen(t, ArrayLit{t, e}.items()) == 0)
      err(ck, e, "E0302", "an empty array needs a type: write it (let x: T[] = [])");
    // The inferred type is stored on the declaration node, since there is no type syntax to read
    // it from.
    set_expr_ty(ck, s, w);
    owned = owning_expr(ck, e) || owning_type(ck, w);
  }
  // Statements nested in the initializer move cur_stmt, and check_stmt does not put it back.
  // add_local reads it to place the shadowing error and to decide whether a global is visible from
  // here.
  ck.body().cur_stmt = s.raw();
  // add_local takes the declaring node from this field and resets it to 0, so it has to be set
  // right before the call.
  ck.declaring_node = s.raw();
  add_local(ck, n, ty);
  if (!e.is_none()) owner_check(ck, e, ty);
  // last_uid is the uid of the local itself, even when add_local pushed field parts with later
  // uids after it. The loans must be tied to this one.
  const int64_t uid = ck.body().last_uid;
  if (owned) set_flag_last(ck, G_LF_OWNED);
  set_owner(ck, loans, uid);
  // Mode 2 makes the local exclusive. The same mode keeps it from being marked static further
  // down.
  if (carry_mode(ck, loans) == 2) set_flag_last(ck, G_LF_EXCL);
  if (is_let) set_flag_last(ck, G_LF_LET);
  cl_bind_let(ck, s);
  // A local whose references are all to static data holds a static reference.
  if (!e.is_none() && static_kind(ck, ty) && carry_mode(ck, loans) != 2 && static_loans(ck, loans))
    set_flag_last(ck, G_LF_STATIC);
  // Temporaries are released only after the loans have been handed to the new local.
  release_temps(ck);
}

// The value of the expression is dropped here, which is why a task as the result is an error, and
// a call that never returns ends the path of the statements after it.
void check_expr_stmt(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  const NodeId x = ExprStmt{t, s}.expr();
  ck.body().stmt_expr = x;
  const DeclId fn = cur_fn(ck);
  // In fix mode, exit(n) with a literal in main becomes return n.
  if (ck.diag.fix_mode && !fn.is_none() && ck.body().spawn_depth == 0 && syn::kind(t, x) == G_E_CALL &&
      nm(ck, FnDecl{t, fn}.name()) == "main") {
    // The rewrite needs a spawn depth of 0, because check_return refuses a return inside a spawned
    // child (E0626).
    const auto call = CallNode{t, x};
    const NodeId c = call.callee();
    const int64_t ck_ = syn::kind(t, c);
    const NameId name =
        ck_ == G_E_IDENT ? Ident{t, c}.name() : ck_ == G_E_PATH ? PathExpr{t, c}.last() : NameId::none();
    const ListId args = call.args();
    // Symbol 0 means the program declares nothing called exit, so the name is the built-in one.
    // Just one argument, an integer literal, qualifies: exit(3) becomes return 3, and any other
    // argument leaves the call as it is.
    if (!name.is_none() && sym(ck, name) == 0 && nm(ck, name) == "exit" && !args.is_none() && syn::nlen(t, args) == 1 &&
        syn::kind(t, syn::node_at(t, args, 0)) == G_E_INT)
      fix_line(ck.diag, "replace", syn::file(t, x), syn::span_start(t, x), syn::span_end(t, x),
               "return " + std::to_string(IntLit{t, syn::node_at(t, args, 0)}.value()));
  }
  // For a try, the operand under it counts as the statement's expression. The check below still
  // runs on x as a whole.
  if (syn::kind(t, x) == G_E_TRY) ck.body().stmt_expr = OperandNode{t, x}.operand();
  const TypeId ty = check_expr(ck, x);
  ck.body().stmt_expr = NodeId::none();
  release_temps(ck);
  // An assignment is left out because its task has gone into the target and is not dropped by the
  // statement.
  if (syn::kind(t, x) != G_E_ASSIGN && (is_linear(ck, ty) || holds_task(ck, ty)))
    err(ck, x, "E0608",
        "this task is never joined: bind it (let t = ...) and await it, block_on it, or return it; or "
        "std::detach(...) it");
  if (never_call(ck, x)) {
    if (!fn.is_none() && nm(ck, FnDecl{t, fn}.name()) == "on_failure" && syn::file(t, fn) == 1)
      err(ck, x, "E0235",
          "on_failure cannot end the program itself: it returns, and the runtime ends the program (the report, "
          "then the exit)");
    // if_end, check_block and check_function read this flag: an ended path is not merged, records
    // no drops at the block's end and needs no return.
    ck.body().path_ended = true;
  }
}

// An if whose else branch is being checked: what its end needs.
struct IfFrame {
  NodeId stmt;
  // The lock_stmt to put back when an else-if chain unwinds. It is filled in only for an if whose
  // else branch is another if.
  int64_t saved_lock = 0;
  // The flags of the locals before either branch ran, which linear_merge_check needs beside the
  // states of the two branches.
  std::vector<int64_t> at_split;
  FlowSnapshot taken;  // the state at the end of the then branch
  bool then_ended = false;
  // Opened by check_if once there is an else branch; the frame of an if without one keeps the
  // default value.
  ScopeMark else_scope{};
};

// An if up to its else branch: the condition, then the then branch from the
// state at the split; the state is set back to the split for the else.
IfFrame if_start(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  IfFrame f;
  f.stmt = s;
  // The condition belongs to both branches, so it is checked and its temporaries are released
  // before the split state is saved.
  lk_cond(ck, IfNode{t, s}.cond());
  release_temps(ck);
  // Each branch starts from the state at the split; the states of the
  // branches that fall through are joined after the if.
  f.at_split = ck.body().local_flags;
  // The snapshot has to be taken before the then branch. Its undo_mark tells snapshot_since where
  // in the undo log the changes of that branch begin.
  const FlowSnapshot s0 = snapshot(ck);
  ck.body().path_ended = false;
  ScopeMark m = scope_open(ck);
  check_stmt(ck, IfNode{t, s}.then_stmt());
  // The branch's scope is closed before its state is captured, so f.taken speaks only of locals
  // that already existed at the split.
  scope_close(ck, m);
  f.then_ended = ck.body().path_ended;
  // This must come before restore, which puts back the flags of the split and would lose what the
  // then branch changed.
  f.taken = snapshot_since(ck, s0.undo_mark);
  restore(ck, s0);
  ck.body().path_ended = false;
  return f;
}

// The end of an if once its else branch (if any) is checked.
void if_end(Checker& ck, const IfFrame& f) {
  // Four cases meet here. If both branches fall through, their states are joined. If only the then
  // branch does, its state is put back and the path lives on. If only the else branch does, the
  // current state is already the right one. If both ended, path_ended stays true. For if (c)
  // return; else x = f(); the code after it goes on with the else state alone.
  const bool b_ended = ck.body().path_ended;
  if (!f.then_ended && !b_ended) {
    ck.body().cur_stmt = f.stmt.raw();
    // The check has to precede merge, while the current state is still that of the else branch
    // alone and can be compared with f.taken.
    linear_merge_check(ck, f.at_split, f.taken);
    merge(ck, f.taken);
  } else if (!f.then_ended) {
    restore(ck, f.taken);
    ck.body().path_ended = false;
  }
  // The if ends its path only when both branches end.
}

// An if and the ifs of its else-if chain, checked in a loop: each else
// branch that is an if goes through what check_stmt does for it.
void check_if(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  // Frames are stacked instead of recursing, so a long else-if chain does not use one level of
  // calls for each link. An outer frame can end only after the if in its else branch has ended.
  std::vector<IfFrame> chain;
  for (;;) {
    IfFrame f = if_start(ck, s);
    const NodeId b = IfNode{t, s}.else_stmt();
    if (b.is_none()) {
      // With no else, the current state is the one at the split and path_ended is false, so if_end
      // joins the then branch with a path on which nothing happened.
      if_end(ck, f);
      break;
    }
    f.else_scope = scope_open(ck);
    if (syn::kind(t, b) == G_S_IF) {
      ck.body().cur_stmt = b.raw();
      // An if opens no lock frame, so lock_stmt is 0 while it is checked, as check_stmt would have
      // it. The outer value waits in the frame.
      f.saved_lock = ck.lock_stmt;
      ck.lock_stmt = 0;
      chain.push_back(std::move(f));
      s = b;
      continue;
    }
    check_stmt(ck, b);
    scope_close(ck, f.else_scope);
    if_end(ck, f);
    break;
  }
  // For if a, else if b, else c, the loop above has ended b and this one ends a. Innermost first
  // is required: each if_end takes the state and path_ended left by the inner if as the result of
  // its own else branch.
  while (!chain.empty()) {
    const IfFrame& f = chain.back();
    ck.lock_stmt = f.saved_lock;
    scope_close(ck, f.else_scope);
    if_end(ck, f);
    chain.pop_back();
  }
}

// The result type a function expression takes from its first returned
// value. A written result type can name where returned references come
// from; an inferred one cannot, so such a result must be written.
void infer_result(Checker& ck, DeclId fn, NodeId target, NodeId value, TypeId v) {
  const TypeId r = resolve(ck, v);
  if (tk(ck.types, r) == G_TK_NONE)
    err(ck, value, "E0380", "the result type cannot be inferred from none: write it (fn (...) -> T? { ... })");
  // The type is written into the tree. From now on the type id is no longer negative, so
  // check_return treats every later return in this function as one with a declared result.
  InferType{ck.tree(), target}.set_type_id(r.raw());
  if (is_ref(ck, r) || carries_ref(ck, r))
    err(ck, value, "E0379",
        "a nested function or function expression cannot return a reference or a value holding one, unless it is "
        "anchored to one of its own parameters (fn(c: &A) -> &c::&B) or static (-> static T)");
  if (kind_of(ck, r) == G_TK_ATOMIC) err(ck, fn, "E0638", "a function cannot return an Atomic (it is not copied or moved)");
}

// A return without a value either settles an open result type as void or is checked against the
// declared one. A return with a value is checked as an expression, and its moves, failures and
// references are judged afterwards. Each way ends by releasing temporaries, recording the drops of
// the locals and ending the path.
void check_return(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  const DeclId fn = cur_fn(ck);
  if (!fn.is_none() && never_fn(ck, fn))
    err(ck, s, "E0388", "this function has no ->, so it never returns: a return needs one (-> void, or -> T)");
  if (ck.body().spawn_depth > 0)
    err(ck, s, "E0626",
        "return cannot leave a spawned child (it runs on its own thread): set a variable, and return after the "
        "task block");
  const NodeId value = ExprStmt{t, s}.expr();
  // A function expression written without a result type takes the type of
  // its first return; every later return is checked against it.
  NodeId target = NodeId::none();
  if (!fn.is_none()) {
    const NodeId r = FnDecl{t, fn}.result_type();
    // A negative type id means that no earlier return has settled the inferred result. Once one
    // has, target stays none and the return is handled like any other.
    if (!r.is_none() && syn::kind(t, r) == G_T_INFER && InferType{t, r}.type_id() < 0) target = r;
  }
  if (value.is_none() && !target.is_none()) {
    InferType{ck.tree(), target}.set_type_id(G_TY_VOID);
  } else if (value.is_none()) {
    if (!fn.is_none()) {
      const TypeId expected = ty_of(ck, FnDecl{t, fn}.result_type());
      if (!expected.is_none() && kind_of(ck, expected) != G_TK_VOID && !never_fn(ck, fn))
        err(ck, s, "E0301",
            "expected " + type_name(ck, expected) + ", found no value: return; in a function that returns one (return v;)");
    }
  } else {
    const TypeId expected = fn.is_none() ? TypeId::none() : ty_of(ck, FnDecl{t, fn}.result_type());
    // A local that only this return moves is marked for lowering.
    int64_t decl = 0, before = 0;
    if (syn::kind(t, value) == G_E_IDENT) {
      const int64_t l = find_local(ck, Ident{t, value}.name());
      // Only a plain name of a local with a declaring node can be marked. Field parts are pushed
      // with declaration 0 and are passed over.
      if (l >= 0 && ck.body().local_decls[static_cast<size_t>(l)] > 0) {
        decl = ck.body().local_decls[static_cast<size_t>(l)];
        // The word is read before the value is checked, so that a move made by this return can be
        // told from one made earlier.
        before = ck.node[NC_DECL_MOVES].get(syn::at(t, NodeId(decl)));
      }
    }
    // A returned call's failures pass on to the function, which must declare them.
    // A call through a local's function value (and a wait) tells its
    // failures only once it is checked.
    const ListId fails = call_fails(ck, value);
    const bool handles = !fails.is_none() || late_fails(ck, value);
    // handled_call and return_value hold good only while this value is checked. Both are saved and
    // put back, so a check further out that has set them finds its own values again.
    const int64_t handled = ck.body().handled_call;
    if (handles) ck.body().handled_call = value.raw();
    const bool field = !expected.is_none() && returns_field(ck, value, expected);
    const NodeId saved = ck.body().return_value;
    ck.body().return_value = value;
    if (field) ck.body().returned_field = value;
    const TypeId v = check_expr_t(ck, value, expected);
    gd_take(ck, value);
    ck.body().handled_call = handled;
    ck.body().returned_field = NodeId::none();
    ck.body().return_value = saved;
    // call_fails is asked a second time instead of using fails, since for a late call the first
    // answer was none.
    if (handles) propagate_check(ck, s, call_fails(ck, value));
    if (kind_of(ck, v) == G_TK_VIEW && !expected.is_none() && is_ref(ck, expected))
      err(ck, value, "E0426",
          "a view is returned where a reference is declared: return View(T) (fn f(xs: &T[]) -> View(T))");
    // Assignability takes anything where void is expected; a return does
    // not: its value would be lost.
    if (!expected.is_none() && kind_of(ck, expected) == G_TK_VOID && v.raw() > 0 && kind_of(ck, v) != G_TK_VOID)
      err(ck, value, "E0301",
          "expected no value, found " + type_name(ck, v) +
              ": a function whose result is void returns with return; (or write the result type it gives, -> T)");
    if (!target.is_none()) infer_result(ck, fn, target, value, v);
    if (decl > 0) {
      const size_t at = syn::at(t, NodeId(decl));
      const int32_t mark = ck.node[NC_DECL_MOVES].get(at);
      // Bit 1 clear before and set after means that this return made the move, so the 1 is
      // replaced by a 2. With before 0 and mark 1 the word becomes 2. With before 1 an earlier
      // move exists and the word is left alone.
      if ((before & 1) == 0 && (mark & 1) != 0) ck.node[NC_DECL_MOVES].set(at, (mark & ~1) | 2);
    }
    region_store(ck, value, 0, "an object of this function's own reserve block cannot be returned: the block releases it");
    if (!expected.is_none()) return_anchor_checks(ck, s, value, expected, field);
  }
  release_temps(ck);
  // Mark 0 covers all locals of the function, parameters included, since a return leaves every
  // scope at once. A block passes its own mark instead.
  record_drops(ck, s, 0);
  ck.body().path_ended = true;
}

void check_stmt_k(Checker& ck, NodeId s, int64_t k) {
  switch (k) {
    case G_S_VAR: check_var(ck, s); return;
    case G_S_IF: check_if(ck, s); return;
    case G_S_RETURN: check_return(ck, s); return;
    case G_S_BLOCK: check_block(ck, s); return;
    case G_S_EXPR: check_expr_stmt(ck, s); return;
    case G_S_WHILE: check_while(ck, s); return;
    case G_S_FOR: check_for(ck, s); return;
    case G_S_FOROF: check_for_of(ck, s); return;
    case G_S_BREAK: check_jump(ck, s, true); return;
    case G_S_CONTINUE: check_jump(ck, s, false); return;
    case G_S_MATCH: check_match(ck, s, false, TypeId::none()); return;
    case G_S_FAIL: check_fail(ck, s); return;
    case G_S_SPECS: {
      spec_stmt_checks(ck, s);
      // The statement the specs stand before goes through check_stmt, not check_stmt_k, so that it
      // gets its own cur_stmt and, if its kind needs one, its own lock frame.
      const NodeId next = SpecsNode{ck.tree(), s}.next();
      if (!next.is_none()) check_stmt(ck, next);
      return;
    }
    case G_S_IFLET: check_iflet(ck, s); return;
    case G_S_RESERVE: check_reserve(ck, s); return;
    case G_S_TASK: check_task(ck, s); return;
    case G_S_SELECT: check_select(ck, s); return;
    case G_S_FNDECL: check_fn_decl(ck, s); return;
    case G_S_SPAWN: check_spawn(ck, s); return;
    default: return;
  }
}

}  // namespace

// ---- locals and scopes --------------------------------------------------------------------

bool global_here(const Checker& ck, NameId name, NodeId node) {
  // A global counts as bound here when there is no node to ask for, when its declaration is in
  // file 0 or in the node's own file, or when the node's file imports the name. A global of
  // another file that is not imported therefore does not stop a local from using its name.
  const SyntaxTree& t = ck.tree();
  const DeclId decl = sym_decl(ck, name);
  if (NodeId(node).is_none()) return true;
  const int64_t df = syn::file(t, decl), nf = syn::file(t, node);
  if (df == 0 || df == nf) return true;
  const auto& files = ck.ps.imported_global_files;
  const auto& names = ck.ps.imported_global_names;
  // The two lists run in parallel: entry i of files and entry i of names together are one import.
  for (size_t i = 0; i < files.size() && i < names.size(); i++)
    if (files[i] == nf && names[i] == NameId(name).raw()) return true;
  return false;
}

namespace {

// One extra entry that a struct local brings along, named by its path from the local, such as
// a.b.c. part is true for a field that can move out on its own and false for a linear or
// task-holding one that is only followed.
struct Part {
  std::string name;
  TypeId type;
  bool part;
};

// The field parts a struct local brings along: fields that can move out
// on their own, and linear or task-holding fields, with nested structs'.
void handle_fields(Checker& ck, bool allow, const std::string& prefix, TypeId type, std::vector<Part>& out) {
  const TypeId r = resolve(ck, type);
  if (tk(ck.types, r) != G_TK_STRUCT) return;
  const DeclId st = type_as<StructTy>(ck.types, r).decl;
  // The list holds the structs on the current path, not all those seen, because each is popped at
  // the end. Two fields of the same struct type are both expanded, while a struct that contains
  // itself stops here.
  if (has_id(ck.visited_structs, st)) return;
  ck.visited_structs.push_back(st);
  // Fields can move out one by one only if the struct has layout 0, is no region struct and has no
  // drop method. The result is passed down as allow, so nothing nested in an untracked struct
  // becomes a part. Its linear and task-holding fields are still collected.
  const bool tracked = allow && layout_of(ck, st) == 0 && !is_region_struct(ck, r) && drop_method(ck, st) == -1;
  const SyntaxTree& t = ck.tree();
  const ListId fields = StructDecl{t, st}.members();
  for (int64_t i = 0; i < syn::nlen(t, fields); i++) {
    const TypeId v = resolve(ck, field_ty(ck, r, i));
    const std::string name = prefix + "." + nm(ck, FieldDecl{t, syn::node_at(t, fields, i)}.name());
    if (tracked && part_field(ck, v)) out.push_back(Part{name, v, true});
    // A struct field is opened up even when it was just added as a part. A local p whose field q
    // is a struct with an array r can give both p.q and p.q.r, the outer one first.
    if (tk(ck.types, v) == G_TK_STRUCT)
      handle_fields(ck, tracked, name, v, out);
    else if (is_linear(ck, v) || holds_task(ck, v))
      out.push_back(Part{name, v, false});
  }
  ck.visited_structs.pop_back();
}

// A local is one entry in each of eight parallel lists, so a new list needs a push here, a pop in
// scope_close and a clear in reset_function.
void push_local(Checker& ck, NameId name, TypeId type, int64_t flags, int64_t decl) {
  ck.uid_counter++;
  int64_t hidden = 0;
  const int64_t n = name.raw();
  if (n >= 0) {
    if (n >= static_cast<int64_t>(ck.local_index.size())) ck.local_index.resize(static_cast<size_t>(n) + 1, 0);
    // local_index leads from a name to its current local. The entry it held before is kept in
    // local_hidden, where scope_close finds it again. A local without a name is not indexed and
    // hides 0.
    hidden = ck.local_index[static_cast<size_t>(n)];
    // The size is taken before the push below, so it is the index this local is about to get.
    ck.local_index[static_cast<size_t>(n)] = local_index_entry(ck, ck.body().local_names.size());
  }
  ck.body().local_hidden.push_back(hidden);
  ck.body().local_names.push_back(n);
  ck.body().local_types.push_back(type.raw());
  ck.body().local_flags.push_back(flags);
  ck.body().local_uids.push_back(ck.uid_counter);
  ck.body().local_depths.push_back(ck.body().reserve_depth);
  ck.body().local_closures.push_back(0);
  ck.body().local_decls.push_back(decl);
}

// A struct walk over the fields in order, with the visiting list.
template <class P>
bool struct_any(Checker& ck, TypeId r, P&& pred) {
  const DeclId st = type_as<DeclTy>(ck.types, r).decl;
  // A struct already on the path answers false. Its fields are being searched further up, so
  // nothing is missed and a recursive type ends the walk.
  if (has_id(ck.visited_structs, st)) return false;
  ck.visited_structs.push_back(st);
  bool found = false;
  const ListId fields = StructDecl{ck.tree(), st}.members();
  for (int64_t i = 0; !found && i < syn::nlen(ck.tree(), fields); i++) found = pred(field_ty(ck, r, i));
  ck.visited_structs.pop_back();
  return found;
}

}  // namespace

// Declares a local and returns its index, which is not the last index when the type brings field
// parts. The caller has to set declaring_node and cur_stmt beforehand.
int64_t add_local(Checker& ck, NameId local_name, TypeId local_type) {
  const NameId name = local_name;
  const TypeId type = local_type;
  if (!name.is_none() &&
      (find_local(ck, name) >= 0 || (sym(ck, name) == G_SY_GLOBAL && global_here(ck, name, cur_stmt(ck)))))
    err_name(ck, cur_stmt(ck), "E0203", "shadowing is not allowed; this name is already bound:", name);
  const int64_t decl = ck.declaring_node;
  push_local(ck, name, type, 0, decl);
  // Index and uid are taken before the field parts are pushed. A struct local at index 4 with two
  // parts fills 4 to 6, and 4 is returned.
  const int64_t index = static_cast<int64_t>(ck.body().local_names.size()) - 1;
  const int64_t owner_uid = ck.uid_counter;
  if (ck.nested_fns && decl != 0 && ck.body().closure_marker == 0) {
    ck.local_decl_fns.push_back(Checker::LocalDeclFn{NodeId(decl), DeclId(ck.body().cur_fn)});
  }
  // Cleared so that a later local added without a declaring node does not take over this one.
  ck.declaring_node = 0;
  if (!name.is_none() && !type.is_none()) {
    std::vector<Part> parts;
    handle_fields(ck, true, nm(ck, name), type, parts);
    for (const Part& p : parts)
      push_local(ck, intern_name(ck, p.name), p.type, G_LF_FIELD | (p.part ? G_LF_PART : 0), 0);
  }
  // Callers tie loans to last_uid, so it must name the owner and not its last field part.
  ck.body().last_uid = owner_uid;
  return index;
}

// Makes the same walk over the fields as add_local and discards the parts. No local is added; what
// remains is whatever resolving the field types leaves behind.
void meet_local_types(Checker& ck, NameId name, TypeId type) {
  if (name.is_none() || type.is_none()) return;
  std::vector<Part> parts;
  handle_fields(ck, true, nm(ck, name), type, parts);
}

// Every flag write is logged with the old word, so a flow state can be
// saved cheaply and put back.
void set_flags(Checker& ck, int64_t index, int64_t flags) {
  // A flag of an existing local that is changed without passing through here is missing from the
  // log, and going back to an earlier flow state would not undo it.
  const size_t i = static_cast<size_t>(index);
  ck.body().undo.push_back({index, ck.body().local_flags[i]});
  ck.body().local_flags[i] = flags;
}

// Only OWNED reaches the field parts; the owner before them gets every bit.
void set_flag_last(Checker& ck, int64_t bits) {
  if (ck.body().local_flags.empty()) return;
  int64_t i = static_cast<int64_t>(ck.body().local_flags.size()) - 1;
  // Field parts directly follow their owner, so going back over the entries marked FIELD ends at
  // the owner. This holds only until the next local is added.
  while (i > 0 && (ck.body().local_flags[static_cast<size_t>(i)] & G_LF_FIELD) != 0) {
    set_flags(ck, i, ck.body().local_flags[static_cast<size_t>(i)] | (bits & G_LF_OWNED));
    i--;
  }
  set_flags(ck, i, ck.body().local_flags[static_cast<size_t>(i)] | bits);
}

// One past the last field part of local i, so its parts are i + 1 up to but not including the
// result. A local without parts gives i + 1.
int64_t fields_end(const Checker& ck, int64_t i) {
  int64_t j = i + 1;
  while (j < static_cast<int64_t>(ck.body().local_flags.size()) && (ck.body().local_flags[static_cast<size_t>(j)] & G_LF_FIELD) != 0) j++;
  return j;
}

// The first part of local i that has been moved out, or -1. Both bits are required, so a linear
// field, which is followed without PART, does not count even when it is marked moved.
int64_t part_moved(const Checker& ck, int64_t i) {
  for (int64_t j = i + 1; j < fields_end(ck, i); j++)
    if ((ck.body().local_flags[static_cast<size_t>(j)] & (G_LF_MOVED | G_LF_PART)) == (G_LF_MOVED | G_LF_PART)) return j;
  return -1;
}

// A task with no failures, either because no list is there or because it is empty. is_linear and
// holds_task divide the tasks by this answer, so a bare task type satisfies exactly one of them.
bool infallible_task(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  if (tk(ck.types, r) != G_TK_TASK) return false;
  const ListId fails = type_as<FutureTy>(ck.types, r).fails;
  return fails.is_none() || syn::nlen(ck.tree(), fails) == 0;
}

// A future or a task that can fail makes a type linear, and arrays, optionals and structs take
// this over from what they hold. An optional array of futures is linear; a struct of two integers
// is not.
bool is_linear(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_ARRAY:
    case G_TK_OPT: return is_linear(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_STRUCT: return struct_any(ck, r, [&](TypeId f) { return is_linear(ck, f); });
    case G_TK_FUTURE: return true;
    case G_TK_TASK: return !infallible_task(ck, r);
    default: return false;
  }
}

// The counterpart of is_linear for tasks that cannot fail, with the same walk through arrays,
// optionals and structs. Futures give false here, because is_linear already covers them.
bool holds_task(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_ARRAY:
    case G_TK_OPT: return holds_task(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_STRUCT: return struct_any(ck, r, [&](TypeId f) { return holds_task(ck, f); });
    case G_TK_TASK: return infallible_task(ck, r);
    default: return false;
  }
}

bool part_field(Checker& ck, TypeId v) {
  TypeId r = resolve(ck, v);
  // One optional layer is looked through, so an optional array is judged by kind as an array. The
  // last test of this function still takes the type as it was given.
  if (tk(ck.types, r) == G_TK_OPT) r = resolve(ck, type_as<OptTy>(ck.types, r).payload);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_STRUCT && is_region_struct(ck, r)) return false;
  // A type parameter may stand for an aggregate: its field moves on its
  // own as one of those would.
  if (k != G_TK_ARRAY && k != G_TK_STRUCT && k != G_TK_IFACE && k != G_TK_UNION && k != G_TK_TPARAM) return false;
  // Linear and task-holding fields are followed whole, without PART, and a field that carries
  // references does not move out on its own either.
  return !is_linear(ck, v) && !holds_task(ck, v) && !carries_ref(ck, v) && !holds_rref(ck, v);
}

// Asks about the type itself: a reference or a view, bare or in an optional. A struct is not
// searched for references inside it.
bool static_kind(Checker& ck, TypeId t) {
  if (is_ref(ck, t) || is_opt_ref(ck, t) || kind_of(ck, t) == G_TK_VIEW) return true;
  return is_opt(ck, t) && kind_of(ck, type_as<InnerTy>(ck.types, resolve(ck, t)).inner) == G_TK_VIEW;
}

// The mark is the number of locals and the last uid given out. Whatever is declared later has an
// index of at least locals and a uid above uid.
ScopeMark scope_open(const Checker& ck) {
  return ScopeMark{static_cast<int64_t>(ck.body().local_names.size()), ck.uid_counter};
}

// Where the path has ended, nothing is left to drop at this point, so the entry is set to 0.
// Otherwise the drops are recorded before scope_close, which removes the locals they are about.
void branch_scope_close(Checker& ck, NodeId node, const ScopeMark& m) {
  if (ck.body().path_ended)
    ck.node[NC_DROPS].set(syn::at(ck.tree(), node), 0);
  else
    record_drops(ck, NodeId(node), m.locals);
  scope_close(ck, m);
}

void scope_close(Checker& ck, const ScopeMark& m) {
  if (ck.body().in_task_block && !ck.body().in_child && !ck.body().tb_joined) tb_scope_end(ck, m);
  // uid + 1 is the first uid given out inside the scope. These checks must run before the loop
  // below, while the entries of the scope's locals still exist.
  scope_check(ck, m.uid + 1);
  filter_loans(ck, 1, m.uid + 1);
  // Locals go last to first, so each name gets back the entry it had before that local, and ends
  // with the one from before the scope.
  while (static_cast<int64_t>(ck.body().local_names.size()) > m.locals) {
    const int64_t name = ck.body().local_names.back();
    if (name >= 0 && name < static_cast<int64_t>(ck.local_index.size()))
      ck.local_index[static_cast<size_t>(name)] = ck.body().local_hidden.back();
    ck.body().local_hidden.pop_back();
    ck.body().local_names.pop_back();
    ck.body().local_types.pop_back();
    ck.body().local_flags.pop_back();
    ck.body().local_uids.pop_back();
    ck.body().local_depths.pop_back();
    ck.body().local_closures.pop_back();
    ck.body().local_decls.pop_back();
  }
}

// Resets just the names in use instead of the whole index, which has room for every name id met so
// far.
void unindex_locals(Checker& ck) {
  for (int64_t name : ck.body().local_names)
    if (name >= 0 && name < static_cast<int64_t>(ck.local_index.size()))
      ck.local_index[static_cast<size_t>(name)] = 0;
}

// Empties the body's state before a function is checked. uid_counter is not set back here, so the
// locals of the next function get new uids.
void reset_function(Checker& ck) {
  // This needs local_names and must come before the clears. Otherwise local_index would still lead
  // to locals of the function checked before.
  unindex_locals(ck);
  ck.body().local_names.clear();
  ck.body().local_hidden.clear();
  ck.body().local_types.clear();
  ck.body().local_flags.clear();
  ck.body().local_uids.clear();
  ck.body().local_depths.clear();
  ck.body().local_closures.clear();
  ck.body().local_decls.clear();
  reset_loans(ck);
  ck.body().carried.clear();
  ck.body().path_ended = false;
  ck.body().reserve_depth = 0;
  ck.body().undo.clear();
  clear_loops_and_regions(ck);
  ck.body().loops.clear();
  loop_heads_clear(ck);
  gd_made_clear(ck);
}

// ---- statements -----------------------------------------------------------------------------

// The statement kinds that may hold a lock until their end open a lock
// frame; a return, fail, break or continue leaves the frames around it.
void check_stmt(Checker& ck, NodeId s) {
  // cur_stmt is not put back at the end, unlike soft_stmt and lock_stmt. Code that needs its own
  // statement after a nested one sets it again, as check_var and if_end do.
  ck.body().cur_stmt = NodeId(s).raw();
  const int64_t soft_outer = ck.soft_stmt;
  ck.soft_stmt = NodeId(s).raw();
  const int64_t k = syn::kind(ck.tree(), s);
  const int64_t saved = ck.lock_stmt;
  ck.lock_stmt = k == G_S_VAR || k == G_S_RETURN || k == G_S_EXPR || k == G_S_FAIL ? NodeId(s).raw() : 0;
  // The escape is reported before this statement opens its own frame, so only the frames around it
  // are open at that point.
  if (k == G_S_RETURN || k == G_S_FAIL) lk_escape(ck, s, s);
  if (k == G_S_BREAK || k == G_S_CONTINUE) lk_escape(ck, s, NodeId::none());
  if (ck.lock_stmt != 0) lk_open(ck, s);
  check_stmt_k(ck, s, k);
  // Nested statements put lock_stmt back when they end, so this test gives the same answer as the
  // one before the dispatch, and each lk_open gets its lk_close.
  if (ck.lock_stmt != 0) lk_close(ck);
  ck.lock_stmt = saved;
  ck.soft_stmt = soft_outer;
}

void check_block(Checker& ck, NodeId b) {
  const SyntaxTree& t = ck.tree();
  const ScopeMark m = scope_open(ck);
  const ListId list = BlockNode{t, b}.stmts();
  // The loop does not stop when the path ends: statements after a return are still checked, and
  // path_ended is not reset between them.
  for (int64_t i = 0; i < syn::nlen(t, list); i++) check_stmt(ck, syn::node_at(t, list, i));
  if (!ck.body().path_ended)
    record_drops(ck, NodeId(b), m.locals);
  else
    ck.node[NC_DROPS].set(syn::at(t, b), 0);
  scope_close(ck, m);
}

// To be called only when the path has not ended. A void function may run off its end; any other
// result type may not.
void missing_return(Checker& ck, NodeId node, TypeId r) {
  if (kind_of(ck, r) != G_TK_VOID)
    err(ck, node, "E0399",
        "this function can reach the end of its body without returning a value: return one on every "
        "path (or end it with std::trap(...))");
}

// ---- function bodies ------------------------------------------------------------------------

bool never_fn(const Checker& ck, DeclId fn) { return syn::contains(ck.ps.noreturn_fns, DeclId(fn).raw()); }

// Only a direct call counts, by name or by path. A call through any other expression is taken to
// return.
bool never_call(const Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  if (e.is_none() || syn::kind(t, e) != G_E_CALL) return false;
  const NodeId c = CallNode{t, e}.callee();
  if (syn::kind(t, c) == G_E_IDENT) {
    const NameId name = Ident{t, c}.name();
    const int64_t s = sym(ck, name);
    // No symbol means the name can only be one of the built-ins listed here. A function of the
    // program called exit has a symbol and is judged by noreturn_fns below.
    if (s == 0) {
      const std::string& text = nm(ck, name);
      return text == "exit" || text == "trap" || text == "abort";
    }
    return s == G_SY_FN && never_fn(ck, sym_decl(ck, name));
  }
  if (syn::kind(t, c) == G_E_PATH) {
    const NameId name = PathExpr{t, c}.last();
    return sym(ck, name) == G_SY_FN && never_fn(ck, sym_decl(ck, name));
  }
  return false;
}

void check_function(Checker& ck, DeclId fn) {
  const SyntaxTree& t = ck.tree();
  ck.body().cur_fn = DeclId(fn).raw();
  ck.body().cur_stmt = DeclId(fn).raw();
  // cur_fn and cur_stmt are set above and survive the reset, which clears the locals, loans, loops
  // and flow state left by the function before.
  reset_function(ck);
  const auto decl = FnDecl{t, fn};
  ck.body().fn_async = decl.is_async() == 1;
  const bool pure = decl.is_pure() == 1;
  if (syn::contains(ck.ps.task_fns, DeclId(fn).raw())) task_fn_signature(ck, fn);
  if (ck.body().fn_async) {
    if (pure) err(ck, fn, "E0904", "an async function cannot be pure");
    if (is_ref(ck, ty_of(ck, decl.result_type())))
      err(ck, fn, "E0606", "an async function cannot return a reference");
  }
  const ListId fails = decl.fails();
  if (syn::nlen(t, fails) != 0) {
    if (pure) {
      // In fix mode the conflict gives an edit at the start of the function instead of an error.
      if (ck.diag.fix_mode)
        fix_line(ck.diag, "unpure", syn::file(t, fn), syn::span_start(t, fn), 0, "");
      else
        err(ck, fn, "E0904", "a pure function cannot fail");
    }
    for (int64_t i = 0; i < syn::nlen(t, fails); i++) {
      const FailItem x = FailItem::from_word(syn::nat(t, fails, i));
      if (failure_decl(ck, x).is_none())
        err_name(ck, fn, "E0505", "not a failure type", !x.is_type() ? x.name() : NamedType{t, x.type_node()}.name());
    }
  }
  const ListId params = decl.params();
  const int64_t np = syn::nlen(t, params);
  for (int64_t i = 0; i < np; i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM || ParamDecl{t, p}.variadic() != 1) continue;
    if (i != np - 1) err(ck, p, "E0360", "a variadic parameter (...name: T[]) must be the last one");
    if (kind_of(ck, ty_of(ck, ParamDecl{t, p}.type())) != G_TK_ARRAY)
      err(ck, p, "E0360", "a variadic parameter is an array: ...name: T[]");
  }
  for (int64_t i = 0; i < np; i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM) continue;
    const auto param = ParamDecl{t, p};
    const TypeId ty = resolve(ck, ty_of(ck, param.type()));
    no_region_value(ck, ty, p);
    if (kind_of(ck, ty) == G_TK_ATOMIC)
      err_name(ck, p, "E0638", "an Atomic is not copied or moved: take a reference (&Atomic(T)):", param.name());
    ck.declaring_node = p.raw();
    add_local(ck, param.name(), ty);
    const bool ref = is_ref(ck, ty) || is_opt_ref(ck, ty);
    // A value parameter is owned; a reference one is not. Without mut it is marked LET, and a mut
    // reference is exclusive. So a plain value gets OWNED, PARAM and LET, a mut value only OWNED
    // and PARAM, and a mut reference PARAM and EXCL.
    int64_t flags = (ref ? 0 : G_LF_OWNED) | G_LF_PARAM;
    if (param.is_mut() != 1)
      flags |= G_LF_LET;
    else if (ref)
      flags |= G_LF_EXCL;
    set_flag_last(ck, flags);
  }
  const TypeId r = ty_of(ck, decl.result_type());
  no_region_value(ck, r, fn);
  if (kind_of(ck, r) == G_TK_ATOMIC)
    err(ck, fn, "E0638", "a function cannot return an Atomic (it is not copied or moved)");
  for (int64_t i = 0; pure && i < np; i++) {
    const NodeId p = syn::node_at(t, params, i);
    const auto param = ParamDecl{t, p};
    if (syn::kind(t, p) == G_D_PARAM && param.is_mut() == 1 && is_ref(ck, ty_of(ck, param.type())))
      err_name(ck, p, "E0904", "a pure function cannot take a mut reference parameter:", param.name());
  }
  result_anchor_checks(ck, fn, r);
  if (never_fn(ck, fn) && ck.body().fn_async)
    err(ck, fn, "E0388", "an async function returns its future: write -> void (or -> T)");
  // Specs and bounds are checked after the parameters have been added as locals, so that their
  // conditions can name them.
  spec_fn_checks(ck, fn);
  for (const ParamBound& b : ck.param_bounds)
    if (b.fn == fn) check_cond(ck, !b.check.is_none() ? b.check : b.cond);
  // The body closes its own scopes, but none is closed for the parameters. They are needed for the
  // drops below and stay in the lists until the next reset_function.
  check_stmt(ck, decl.body());
  // The parameters die at the end of the body: their drop points (and an
  // unjoined task handle among them) are recorded at the function.
  if (ck.body().path_ended)
    ck.node[NC_DROPS].set(syn::at(t, fn), 0);
  else
    record_drops(ck, fn, 0);
  if (!ck.body().path_ended && never_fn(ck, fn))
    err(ck, fn, "E0388",
        "this function has no ->, so it never returns, but it can reach the end of its body: write -> "
        "void, or end every path (trap, exit, a loop that does not end)");
  if (!ck.body().path_ended) missing_return(ck, fn, r);
}

}  // namespace kvc
