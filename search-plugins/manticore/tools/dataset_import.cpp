#include "dataset_import.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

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

  std::size_t written = 0, line_number = 0;
  std::vector<std::string> batch;
  auto stop = [&](const std::string& why) {
    progress.clear();
    complain("import into " + options.dataset + " stopped " + why);
    return 1;
  };
  // One upsert of the batch; the failure text when it failed.
  auto send = [&]() -> std::optional<std::string> {
    if (batch.empty()) return std::nullopt;
    std::string request = R"({"dataset":)";
    json::write_string(options.dataset, request);
    request += R"(,"documents":[)";
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i > 0) request += ',';
      request += batch[i];
    }
    request += R"(],"operation":"upsert"})";
    std::optional<std::string> envelope = session.run(request);
    if (!envelope) return "the plugin returned no response";
    if (!is_ok_envelope(*envelope)) {
      Result<json::Document> doc = json::parse(*envelope);
      const json::Value* error = doc && doc->root().is_object() ? doc->root().find("error") : nullptr;
      return error != nullptr && error->is_string() ? std::string(error->as_string()) : *envelope;
    }
    written += batch.size();
    batch.clear();
    progress.update(written);
    return std::nullopt;
  };

  // The plugin writes a batch's documents in order and stops at the first it
  // cannot: those before it are written.
  auto batch_failed = [&](const std::string& failure) {
    return stop("after " + std::to_string(written) + " documents: " + failure + " (of the failing batch of " +
                std::to_string(batch.size()) + ", the documents before the refused one may be written)");
  };
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    if (blank(line)) continue;
    if (std::optional<std::string> fault = document_line_fault(line)) {
      return stop("at line " + std::to_string(line_number) + ": " + *fault + "; " + std::to_string(written) +
                  " documents written, none of the batch holding this line");
    }
    batch.push_back(std::move(line));
    if (batch.size() >= options.batch_size) {
      if (std::optional<std::string> failure = send()) return batch_failed(*failure);
    }
  }
  if (in.bad()) return stop("after " + std::to_string(written) + " documents: the input could not be read");
  if (std::optional<std::string> failure = send()) return batch_failed(*failure);
  progress.clear();
  complain("imported " + std::to_string(written) + " documents into " + options.dataset + " in " + progress.took());
  return 0;
}

}  // namespace msp::tools
