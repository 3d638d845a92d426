/*
 * Builds diagnostics, prints them, and keeps the file table that their file ids index. Errors
 * leave as thrown Diagnostic values, while warnings and fix lines pass through report, which
 * writes to standard error or, once a report file is named, collects text in fix_buf until
 * fix_flush writes it out. Line excerpts and columns come from reading the source again through
 * placed_text, which uses the same overlay lookup as read_source. A report file goes through
 * open_report_file, then claim_report_file once the sources are read, then fix_flush, and each
 * step checks it against the files read so far. The state is the caller's DiagState, apart from
 * one cached source text.
 */
#include "syntax/diag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>

#include <iostream>

#include "support/files.h"
#include "support/text.h"

namespace kvc {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. For é (0xC3 0xA9), 0xA9 masks to 0x80 and
// matches, while the lead byte 0xC3 masks to 0xC0 and does not, so counting the bytes that fail
// this test counts characters.
bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// write may take fewer bytes than asked, so the loop moves on by what was taken. An interrupted
// call is retried; on another error the rest is dropped and the caller is not told.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

// A backslash already in the name is copied as it is, so the result is for display and cannot be
// decoded back with certainty.
std::string escaped_name(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Emptying the file table makes ids start at 0 again, so ids from an earlier run must not be used
// after this. The report file is forgotten too, so set_report_file has to come after the reset.
// The message format, std_dir, entry, soft codes and runtime ids keep their values.
void diag_reset(DiagState& d) {
  d.files.clear();
  d.shown_cwd.clear();
  d.shown_pkg.clear();
  d.warned.clear();
  d.fix_mode = false;
  d.fix_file.clear();
  d.fix_buf.clear();
  d.lib_mode = false;
  d.on_failure = 0;
  d.overlay_real.clear();
  d.overlay_tmp.clear();
  d.report_reads = false;
  d.sources_asked.clear();
  d.read_also.clear();
}

void not_built(const std::string& what) { fatal(-1, 0, "E0099", what + " is not built yet"); }

void fatal(int64_t file, int64_t line, const std::string& code, const std::string& message) {
  throw Diagnostic{file, line, message, code, -1, -1, ""};
}

// start and end are byte offsets from the beginning of the file, not columns in the line.
void fatal_at(int64_t file, int64_t line, int64_t start, int64_t end, const std::string& code,
              const std::string& message) {
  throw Diagnostic{file, line, message, code, start, end, ""};
}

void fatal_help(int64_t file, int64_t line, int64_t start, int64_t end, const std::string& code,
                const std::string& message, const std::string& help) {
  throw Diagnostic{file, line, message, code, start, end, help};
}

// The path is shortened by shown_path first and escaped last, so a line feed in a name cannot
// split the message.
void fatal_name(const DiagState& d, int64_t file, int64_t line, const std::string& code,
                const std::string& message, const std::string& path) {
  fatal(file, line, code, message + " '" + escaped_name(shown_path(d, path)) + "'");
}

// ---- printing ----------------------------------------------------------

std::string pad_of(const Diagnostic& g) { return std::string(std::to_string(g.line).size(), ' '); }

namespace {

// The file that holds a path's text: its overlay's, or its own.
const std::string& source_file(const DiagState& d, const std::string& path) {
  // The two overlay lists run in parallel: entry i of one belongs to entry i of the other. The
  // result refers into d or to the argument itself, so the argument must outlive it.
  for (size_t i = 0; i < d.overlay_real.size(); ++i)
    if (d.overlay_real[i] == path) return d.overlay_tmp[i];
  return path;
}

// Works on a const state because sources_asked is mutable. Repeats are kept here and dropped in
// read_lines.
void note_source_asked(const DiagState& d, const std::string& path) {
  if (d.report_reads) d.sources_asked.push_back(path);
}

// The "read" lines of --report-reads: each path once, in the order first
// asked for.
std::string read_lines(const DiagState& d) {
  std::string out;
  // The views point into sources_asked, which does not change during the loop. insert reports true
  // only for a path's first appearance, so a, b, a gives two lines.
  std::unordered_set<std::string_view> seen;
  for (const std::string& p : d.sources_asked)
    if (!unsafe_file_name(p) && seen.insert(p).second) out += "read\t" + p + "\n";
  return out;
}

// The text of the file the last diagnostic was placed in, with the start
// of each of its lines: a run that reports many diagnostics in one file
// reads and scans it once. A file whose size or time of change is not the
// one read is read again.
struct PlacedText {
  // The path that was read, which is the overlay's when there is one.
  std::string path;
  int64_t size = -1, mtime = -1;
  std::string text;
  std::vector<int64_t> starts;  // of line 1, 2, ...
};

// The result refers to a static that the next call may overwrite, so finish with one diagnostic's
// text before asking for another's, and do not call this from two threads at once.
const PlacedText& placed_text(const DiagState& d, const Diagnostic& g) {
  static PlacedText last;
  static const PlacedText none;
  // This is the name as shown to the user; when it is relative, the stat and the read below
  // resolve it from the process's working directory.
  const std::string name = file_name(d, g.file);
  if (name.empty()) return none;
  const std::string& path = source_file(d, name);
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0;
  const int64_t size = known ? static_cast<int64_t>(st.st_size) : -1;
  // Seconds and nanoseconds are joined into one number (2 s and 5 ns give 2000000005), so two
  // changes within one second can still be told apart.
  const int64_t mtime = known ? static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
  if (!known || last.path != path || last.size != size || last.mtime != mtime) {
    last.path = path;
    last.size = size;
    last.mtime = mtime;
    last.text = read_file_or_empty(path);
    last.starts.assign(1, 0);
    for (size_t i = 0; i < last.text.size(); ++i)
      if (last.text[i] == '\n') last.starts.push_back(static_cast<int64_t>(i + 1));
    // A file that could not be stat-ed is not kept for the next one.
    if (!known) last.path.clear();
  }
  return last;
}

// Where the diagnostic's line starts in the placed text, or -1.
int64_t placed_line_start(const PlacedText& p, const Diagnostic& g) {
  // An unreadable file has empty text, so it ends here too, and the callers then print no excerpt
  // and no column.
  if (g.line < 1 || p.text.empty() || g.line > static_cast<int64_t>(p.starts.size())) return -1;
  return p.starts[static_cast<size_t>(g.line - 1)];
}

}  // namespace

int64_t diag_line_start(const std::string& source, const Diagnostic& g) {
  if (g.line < 1 || source.empty()) return -1;
  if (g.line == 1) return 0;
  int64_t seen = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\n') {
      ++seen;
      if (seen == g.line - 1) return static_cast<int64_t>(i + 1);
    }
  }
  return -1;
}

