#include "dataset_import.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <vector>

#include "batch_pool.h"
#include "json/reader.h"
#include "json/writer.h"
#include "progress.h"

namespace msp::tools {

namespace {

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// The document lines of one upsert, with their line numbers in the input.
struct Batch {
  std::vector<std::string> lines;
  std::vector<std::size_t> numbers;

  void add(std::string line, std::size_t number) {
    lines.push_back(std::move(line));
    numbers.push_back(number);
  }
  void clear() {
    lines.clear();
    numbers.clear();
  }
  // "lines 3 to 7", "line 3"
  std::string span() const {
    if (numbers.size() == 1) return "line " + std::to_string(numbers.front());
    return "lines " + std::to_string(numbers.front()) + " to " + std::to_string(numbers.back());
  }
};

// {"dataset":D,"documents":[...],"operation":"upsert"} around the lines, sent
// as they are, and `also` after them; `first_at`, when given, is set to where
// the first of them starts in the text.
std::string upsert_text(std::string_view dataset, const std::vector<std::string>& lines,
                        std::string_view also = "", std::size_t* first_at = nullptr) {
  std::string request;
  {
    json::Writer w(request);  // the text is complete once the writer is gone
    w.begin_object();
    w.key("dataset");
    w.string(dataset);
    w.key("documents");
    w.begin_array();
    if (first_at != nullptr) *first_at = w.size();  // no comma before the first
    for (const std::string& line : lines) w.value_text(line);
    if (!also.empty()) w.value_text(also);
    w.end_array();
    w.key("operation");
    w.string("upsert");
    w.end_object();
  }
  return request;
}

// The error text of an envelope that is not "ok" (the envelope itself when it
// has none), nullopt for "ok".
std::optional<std::string> failure_of(const std::optional<std::string>& envelope) {
  if (!envelope) return "the plugin returned no response";
  if (is_ok_envelope(*envelope)) return std::nullopt;
  Result<json::Document> doc = json::parse(*envelope);
  const json::Value* error = doc && doc->root().is_object() ? doc->root().find("error") : nullptr;
  return error != nullptr && error->is_string() ? std::string(error->as_string()) : *envelope;
}

// The upsert of the lines; its failure text when it failed.
std::optional<std::string> upsert(HostSession& session, std::string_view dataset, const std::vector<std::string>& lines) {
  return failure_of(session.run(upsert_text(dataset, lines)));
}

// Documents the plugin refuses every time, for reasons it checks after every
// check of the documents before them: ids it never writes. Two of them, as a
// line may carry either id itself.
struct NeverWritten {
  std::string_view document;
  std::string_view refusal;
};
constexpr NeverWritten kNeverWritten[] = {
    {R"({"id":"0","source":{}})", "upsert requires document ids other than 0"},
    {R"({"id":"18446744073709551615","source":{}})", "upsert requires document ids below 2^63"},
};

// A position " at line 1 column N" of a check request, as the position in the
// line itself (which starts at `offset` in the request): the same terms as the
// host's own reading of a line.
std::string positioned_in_line(std::string why, std::size_t offset, std::size_t line_size) {
  constexpr std::string_view kAt = " at line 1 column ";
  std::size_t at = why.rfind(kAt);
  if (at == std::string::npos) return why;
  std::size_t column = 0;
  std::string_view digits = std::string_view(why).substr(at + kAt.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), column);
  if (ec != std::errc() || end != digits.data() + digits.size() || column <= offset || column > offset + line_size) {
    return why;
  }
  return why.substr(0, at + kAt.size()) + std::to_string(column - offset);
}

struct Refusal {
  std::size_t line;
  std::string why;
};

// The line of the batch the plugin refuses, if one is why the batch failed.
// The plugin checks every document of an upsert, in order, before it sends
// anything; so each line is checked alone, followed by a document it always
// refuses: the answer is that line's own refusal, or, when the line passes,
// the refusal of the other, and nothing is written either way. A line that
// passes with both of them passes.
std::optional<Refusal> find_refusal(HostSession& session, std::string_view dataset, const Batch& batch) {
  for (std::size_t i = 0; i < batch.lines.size(); ++i) {
    for (const NeverWritten& never : kNeverWritten) {
      std::size_t offset = 0;
      std::optional<std::string> why =
          failure_of(session.run(upsert_text(dataset, {batch.lines[i]}, never.document, &offset)));
      if (why && *why == never.refusal) continue;  // the line passes, unless refused for that same reason
      if (!why) return std::nullopt;  // cannot tell (never answered "ok" so far)
      return Refusal{batch.numbers[i], positioned_in_line(std::move(*why), offset, batch.lines[i].size())};
    }
  }
  return std::nullopt;
}

// Whether a failure says itself how many of its batch are written: an upsert
// through "/bulk" ("upsert: <k> of <n> documents written for certain; ...").
bool tells_what_is_written(std::string_view failure) {
  return failure.starts_with("upsert: ") && failure.find(" documents written for certain; ") != std::string_view::npos;
}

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

