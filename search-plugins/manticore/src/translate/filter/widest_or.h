// The widest "or" the server evaluates right, and how every "or" the plugin
// sends (JSON "should" or SQL OR) is kept within it.
//
// This server version answers a flat "should" of more than about 200 clauses
// with matches missing (whole blocks of documents, other ones from run to
// run, under an exact total), counts an SQL OR of more than about 210 terms
// wrong, and crashes on a flat "should" of 1,500 clauses; the same clauses as
// an "or" of "or"s of at most 150 each come out right every time. So a wider
// "or" goes as an "or" of "or"s: its clauses in order, in groups of
// kWidestOr (the last holds the rest), and groups of those groups while more
// than kWidestOr remain, so that no level lists more. "Or" is associative:
// the meaning is the same. An "and" is sent as it is; only "or" was measured
// failing (docs/queries.md).
#pragma once

#include <cstddef>
#include <cstdint>

namespace msp::translate {

inline constexpr std::size_t kWidestOr = 150;

// The levels of groups an "or" of `clauses` clauses is sent with: 0 up to
// kWidestOr clauses, else the least k for which kWidestOr^(k+1) covers them.
// A group of level j holds kWidestOr^j clauses (the last of each fewer).
constexpr std::size_t or_group_levels(std::size_t clauses) {
  std::size_t levels = 0;
  for (std::size_t top = kWidestOr; top < clauses && top <= SIZE_MAX / kWidestOr; top *= kWidestOr) ++levels;
  return levels;
}

// The groups of one "or" of `clauses` clauses, the "or" itself aside: clause
// i is preceded by the beginnings of opened_before(i) groups and followed by
// the ends of closed_after(i). The walk of a filter tree groups every "or"
// with it, in the JSON bodies and the SQL conditions alike (filter_target.h).
class OrGroups {
 public:
  constexpr explicit OrGroups(std::size_t clauses) : clauses_(clauses), levels_(or_group_levels(clauses)) {}

  constexpr std::size_t opened_before(std::size_t i) const {
    std::size_t opened = 0;
    for (std::size_t level = 0, size = kWidestOr; level < levels_ && i % size == 0; ++level, size *= kWidestOr) {
      ++opened;
    }
    return opened;
  }
  constexpr std::size_t closed_after(std::size_t i) const {
    if (i + 1 == clauses_) return levels_;
    std::size_t closed = 0;
    for (std::size_t level = 0, size = kWidestOr; level < levels_ && (i + 1) % size == 0; ++level, size *= kWidestOr) {
      ++closed;
    }
    return closed;
  }

 private:
  std::size_t clauses_;
  std::size_t levels_;
};

}  // namespace msp::translate