namespace {

// Counts characters from the line start l up to the span, from 1; 0 means no column. With é at the
// line start, the next character has start l + 2 and column 2.
int64_t column_at(const std::string& src, int64_t l, const Diagnostic& g) {
  if (g.start < 0) return 0;
  // A start equal to the text's size is allowed, so that an error at the end of input still gets a
  // column.
  if (l < 0 || g.start < l || g.start > static_cast<int64_t>(src.size())) return 0;
  int64_t col = 1;
  for (int64_t i = l; i < g.start; ++i) {
    unsigned char c = static_cast<unsigned char>(src[static_cast<size_t>(i)]);
    // A newline before the span means that it begins on a later line than g.line, and no column is
    // better than one counted across lines.
    if (c == '\n') return 0;
    if (!is_cont(c)) ++col;
  }
  return col;
}

int64_t column_in(const PlacedText& p, const Diagnostic& g) {
  if (g.start < 0) return 0;
  return column_at(p.text, placed_line_start(p, g), g);
}

std::string short_form(const DiagState& d, const Diagnostic& g, const std::string& kind,
                       const PlacedText& src) {
  std::string name = file_name(d, g.file);
  std::string head = g.code.empty() ? kind : kind + "[" + g.code + "]";
  if (name.empty() && g.line <= 0) return head + ": " + g.message;
  std::string out;
  if (!name.empty()) out += name + ":";
  out += std::to_string(g.line) + ":";
  int64_t col = column_in(src, g);
  if (col > 0) out += std::to_string(col) + ":";
  out += " " + head + ": " + g.message;
  return out;
}

}  // namespace

