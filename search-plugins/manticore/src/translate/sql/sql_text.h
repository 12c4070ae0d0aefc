// The pieces of SQL text that carry outside input: field names, string and
// number literals, and full-text query words. Every piece is either checked
// against the dataset's own fields or escaped, so no request text can change
// what a statement does. Pure; safe from any number of threads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "translate/filter/filter_form.h"

namespace msp::translate {

// The names a statement on one dataset's table may use. The spans view the
// catalog's constant lists.
struct SqlTable {
  std::string_view name;
  std::span<const std::string_view> fields;        // every field but id, any type
  std::span<const std::string_view> json_fields;   // may be followed by a path
  std::span<const std::string_view> multi_fields;  // multi-value fields
  std::span<const std::string_view> bool_fields;   // read back as 0 and 1
  NumberFields numbers{};                           // how filters compare numbers (filter_form.h)
};

// The SQL text of a field: `name` in backquotes for id or a field of the
// table, or the dotted path root.part... below one of its JSON fields, each
// part a plain identifier (ASCII letter or underscore, then also digits).
// Nothing for any other name.
std::optional<std::string> sql_field(const SqlTable& table, std::string_view name);

bool is_multi_field(const SqlTable& table, std::string_view name);
bool is_bool_field(const SqlTable& table, std::string_view name);

// "grouped aggregate: `name` is not a field of <table>"
PluginError unknown_field(const SqlTable& table, std::string_view name);

// 'text' with every quote and backslash preceded by a backslash. Fails for a
// text holding a NUL byte, which the server's SQL reader refuses.
Status append_sql_string(std::string& out, std::string_view text);

// A scalar JSON value as an SQL literal: integers in decimal, doubles in
// their shortest form, true and false as 1 and 0, strings quoted. Fails for
// null, arrays and objects, naming `field`.
Status append_sql_scalar(std::string& out, const json::Value& value, std::string_view field);

// The words of a full-text query for MATCH(), matched as words the way the
// JSON "match" query matches them (any of the words): a quorum of one,
// "w1 w2 ..."/1, with every character the query syntax reads escaped and
// control bytes turned into spaces. The result still needs quoting as an SQL
// string.
std::string full_text_words(std::string_view query);

}  // namespace msp::translate
