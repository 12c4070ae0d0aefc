#include "dataset_export.h"

#include <charconv>
#include <cstdio>

#include "json/reader.h"
#include "json/writer.h"
#include "progress.h"

namespace msp::tools {

namespace {

// {"dataset":D,"operation":OP,"query":QUERY}; the dataset quoted as a JSON string.
std::string request_text(std::string_view operation, std::string_view dataset, std::string_view query) {
  std::string text = R"({"dataset":)";
  json::write_string(dataset, text);
  text += R"(,"operation":)";
  json::write_string(operation, text);
  text += R"(,"query":)";
  text.append(query);
  text += '}';
  return text;
}

// The count is asked with the filter as the user wrote it: the plugin's own
// verdict on it, at the top of a query.
std::string count_request(const ExportOptions& options) {
  return request_text("count", options.dataset, options.filter ? R"({"filter":)" + *options.filter + "}" : "{}");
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
  std::string query = "{";
  std::string id_after =
      after ? R"({"field":"id","kind":"condition","op":"gt","value":)" + std::to_string(*after) + "}" : "";
  if (selects(options.filter)) {
    query += R"("filter":{"clauses":[)" + *options.filter + (after ? "," + id_after : "") + R"(],"kind":"and"},)";
  } else if (after) {
    query += R"("filter":)" + id_after + ",";
  }
  query += R"("limit":)" + std::to_string(options.page_size) + R"(,"sort":[{"field":"id"}]})";
  return request_text("search", options.dataset, query);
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
      lines += R"({"id":)";
      json::write_string(id_text, lines);
      lines += R"(,"source":)";
      json::write(*source, lines);
      lines += "}\n";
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