  std::size_t line_number = 0;
  Batch batch;
  std::string in_doubt;  // the lines of a batch being sent here, which may be written in part
  BatchPool pool(options.jobs, [&](const std::vector<std::string>& lines) {
    return upsert(session, options.dataset, lines);
  });
  auto stop = [&](const std::string& why) {
    progress.clear();
    complain("import into " + options.dataset + " stopped " + why);
    return 1;
  };
  // With several jobs the batches sent beside a failed one may be written
  // too, and are counted: every document before its first line is written.
  auto beside = [&](const Batch& failed) {
    if (options.jobs == 1) return std::string();
    return "; every document before line " + std::to_string(failed.numbers.front()) +
           " is written, the others counted are of batches sent beside it";
  };
  // A document line refused, by the host's own reading or by the plugin's
  // checks: nothing of its batch was sent.
  auto refused = [&](std::size_t line, const std::string& why, const std::string& note = "") {
    return stop("at line " + std::to_string(line) + ": " + why + "; " + std::to_string(pool.written()) +
                " documents written, none of the batch holding this line" + note);
  };
  // A batch that failed; the exit status, after saying why.
  auto batch_failed = [&](BatchPool::Failure failure) {
    const Batch failed{std::move(failure.lines), std::move(failure.numbers)};
    if (std::optional<Refusal> refusal = find_refusal(session, options.dataset, failed)) {
      return refused(refusal->line, refusal->why, beside(failed));
    }
    // Through "/replace" the failing document itself may be written too: a
    // connection lost after the request loses only the answer. Through
    // "/bulk" the plugin says what is written.
    std::string why = "after " + std::to_string(pool.written()) + " documents: " + failure.why + "; the batch of " +
                      failed.span() + " failed while being written";
    if (!tells_what_is_written(failure.why)) {
      why += " (one document at a time, in order): some of its documents, up to the one that failed, may have "
             "been written";
    }
    return stop(why + beside(failed));
  };
  // Hands the batch to the pool; false once a batch has failed.
  auto hand_over = [&]() {
    if (options.jobs == 1) in_doubt = batch.span();
    const bool more = pool.submit(std::move(batch.lines), std::move(batch.numbers));
    in_doubt.clear();
    batch.clear();
    progress.update(pool.written());
    return more;
  };

  try {
    bool more = true;
    for (std::string line; more && std::getline(in, line);) {
      ++line_number;
      if (blank(line)) continue;
      if (std::optional<std::string> fault = document_line_fault(line)) {
        if (std::optional<BatchPool::Failure> failure = pool.finish()) return batch_failed(std::move(*failure));
        return refused(line_number, *fault);
      }
      batch.add(std::move(line), line_number);
      if (batch.lines.size() >= options.batch_size) more = hand_over();
    }
    if (more && in.bad()) {
      if (std::optional<BatchPool::Failure> failure = pool.finish()) return batch_failed(std::move(*failure));
      return stop("after " + std::to_string(pool.written()) + " documents: the input could not be read");
    }
    if (more && !batch.lines.empty()) hand_over();
    if (std::optional<BatchPool::Failure> failure = pool.finish()) return batch_failed(std::move(*failure));
  } catch (const std::bad_alloc&) {
    // The batch is let go first, so that saying so has memory to work with.
    std::string lines = std::move(in_doubt);
    batch = Batch();
    return stop("after " + std::to_string(pool.written()) + " documents: out of memory" +
                (lines.empty() ? "" : "; of the batch of " + lines + ", some documents may have been written"));
  }
  progress.clear();
  complain("imported " + std::to_string(pool.written()) + " documents into " + options.dataset + " in " +
           progress.took());
  return 0;
}

}  // namespace msp::tools
