// Shared helpers of the object-writer tests (a64obj_test.cpp and
// x64obj_test.cpp), which hold kvc's objects against the system
// assembler's: a command's output, a scratch path, and what objcopy and
// readelf show of an object's section bytes and relocations.
#pragma once
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kvc {
namespace object_check {

// What a shell command writes on its standard output.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A scratch file of this process under $TMPDIR (or /tmp): kvc-<tag>-<pid>-<name>.
inline std::string scratch(const std::string& tag, const char* name) {
  const char* t = std::getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/kvc-" + tag + "-" + std::to_string(::getpid()) + "-" + name;
}

// The bytes of the sections kvc writes (.text, .data, .bss, .kivo_map) as
// objcopy (the command given) copies them out of object o: a line each,
// the name, the size and the bytes in hex.
inline std::string section_bytes(const std::string& objcopy, const std::string& o) {
  std::string all;
  for (const char* sec : {".text", ".data", ".bss", ".kivo_map"}) {
    const std::string bin = o + sec + ".bin";
    run(objcopy + " -O binary --only-section=" + std::string(sec) + " " + o + " " + bin + " 2>/dev/null");
    std::ifstream f(bin, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    all += std::string(sec) + " " + std::to_string(ss.str().size()) + ":";
    for (unsigned char c : ss.str()) {
      char h[4];
      std::snprintf(h, sizeof h, "%02x", c);
      all += h;
    }
    all += "\n";
    std::remove(bin.c_str());
  }
  return all;
}

// The relocations of object o as readelf (the command given) lists them:
// each section's heading without its file offset, then a line each with
// the offset, the type and the symbol + addend.
inline std::string relocations(const std::string& readelf, const std::string& o) {
  std::string all;
  std::istringstream rel(run(readelf + " -r -W " + o));
  for (std::string line; std::getline(rel, line);) {
    if (line.rfind("Relocation section", 0) == 0) all += line.substr(0, line.find(" at offset")) + "\n";
    else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0]))) {
      std::istringstream w(line);
      std::string off, info, type, value;
      w >> off >> info >> type >> value;
      std::string rest;
      std::getline(w, rest);
      all += off + " " + type + rest + "\n";
    }
  }
  return all;
}

}  // namespace object_check
}  // namespace kvc
