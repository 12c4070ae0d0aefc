// `search-plugin import DATASET [FILE]`: JSON lines of documents, from the
// file or standard input, upserted in batches.
//
// Each non-empty line must be one JSON object with a string "id" and a
// "source" (what export writes; "score" may be there and is not sent). Every
// line of a batch is checked before the batch is sent, so a malformed line
// stops the import with its line number and nothing of its batch reaches the
// server; the batches before it are written. A failing upsert stops the import
// too: when the plugin refused one of the batch's documents (it checks them
// all before it sends any), the import names that document's line and says
// that nothing of the batch was written; otherwise the batch failed while
// being written, and its documents up to the failing one may have been (or,
// through "/bulk", those the plugin's message counts). The lines are sent as
// they are (checked, not rewritten), inside one upsert request per batch;
// with `jobs` above 1 that many batches are sent at once (batch_pool.h).
// Running out of memory stops the import the same way, with a message.
// Belongs to the host's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host_session.h"

namespace msp::tools {

struct ImportOptions {
  std::string dataset;
  std::string file;  // "" or "-": standard input
  std::size_t batch_size = 500;
  std::size_t jobs = 1;  // batches sent at once
  bool progress = false;
};

// Why the line is not a document, or nullopt when it is one.
std::optional<std::string> document_line_fault(std::string_view line);

// 0 when every document was written, 1 when the import stopped early, 2 when
// the file cannot be opened.
int import_dataset(HostSession& session, const ImportOptions& options);

}  // namespace msp::tools