int64_t diag_column(const DiagState& d, const Diagnostic& g) {
  // Without a span the answer is 0 whatever the text, so the file is not read.
  if (g.start < 0) return 0;
  return column_in(placed_text(d, g), g);
}

std::string text_as(const DiagState& d, const Diagnostic& g, const std::string& kind) {
  // Stands in for the source when there is no span: the column would be 0 anyway, and the read is
  // saved.
  static const PlacedText none;
  return short_form(d, g, kind, g.start < 0 ? none : placed_text(d, g));
}

std::string error_text(const DiagState& d, const Diagnostic& g) { return text_as(d, g, "error"); }

// Only the help argument is printed. g.help is not looked at here, so a caller that wants it shown
// must pass it.
std::string full_as(const DiagState& d, const Diagnostic& g, const std::string& help,
                    const std::string& kind) {
  const PlacedText& placed = placed_text(d, g);
  const std::string& src = placed.text;
  std::string out = short_form(d, g, kind, placed);
  int64_t l = placed_line_start(placed, g);
  if (l >= 0) {
    size_t e = src.find('\n', static_cast<size_t>(l));
    int64_t end_of_line = e == std::string::npos ? static_cast<int64_t>(src.size())
                                                 : static_cast<int64_t>(e);
    std::string n = std::to_string(g.line);
    // As wide as the line number, so that the bars of the three excerpt lines stand in one column.
    std::string p(n.size(), ' ');
    // The line as shown: a carriage return that ends it is dropped, and
    // every other control byte is escaped (four columns wide), so a file's
    // text never acts on the terminal.
    int64_t shown_end = end_of_line;
    if (shown_end > l && src[static_cast<size_t>(shown_end - 1)] == '\r') --shown_end;
    out += "\n" + p + " |";
    out += "\n" + n + " | " +
           escape_controls(std::string_view(src).substr(static_cast<size_t>(l),
                                                        static_cast<size_t>(shown_end - l)));
    // Screen columns taken by the byte at i, which must lie inside the text. The carriage return
    // dropped above counts as one column, since it is not printed as an escape.
    auto columns = [&](int64_t i) -> int64_t {
      unsigned char c = static_cast<unsigned char>(src[static_cast<size_t>(i)]);
      if (is_cont(c)) return 0;
      return is_control_byte(c) && i < shown_end ? 4 : 1;
    };
    // A span may begin exactly at the line's end; its caret then stands just past the last
    // character.
    if (g.start >= l && g.start <= end_of_line) {
      std::string pad;
      for (int64_t i = l; i < g.start; ++i) {
        // A tab's width depends on the terminal's tab stops, so it is repeated instead of being
        // counted as spaces.
        if (src[static_cast<size_t>(i)] == '\t') pad += '\t';
        else pad.append(static_cast<size_t>(columns(i)), ' ');
      }
      int64_t stop = g.end;
      // A span with no usable end, or one that runs past this line, is marked at its first byte
      // only: start 4 and end -1 give stop 5. At the line's end that is cut back again, which
      // leaves no bytes to count.
      if (stop > end_of_line || stop <= g.start) stop = g.start + 1;
      if (stop > end_of_line) stop = end_of_line;
      int64_t carets = 0;
      for (int64_t i = g.start; i < stop; ++i) carets += columns(i);
      // Reached with 0 when the span begins at the line's end or covers only continuation bytes;
      // one caret still marks the place.
      if (carets < 1) carets = 1;
      out += "\n" + p + " | " + pad + std::string(static_cast<size_t>(carets), '^');
    }
  }
  // The padding puts the = of these closing lines under the bar of the excerpt.
  if (!help.empty()) out += "\n" + pad_of(g) + " = help: " + help;
  for (const std::string& note : g.notes) out += "\n" + pad_of(g) + " = note: " + note;
  if (!g.code.empty()) out += "\n" + pad_of(g) + " = see: kvc explain " + g.code;
  return out;
}

std::string error_full(const DiagState& d, const Diagnostic& g, const std::string& help) {
  return full_as(d, g, help, "error");
}

std::string error_report(const DiagState& d, const Diagnostic& g, const std::string& help) {
  // The short form carries neither help nor notes.
  if (d.message_format == "short") return error_text(d, g);
  return error_full(d, g, help);
}

