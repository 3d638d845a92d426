// The name most like a misspelt one: the edit distance between two names
// and the nearest of a list of candidates.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvc {

// The optimal string alignment distance over bytes; 99 when either text is
// longer than 64 bytes.
int64_t edit_distance(const std::string& a, const std::string& b);

// The nearest candidate within the limit (1 for names of 3 or 4 bytes, 2
// for longer ones; none for shorter); a candidate equal but for letter case
// counts as distance 0; the first of equally near candidates wins.
std::string closest(const std::string& name, const std::vector<std::string>& candidates);

// " (did you mean 'x'?)", or "".
std::string mean_text(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace kvc
