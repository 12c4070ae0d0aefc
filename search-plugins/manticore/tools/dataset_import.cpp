#include "dataset_import.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "batch_pool.h"
#include "json/reader.h"
#include "json/writer.h"
#include "progress.h"

namespace msp::tools {

namespace {

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Non-empty lines of a regular file, for the progress line's total; nullopt
// for standard input, whose lines can be read only once.
std::optional<std::size_t> document_lines(const std::string& path) {
  if (path.empty() || path == "-") return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::size_t n = 0;
  for (std::string line; std::getline(file, line);) n += blank(line) ? 0 : 1;
  return n;
}

// One upsert of the lines; the failure text when it failed.
std::optional<std::string> upsert_batch(HostSession& session, std::string_view dataset,
                                        const std::vector<std::string>& lines) {
  std::string request = R"({"dataset":)";
  json::write_string(dataset, request);
  request += R"(,"documents":[)";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) request += ',';
    request += lines[i];
  }
  request += R"(],"operation":"upsert"})";
  std::optional<std::string> envelope = session.run(request);
  if (!envelope) return "the plugin returned no response";
  if (is_ok_envelope(*envelope)) return std::nullopt;
  Result<json::Document> doc = json::parse(*envelope);
  const json::Value* error = doc && doc->root().is_object() ? doc->root().find("error") : nullptr;
  return error != nullptr && error->is_string() ? std::string(error->as_string()) : *envelope;
}

// Whether a failure says itself how many of its batch are written: an
// upsert through "/bulk" ("upsert: <k> of <n> documents written for certain; ...").
bool tells_what_is_written(std::string_view failure) {
  return failure.starts_with("upsert: ") && failure.find(" documents written for certain; ") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> document_line_fault(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return "the line holds a NUL byte";
  Result<json::Document> doc = json::parse(line);
  if (!doc) return doc.error().message;
  const json::Value& root = doc->root();
  if (!root.is_object()) return "not a JSON object";
  const json::Value* id = root.find("id");
  if (id == nullptr || !id->is_string()) return "no string \"id\"";
  if (root.find("source") == nullptr) return "no \"source\"";
  return std::nullopt;
}

int import_dataset(HostSession& session, const ImportOptions& options) {
  std::ifstream file;
  bool from_stdin = options.file.empty() || options.file == "-";
  if (!from_stdin) {
    file.open(options.file, std::ios::binary);
    if (!file) {
      complain("cannot read " + options.file + ": " + std::strerror(errno));
      return 2;
    }
  }
  std::istream& in = from_stdin ? std::cin : file;
  Progress progress("import " + options.dataset, options.progress ? document_lines(options.file) : std::nullopt,
                    options.progress);

  std::size_t line_number = 0, first_line = 0;
  std::vector<std::string> batch;
  BatchPool pool(options.jobs, [&](const std::vector<std::string>& lines) {
    return upsert_batch(session, options.dataset, lines);
  });
  auto stop = [&](const std::string& why) {
    progress.clear();
    complain("import into " + options.dataset + " stopped " + why);
    return 1;
  };
  // The plugin writes a batch's documents in order and stops at the first it
  // cannot: those before it are written. With several jobs the batches
  // after the failed one may have been written too.
  auto batch_failed = [&](const BatchPool::Failure& failure) {
    std::string why = "after " + std::to_string(pool.written()) + " documents: " + failure.why;
    if (!tells_what_is_written(failure.why)) {
      why += " (of the failing batch of " + std::to_string(failure.documents) +
             ", the documents before the refused one may be written)";
    }
    if (options.jobs > 1) {
      why += "; every document before line " + std::to_string(failure.first_line) +
             " is written, the others counted are of batches sent beside it";
    }
    return stop(why);
  };
  // Hands the batch to the pool; false once a batch has failed.
  auto hand_over = [&]() {
    const bool more = pool.submit(std::move(batch), first_line);
    batch.clear();
    progress.update(pool.written());
    return more;
  };
  bool failed = false;
  for (std::string line; !failed && std::getline(in, line);) {
    ++line_number;
    if (blank(line)) continue;
    if (std::optional<std::string> fault = document_line_fault(line)) {
      if (std::optional<BatchPool::Failure> failure = pool.finish()) return batch_failed(*failure);
      return stop("at line " + std::to_string(line_number) + ": " + *fault + "; " + std::to_string(pool.written()) +
                  " documents written, none of the batch holding this line");
    }
    if (batch.empty()) first_line = line_number;
    batch.push_back(std::move(line));
    if (batch.size() >= options.batch_size) failed = !hand_over();
  }
  if (!failed && in.bad()) {
    if (std::optional<BatchPool::Failure> failure = pool.finish()) return batch_failed(*failure);
    return stop("after " + std::to_string(pool.written()) + " documents: the input could not be read");
  }
  if (!failed && !batch.empty()) hand_over();
  if (std::optional<BatchPool::Failure> failure = pool.finish()) return batch_failed(*failure);
  progress.clear();
  complain("imported " + std::to_string(pool.written()) + " documents into " + options.dataset + " in " +
           progress.took());
  return 0;
}

}  // namespace msp::tools