void warn_at(DiagState& d, int64_t file, int64_t line, int64_t start, int64_t end,
             const std::string& code, const std::string& message) {
  // Line and message are not part of the key, so warnings with the same code and no span (start
  // -1) in one file count as one.
  std::string key = std::to_string(file) + ":" + std::to_string(start) + ":" + code;
  for (const auto& k : d.warned)
    if (k == key) return;
  d.warned.push_back(key);
  Diagnostic g{file, line, message, code, start, end, ""};
  std::string text = d.message_format == "short" ? text_as(d, g, "warning")
                                                 : full_as(d, g, "", "warning");
  // Unlike say_error, this goes through report, so a warning lands in the report file when one is
  // named.
  report(d, text);
}

// Writes to standard error even when a report file is set, because fix_flush uses it to say that
// this very file could not be written.
void say_error(const DiagState& d, const std::string& where, const std::string& code,
               const std::string& message) {
  std::string text = "error[" + code + "]: " + message;
  if (!where.empty()) text = where + ": " + text;
  if (d.message_format != "short") text += "\n  = see: kvc explain " + code;
  eprintln(text);
}

void eprintln(const std::string& text) {
  // The writes below go straight to descriptor 2, past the stream buffers. Without the flushes,
  // output printed earlier could appear after this text.
  std::cout.flush();
  std::cerr.flush();
  if (text.size() <= 4000) {
    std::string line = text + "\n";
    write_all(2, line.data(), line.size());
  } else {
    // A long text is not copied just to add the newline, so another process's output can land
    // between the two writes.
    write_all(2, text.data(), text.size());
    write_all(2, "\n", 1);
  }
}

bool softened(const DiagState& d, const std::string& code) {
  for (const auto& c : d.soft_codes)
    if (c == code) return true;
  return false;
}

std::string soft_text(const std::string& code, int64_t line, const std::string& message) {
  return "warning[" + code + "] (--soften): line " + std::to_string(line) + ": " + message;
}

void soft_warning(const std::string& code, int64_t line, const std::string& message) {
  eprintln(soft_text(code, line, message));
}

// ---- report and fix lines ------------------------------------------------

void report(DiagState& d, const std::string& text) {
  // An empty fix_file is the switch between the two channels. Buffered text reaches the disk only
  // through fix_flush, and diag_reset discards it, so the flush has to come first.
  if (d.fix_file.empty()) {
    eprintln(text);
    return;
  }
  d.fix_buf += text;
  d.fix_buf += '\n';
}

// file_name escapes tabs in the path, which keeps the fields in place. The text is copied as given
// and stands last, so a tab inside it does not move another field.
std::string fix_line_text(const DiagState& d, const std::string& kind, int64_t file,
                          int64_t first, int64_t second, const std::string& text) {
  return "FIX\t" + kind + "\t" + file_name(d, file) + "\t" + std::to_string(first) + "\t" +
         std::to_string(second) + "\t" + text;
}

void fix_line(DiagState& d, const std::string& kind, int64_t file, int64_t first, int64_t second,
              const std::string& text) {
  report(d, fix_line_text(d, kind, file, first, second, text));
}

void set_report_file(DiagState& d, const std::string& path) {
  d.fix_file = path;
  // diag_reset clears the path but not this form, which stays short for later runs on the same
  // state.
  d.message_format = "short";
}

