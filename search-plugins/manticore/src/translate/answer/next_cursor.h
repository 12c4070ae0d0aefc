// What the "next_cursor" of a hits result holds, by operation and the
// handle's paging of scans: nothing for search and query; for a scan the
// offset after the page, or the server's scroll token of the page. Either is
// given only for a full page (as many documents as the limit, at least one).
#pragma once

namespace msp::translate {

enum class NextCursor {
  none,    // search, query: always null
  offset,  // scan by offset: the decimal effective offset plus the page's documents
  scroll,  // scan by scroll: the answer's "scroll" token
};

}  // namespace msp::translate
