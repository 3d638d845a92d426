// Validator mutants: `--sfi-mutant NAME` puts one known fault into the
// program's final assembly text, each made so that one rule of the
// isolation validator refuses it. The inserted lines are written in the
// syntax of the macro files (AT&T on x86-64); the monitor's section line
// is the object format's.
#include "link/sfi.h"

namespace kvc {

std::string sfi_once(const std::string& text, const std::string& find, const std::string& replacement) {
  const size_t p = text.find(find);
  if (p == std::string::npos) return text;
  return text.substr(0, p) + replacement + text.substr(p + find.size());
}

std::string sfi_mutate(const std::string& text, const std::string& target, const std::string& mutant) {
  const bool x64 = isa_of(target) == "x64";
  const bool macos = target.rfind("macos-", 0) == 0;
  const std::string main = "\nK_main:\n";
  const std::string call = x64 ? "\tcall " : "\tbl ";
  const std::string init = x64 ? "\t_CALL __kivo_mon_init\n" : "\tbl __kivo_mon_init\n";
  const std::string ret = "\tret\n";
  const std::string section =
      macos ? "\t.section __TEXT,__kivo_mon,regular,pure_instructions\n" : "\t.section .text.kivo_mon,\"ax\"\n";
  const std::string& m = mutant;
  if (m == "data") return sfi_once(text, main, "\n\t.data\n\t.quad __kivo_mon_open_read\n\t.text\nK_main:\n");
  if (m == "monfn-out") return sfi_once(text, section, "\t.text\n");
  if (m == "progfn-in") return sfi_once(text, main, "\n" + section + "K_main:\n");
  if (m == "import") return sfi_once(text, main, main + call + "_getpid\n");
  if (m == "internal") return sfi_once(text, main, main + call + "__kivo_os_open_read\n");
  if (m == "skip-init") return sfi_once(text, init, "\tnop\n");
  if (m == "stub") {
    // The prelude's stub line is indented by spaces; a hand-written one may use a tab.
    const std::string t = sfi_once(text, "sys_write:\n    _JMP __kivo_mon_write\n", "sys_write:\n    _JMP __kivo_os_write\n");
    return t != text ? t : sfi_once(text, "sys_write:\n\t_JMP __kivo_mon_write\n", "sys_write:\n\t_JMP __kivo_os_write\n");
  }
  if (m == "unchecked") return sfi_once(text, "\n__kivo_mon_read:\n", "\n__kivo_mon_read:\n" + call + "__kivo_os_write\n");
  if (m == "unlisted")
    return sfi_once(sfi_once(text, section, section + "\t.p2align 2\nsys_unlisted:\n" + ret), main,
                    main + call + "sys_unlisted\n");
  if (x64) {
    if (m == "svc") return sfi_once(text, main, main + "\tsyscall\n");
    if (m == "address") return sfi_once(text, main, main + "\tleaq __kivo_mon_init(%rip), %rdi\n");
    if (m == "state") return sfi_once(text, main, main + "\tleaq G_MON_READY(%rip), %rdi\n");
    if (m == "branch-around")
      return sfi_once(text, init, "\ttestq %rdi, %rdi\n\tjz Lsfi_around\n" + init + "Lsfi_around:\n");
    if (m == "x64-bytes") return sfi_once(text, main, main + "\t.byte 0x0f, 0x05\n");
    if (m == "x64-unknown") return sfi_once(text, main, main + "\t.byte 0x06\n");
    if (m == "x64-hidden") return sfi_once(text, main, main + "\tjmp Lsfi_mid + 2\nLsfi_mid:\n\tmovabsq $0x050f, %rax\n");
    return "";
  }
  if (m == "svc") return sfi_once(text, main, main + "\tsvc #0x80\n");
  if (m == "address")
    return sfi_once(text, main, main + (macos ? "\tadrp x0, __kivo_mon_init@PAGE\n" : "\tadrp x0, __kivo_mon_init\n"));
  if (m == "state")
    return sfi_once(text, main, main + (macos ? "\tadrp x0, G_MON_READY@PAGE\n" : "\tadrp x0, G_MON_READY\n"));
  if (m == "branch-around")
    return sfi_once(text, "\tbl __kivo_mon_init\n", "\tcbz x0, Lsfi_around\n\tbl __kivo_mon_init\nLsfi_around:\n");
  return "";
}

}  // namespace kvc
