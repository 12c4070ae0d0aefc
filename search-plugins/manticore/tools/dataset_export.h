// `search-plugin export DATASET`: every document of a dataset, or those a
// filter selects, as JSON lines {"id":...,"source":...} on standard output.
//
// Pages are selected by id, not by offset: each page is a "search" sorted by
// id whose filter is the user's filter and "id greater than the last id of the
// page before" (an "and" of the two; the first page has the user's filter
// alone inside it, and a filter of JSON null is no filter), so every page
// costs the server the same, however deep into the table it lies (an offset makes the server collect and skip every match
// before the page). The server orders and compares ids as signed 64-bit
// numbers, and reads the unsigned id it gave as that same signed number, so
// the order of the pages and the filter agree also for ids from 2^63 up.
// "count" gives the total for the progress line, and is asked first, with the
// filter as given: a filter the plugin refuses stops the export before
// anything is written. Documents written or deleted meanwhile are seen or not
// as the pages meet them.
//
// Stops at the first failure (an error envelope, an answer of another shape,
// standard output closed) with a message saying how many documents were
// written. Belongs to the host's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host_session.h"

namespace msp::tools {

struct ExportOptions {
  std::string dataset;
  std::optional<std::string> filter;  // a filter as JSON text, checked to be one JSON value
  std::size_t page_size = 1000;
  bool progress = false;              // show the progress line
};

// The "search" request of the page after the document of id `after` (none:
// the first page).
std::string export_page_request(const ExportOptions& options, std::optional<std::uint64_t> after);

// 0 when every document was written, 1 when the export stopped early.
int export_dataset(HostSession& session, const ExportOptions& options, std::FILE* out);

}  // namespace msp::tools
