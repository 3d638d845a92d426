// The full-screen documentation browser of kvc docs: its lists, state and
// navigation, keys, mouse and prompts, the drawing of a frame and the
// main loop, and the plain output without a terminal.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/browser/keys.h"
#include "tools/browser/screen.h"
#include "tools/browser/text.h"
#include "tools/docs/docs.h"

namespace kvc::browse {

// Views.
constexpr int64_t G_M_INDEX = 0, G_M_ERRORS = 1, G_M_RESULTS = 2, G_M_PAGE = 3, G_M_TOC = 4, G_M_STD = 5,
                  G_M_GUIDES = 6;
// Prompts.
constexpr int64_t G_P_NONE = 0, G_P_FIND = 1, G_P_SEARCH = 2;

extern const std::string_view G_HELP;

struct BrowserList {
  std::string title;
  std::vector<std::string> labels;
  std::vector<std::string> notes;
  std::vector<int64_t> targets;  // a page index, or -2 errors, -3 std, -4 guides
  std::vector<int64_t> lines;
  int64_t sel = 0;
  int64_t top = 0;
};

struct BrowserState {
  DocsSet docs;
  int64_t width = 80;
  int64_t height = 24;
  int64_t mode = G_M_INDEX;
  std::vector<int64_t> history;
  BrowserList index_list, errors_list, std_list, guides_list, results_list, toc_list;
  LaidOutPage page;
  int64_t top = 0;
  std::string find;
  int64_t hit = 0;
  int64_t prompt = G_P_NONE;
  std::string prompt_text;
  int64_t find_from = 0;
  std::string message;
  bool quit = false;
  int64_t wheel_dir = 0;
  int64_t wheel_speed = 0;
  int64_t wheel_rest = 0;
  bool wheel_on = false;
};

// ---- lists and search ----
void lst_add(BrowserList& l, std::string label, std::string note, int64_t target, int64_t line);
std::pair<std::string, std::string> summary(std::string_view text);
BrowserList index_of(const DocsSet& set);
BrowserList errors_of(const DocsSet& set);
BrowserList std_of(const DocsSet& set);
BrowserList guides_of(const DocsSet& set);
BrowserList toc_of(const BrowserState& st);
void search(BrowserState& st, std::string_view query);

// ---- state and navigation ----
int64_t content_width(int64_t w);
int64_t margin(int64_t w);
int64_t rows(const BrowserState& st);
int64_t list_rows(const BrowserState& st);
int64_t last_top(const BrowserState& st);
void set_top(BrowserState& st, int64_t line);
int64_t page_line(const LaidOutPage& page, int64_t src);
void go(BrowserState& st, int64_t mode);
void go_back(BrowserState& st);
std::string_view page_text(const BrowserState& st, int64_t index);
void open(BrowserState& st, int64_t index, int64_t line);
void resized(BrowserState& st);
int64_t find_line(const BrowserState& st, int64_t from, bool backward);
void show_line(BrowserState& st, int64_t line);
void lst_move(BrowserList& l, int64_t delta, int64_t rows);
BrowserList& cur_list(BrowserState& st);
void set_list(BrowserState& st, BrowserList l);

// ---- keys, mouse and prompts ----
void key(BrowserState& st, int64_t k);
void list_key(BrowserState& st, int64_t k);
void page_key(BrowserState& st, int64_t k);
void prompt_key(BrowserState& st, int64_t k);
int64_t wheel_amount(BrowserState& st, int64_t dir, int64_t unit);
void mouse(BrowserState& st, int64_t button, int64_t row);

// ---- drawing ----
int64_t page_file(const BrowserState& st, std::string_view name);
void draw_page(ScreenBuffer& b, const BrowserState& st);
void draw_list(ScreenBuffer& b, const BrowserState& st, const BrowserList& l);
void status(ScreenBuffer& b, const BrowserState& st, std::string_view left, std::string_view right);
// Paints one frame and returns the bytes of its flush.
std::string draw(ScreenBuffer& b, BrowserState& st);

// ---- the terminal the loop runs on ----
enum class ReadResult { Bytes, Timeout, Gone };
struct Terminal {
  virtual ~Terminal() = default;
  virtual bool raw_on(int64_t tenths) = 0;
  virtual void raw_off() = 0;
  // The system's window size; false when it does not tell.
  virtual bool size(int64_t& columns, int64_t& rows) = 0;
  virtual ReadResult read(size_t max, std::string& bytes) = 0;
  // One write; false when the terminal refuses it.
  virtual bool write(std::string_view bytes) = 0;
};

constexpr std::string_view G_START_SEQ = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?1000h\x1b[?1006h\x1b[2J";
constexpr std::string_view G_ASK_SIZE = "\x1b[9999;9999H\x1b[6n";
constexpr std::string_view G_CLEAR_SEQ = "\x1b[0m\x1b[2J";
constexpr std::string_view G_SHUTDOWN_SEQ = "\x1b[0m\x1b[?1006l\x1b[?1000l\x1b[?7h\x1b[?25h\x1b[?1049l";
// Sizes from the system, reports and COLUMNS count at most this much.
constexpr int64_t G_MAX_SIZE = 1000;

// Turns raw mode on (without it: the table of contents), runs the browser
// and gives the terminal back. page is the first page's index, below 0 for
// none. Returns the status.
int browse_run(BrowserState& st, Terminal& term, int64_t page);

// kvc docs without words.
int browse_main(const DocsSet& set, const std::string& home, const std::string& page);

}  // namespace kvc::browse
