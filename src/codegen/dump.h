// The syntax-tree dump of --ast: one declaration as a parenthesised prefix
// form (an S-expression) appended to a text buffer.
#pragma once
#include <cstdint>
#include <string>

#include "support/ids.h"
#include "syntax/parser.h"

namespace kvc {

void emit(std::string& out, std::string_view text);
void dump_name(const ParserState& p, NameId name, std::string& out);
void dump_list(const ParserState& p, ListId list, std::string& out);
void dump_node(const ParserState& p, NodeId id, std::string& out);

}  // namespace kvc