namespace {

// Whether the two names are one file (the same device and inode, so links
// and other spellings of a path count as the same file).
bool same_file(const struct stat& a, const std::string& path) {
  struct stat b;
  // A path that cannot be stat-ed counts as a different file.
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the report file is the program or a file the compilation read:
// writing the report there would destroy a source.
bool report_is_source(const DiagState& d, const std::string& program) {
  struct stat st;
  // A report file that does not exist yet cannot be one of the sources.
  if (d.fix_file.empty() || ::stat(d.fix_file.c_str(), &st) != 0) return false;
  // The program is checked separately because open_report_file can run before it is in the file
  // table; later callers pass an empty name.
  return (!program.empty() && same_file(st, program)) || read_by_compilation(d, d.fix_file);
}

}  // namespace

bool read_by_compilation(const DiagState& d, const std::string& path) {
  // Spelling is compared as well as identity, so "a/../b" matches "b" even when neither can be
  // stat-ed.
  const std::string spelled = normalize_path(path);
  struct stat st;
  const bool there = ::stat(path.c_str(), &st) == 0;
  for (const std::vector<std::string>* list : {&d.files, &d.overlay_tmp, &d.read_also})
    for (const std::string& f : *list)
      if (normalize_path(f) == spelled || (there && same_file(st, f))) return true;
  return false;
}

namespace {

[[noreturn]] void refuse_report_file(DiagState& d, const std::string& message) {
  // Copied first, since the message needs the path after fix_file is cleared.
  std::string path = d.fix_file;
  d.fix_file.clear();  // the error goes to standard error
  fatal_name(d, -1, 0, "E0006", message, path);
}

}  // namespace

void open_report_file(DiagState& d, const std::string& program) {
  if (d.fix_file.empty()) return;
  if (report_is_source(d, program))
    refuse_report_file(d, "cannot write report file (it is a source file of this compilation)");
  // Created when missing, but not truncated yet: it may still turn out to
  // be a file the compilation reads. Never waits for a reader of a FIFO.
  int fd = ::open(d.fix_file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) refuse_report_file(d, "cannot write report file");
  ::close(fd);
}

void claim_report_file(DiagState& d) {
  if (d.fix_file.empty()) return;
  // Checked again because imports read since open_report_file are now in the lists. It must come
  // before the write below, which would empty a source.
  if (report_is_source(d, ""))
    refuse_report_file(d, "cannot write report file (it is a source file of this compilation)");
  if (!write_file(d.fix_file, "")) refuse_report_file(d, "cannot write report file");
}

// With no report file there is nothing to write, and that counts as success.
bool fix_flush(const DiagState& d) {
  if (d.fix_file.empty()) return true;
  // Files may have been read, or links changed, since the claim, so the check is repeated just
  // before the write. Failure is returned here, not thrown.
  if (report_is_source(d, "")) {
    say_error(d, "", "E0006",
              "cannot write report file (it is a source file of this compilation) '" +
                  shown_path(d, d.fix_file) + "'");
    return false;
  }
  if (write_file(d.fix_file, d.report_reads ? d.fix_buf + read_lines(d) : d.fix_buf)) return true;
  say_error(d, "", "E0006", "cannot write report file '" + shown_path(d, d.fix_file) + "'");
  return false;
}

// ---- files and paths -----------------------------------------------------

bool runtime_file(const DiagState& d, int64_t id) {
  // runtime_files is the first id of an open-ended block: with 5, ids 5, 6 and up count.
  // runtime_entry names a single further id, and a negative value turns either test off.
  return (d.runtime_files >= 0 && id >= d.runtime_files) ||
         (d.runtime_entry >= 0 && id == d.runtime_entry);
}

std::string file_name(const DiagState& d, int64_t id) {
  // An empty name is what short_form and placed_text take to mean no file.
  if (id < 0 || id >= static_cast<int64_t>(d.files.size())) return "";
  const std::string& p = d.files[static_cast<size_t>(id)];
  // add_file refuses such names; a path put in the table another way is
  // still never shown raw in the one-line forms.
  if (unsafe_file_name(p)) return escaped_name(p);
  // Runtime files other than the entry keep their stored path and are not made relative.
  if (runtime_file(d, id) && id != d.runtime_entry) return p;
  return shown_path(d, p);
}

bool unsafe_file_name(const std::string& path) {
  return path.find_first_of("\t\n\r") != std::string::npos;
}

void check_file_name(const std::string& path) {
  if (unsafe_file_name(path))
    fatal(-1, 0, "E0002",
          "a file name with a tab, line feed or carriage return cannot be used: '" +
              escaped_name(path) + "'");
}

int64_t add_file(DiagState& d, const std::string& path) {
  // Checking before the push means that a refused name takes no id.
  check_file_name(path);
  d.files.push_back(path);
  return static_cast<int64_t>(d.files.size()) - 1;
}

std::string shown_path(const DiagState& d, const std::string& path) {
  // Only a path under shown_pkg is made relative. The prefix is compared as plain text, and the
  // "../" count below relies on shown_cwd ending in a slash.
  if (d.shown_cwd.empty() || path.size() <= d.shown_pkg.size() ||
      path.compare(0, d.shown_pkg.size(), d.shown_pkg) != 0)
    return path;
  if (!d.std_dir.empty() && d.std_dir.size() < path.size() &&
      path.compare(0, d.std_dir.size(), d.std_dir) == 0)
    return path;
  const std::string& cwd = d.shown_cwd;
  size_t c = 0;
  // c moves only past a slash, so "/p/ab/x" and "/p/ac/" share "/p/" and not "/p/a".
  for (size_t i = 0; i < path.size() && i < cwd.size() && path[i] == cwd[i]; ++i)
    if (path[i] == '/') c = i + 1;
  std::string out;
  // One step up for each directory left in cwd: from "/p/a/b/", the path "/p/a/c" becomes "../c".
  for (size_t i = c; i < cwd.size(); ++i)
    if (cwd[i] == '/') out += "../";
  return out + path.substr(c);
}

std::string shown_file(const DiagState& d, int64_t id) {
  std::string name = file_name(d, id);
  if (id >= 0 && id < static_cast<int64_t>(d.files.size()) && !d.std_dir.empty()) {
    const std::string& p = d.files[static_cast<size_t>(id)];
    // With std_dir "/k/std/", the path "/k/std/fs" is shown as "std/fs"; std_dir has to end in a
    // slash for that.
    if (p.size() > d.std_dir.size() && p.compare(0, d.std_dir.size(), d.std_dir) == 0)
      return "std/" + p.substr(d.std_dir.size());
  }
  return name;
}

namespace {

[[noreturn]] void input_too_large(const DiagState& d, const std::string& path) {
  fatal_name(d, -1, 0, "E0002", "input file larger than the limit of 1 GiB (" +
                                    std::to_string(kMaxInputBytes) + " bytes)", path);
}

}  // namespace

std::string read_source(const DiagState& d, const std::string& path) {
  // Noted before reading, so a file that turns out missing or too large is still listed.
  note_source_asked(d, path);
  std::string text;
  // The error names the path asked for, not the overlay's file. Other read failures raise no error
  // here.
  if (read_input(source_file(d, path), text) == ReadResult::too_large) input_too_large(d, path);
  return text;
}

SourceText read_source_text(const DiagState& d, const std::string& path) {
  note_source_asked(d, path);
  SourceText text;
  // The first argument is a string, so this picks the overload that fills text and returns a
  // ReadResult, not this function again.
  if (read_source_text(source_file(d, path), text) == ReadResult::too_large)
    input_too_large(d, path);
  return text;
}

namespace {

// Whether normalizing the path leaves it as it is: "/", or parts joined
// by single "/" (one in front of an absolute path), none of them empty,
// "." or "..". Most paths a run meets are so (every overlay an editor
// hands over is checked against every file read), and keep their bytes.
bool normal_already(const std::string& path) {
  // "/", a one-letter name and the empty path stay as they are, but "." becomes empty and a lone
  // backslash becomes "/".
  if (path.size() <= 1) return path != "." && path != "\\";
  for (size_t i = path[0] == '/' ? 1 : 0;;) {
    size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    const size_t len = j - i;
    // An empty part also covers a trailing slash: in "a/" the last part starts at the end and has
    // length 0.
    if (len == 0 || (len == 1 && path[i] == '.') || (len == 2 && path[i] == '.' && path[i + 1] == '.')) return false;
    if (j == path.size()) return true;
    if (path[j] == '\\') return false;
    i = j + 1;
  }
}

}  // namespace

// Works on the text alone and follows no links. "/a/./b//../c" gives "/a/c", and "a/.." gives an
// empty path. normal_already must agree with these rules, or paths it lets through would be
// spelled differently.
std::string normalize_path(const std::string& path) {
  if (normal_already(path)) return path;
  bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::vector<std::string> parts;
  size_t i = 0;
  // i may equal the size, which handles an empty last part; the step past it then ends the loop.
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skipped
    } else if (part == "..") {
      // ".." removes the part before it unless that is itself a kept "..". With nothing to remove,
      // a relative path keeps it ("../x") and an absolute one drops it, as the root has no parent.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out;
}

}  // namespace kvc
