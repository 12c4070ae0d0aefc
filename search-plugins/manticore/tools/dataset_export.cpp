#include "dataset_export.h"

#include <charconv>
#include <cstdio>

#include "json/reader.h"
#include "json/writer.h"
#include "progress.h"

namespace msp::tools {

namespace {

// {"dataset":D,"operation":OP,"query":QUERY}, the query written by `query`.
template <class Query>
std::string request_text(std::string_view operation, std::string_view dataset, const Query& query) {
  std::string text;
  {
    json::Writer w(text);  // the text is complete once the writer is gone
    w.begin_object();
    w.key("dataset");
    w.string(dataset);
    w.key("operation");
    w.string(operation);
    w.key("query");
    query(w);
    w.end_object();
  }
  return text;
}

// The count is asked with the filter as the user wrote it: the plugin's own
// verdict on it, at the top of a query, its text as written.
std::string count_request(const ExportOptions& options) {
  return request_text("count", options.dataset, [&](json::Writer& w) {
    w.begin_object();
    if (options.filter) {
      w.key("filter");
      w.value_text(*options.filter);
    }
    w.end_object();
  });
}

// Whether the filter selects documents at all: JSON null at the top of a query
// is no filter, and cannot stand inside an "and".
bool selects(const std::optional<std::string>& filter) {
  if (!filter) return false;
  Result<json::Document> parsed = json::parse(*filter);
  return !parsed || !parsed->root().is_null();
}

// The `data` of an ok envelope, or the failure text.
Result<json::Document> data_of(const std::optional<std::string>& envelope) {
  if (!envelope) return fail("the plugin returned no response");
  Result<json::Document> doc = json::parse(*envelope);
  if (!doc) return fail("the response is not JSON: " + doc.error().message);
  const json::Value& root = doc->root();
  const json::Value* status = root.is_object() ? root.find("status") : nullptr;
  if (status == nullptr || !status->is_string()) return fail("the response is not an envelope: " + *envelope);
  if (status->as_string() != "ok") {
    const json::Value* error = root.find("error");
    return fail(error != nullptr && error->is_string() ? std::string(error->as_string()) : *envelope);
  }
  const json::Value* data = root.find("data");
  doc->set_root(data != nullptr ? *data : json::Value());
  return doc;
}

}  // namespace

// Every page nests the user's filter alike, the first one too: inside an
// "and", beside the id condition from the second page on. So a filter that
// cannot stand there (one nested as deep as the plugin reads) is refused with
// the first page, before anything is written, never after some pages.
std::string export_page_request(const ExportOptions& options, std::optional<std::uint64_t> after) {
  const auto id_after = [&](json::Writer& w) {
    w.begin_object();
    w.key("field");
    w.string("id");
    w.key("kind");
    w.string("condition");
    w.key("op");
    w.string("gt");
    w.key("value");
    w.number(*after);
    w.end_object();
  };
  return request_text("search", options.dataset, [&](json::Writer& w) {
    w.begin_object();
    if (selects(options.filter)) {
      w.key("filter");
      w.begin_object();
      w.key("clauses");
      w.begin_array();
      w.value_text(*options.filter);
      if (after) id_after(w);
      w.end_array();
      w.key("kind");
      w.string("and");
      w.end_object();
    } else if (after) {
      w.key("filter");
      id_after(w);
    }
    w.key("limit");
    w.number(std::uint64_t{options.page_size});
    w.key("sort");
    w.begin_array();
    w.begin_object();
    w.key("field");
    w.string("id");
    w.end_object();
    w.end_array();
    w.end_object();
  });
}

int export_dataset(HostSession& session, const ExportOptions& options, std::FILE* out) {
  std::size_t written = 0;
  Progress progress("export " + options.dataset, std::nullopt, options.progress);
  auto stop = [&](const std::string& why) {
    progress.clear();
    complain("export of " + options.dataset + " stopped after " + std::to_string(written) + " documents: " + why);
    return 1;
  };

  Result<json::Document> counted = data_of(session.run(count_request(options)));
  if (!counted) return stop(counted.error().message);
  const json::Value* count = counted->root().is_object() ? counted->root().find("count") : nullptr;
  if (count != nullptr && count->is_unsigned()) progress.set_total(count->as_unsigned());

  std::optional<std::uint64_t> after;
  std::string lines;
  while (true) {
    Result<json::Document> page = data_of(session.run(export_page_request(options, after)));
    if (!page) return stop(page.error().message);
    const json::Value* documents = page->root().is_object() ? page->root().find("documents") : nullptr;
    if (documents == nullptr || !documents->is_array()) return stop("the search result has no documents list");
    lines.clear();
    for (const json::Value& document : documents->as_array()) {
      const json::Value* id = document.is_object() ? document.find("id") : nullptr;
      const json::Value* source = document.is_object() ? document.find("source") : nullptr;
      std::uint64_t number = 0;
      std::string_view id_text = id != nullptr && id->is_string() ? id->as_string() : std::string_view();
      auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), number);
      if (source == nullptr || id_text.empty() || ec != std::errc() || end != id_text.data() + id_text.size()) {
        return stop("a document came back without a numeric id and a source: " + json::to_string(document));
      }
      {
        json::Writer w(lines);
        w.begin_object();
        w.key("id");
        w.string(id_text);
        w.key("source");
        w.value(*source);
        w.end_object();
      }
      lines += '\n';
      after = number;
    }
    if (std::fwrite(lines.data(), 1, lines.size(), out) != lines.size() || std::fflush(out) != 0) {
      return stop("cannot write to standard output");
    }
    written += documents->as_array().size();
    progress.update(written);
    if (documents->as_array().size() < options.page_size) break;
  }
  progress.clear();
  complain("exported " + std::to_string(written) + " documents of " + options.dataset + " in " + progress.took());
  return 0;
}

}  // namespace msp::tools
