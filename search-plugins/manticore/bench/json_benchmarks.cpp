// Reading, writing and request decoding: the json layer and the request
// decoder against RapidJSON, simdjson and nlohmann::json on the same texts.
//
// Every iteration builds and destroys a whole document, as a request does.
// RapidJSON parses with full-precision doubles and UTF-8 validation, the
// checks our reader always makes. simdjson reuses one parser across
// iterations, its intended use. For writing, RapidJSON's members are sorted
// by key once before timing, so that all writers produce the same sorted,
// compact text (nlohmann::json keeps objects sorted itself). Ours reads into a
// json::Document (the text copied into it once, as `parse` does) and writes
// from its root. "floor/*" is not a contender: it copies an already parsed
// value into a new document, the part of reading that the representation
// itself costs.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "alloc_count.h"
#include "bench.h"
#include "json/reader.h"
#include "json/writer.h"
#include "request/decode.h"

namespace msp::bench {

namespace {

constexpr unsigned kRapidFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;

// Heap allocations per iteration, from the calling thread's counts.
class AllocMeter {
 public:
  AllocMeter() : start_(thread_allocs()) {}
  void report(benchmark::State& state) const {
    const AllocCounts end = thread_allocs();
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["allocs"] = static_cast<double>(end.calls - start_.calls) / n;
    state.counters["alloc_bytes"] = static_cast<double>(end.bytes - start_.bytes) / n;
  }

 private:
  AllocCounts start_;
};

void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void read_ours(benchmark::State& state, const std::string* text) {
  AllocMeter meter;
  for (auto _ : state) {
    Result<json::Document> d = json::parse(*text);
    if (!d) {
      state.SkipWithError(d.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(d);
  }
  meter.report(state);
  set_bytes(state, text->size());
}

void read_rapidjson(benchmark::State& state, const std::string* text) {
  AllocMeter meter;
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse<kRapidFlags>(text->data(), text->size());
    if (d.HasParseError()) {
      state.SkipWithError("rapidjson parse error");
      break;
    }
    benchmark::DoNotOptimize(d);
  }
  meter.report(state);
  set_bytes(state, text->size());
}

void read_simdjson(benchmark::State& state, const std::string* text) {
  simdjson::padded_string padded(*text);
  simdjson::dom::parser parser;
  AllocMeter meter;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson parse error");
      break;
    }
    benchmark::DoNotOptimize(doc);
  }
  meter.report(state);
  set_bytes(state, text->size());
}

void read_nlohmann(benchmark::State& state, const std::string* text) {
  AllocMeter meter;
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) {
      state.SkipWithError("nlohmann parse error");
      break;
    }
    benchmark::DoNotOptimize(j);
  }
  meter.report(state);
  set_bytes(state, text->size());
}

// The floor of any reader that produces a json::Document: copying a finished
// value into a new document (strings included) and destroying it, with no
// text to scan. Its allocations and node constructions are what reading pays
// on top of scanning.
void value_copy(benchmark::State& state, const std::string* text) {
  Result<json::Document> d = json::parse(*text);
  if (!d) {
    state.SkipWithError(d.error().message.c_str());
    return;
  }
  AllocMeter meter;
  for (auto _ : state) {
    json::Document copy;
    copy.set_root(copy.import(d->root()));
    benchmark::DoNotOptimize(copy);
  }
  meter.report(state);
  // Heap bytes of one tree per byte of its text.
  state.counters["x_text"] = state.counters["alloc_bytes"].value / static_cast<double>(text->size());
  set_bytes(state, text->size());
}

void write_ours(benchmark::State& state, const std::string* text) {
  Result<json::Document> d = json::parse(*text);
  if (!d) {
    state.SkipWithError(d.error().message.c_str());
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = json::to_string(d->root());
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, size);
}

bool name_less(const rapidjson::Value::Member& a, const rapidjson::Value::Member& b) {
  const std::size_t na = a.name.GetStringLength();
  const std::size_t nb = b.name.GetStringLength();
  const int c = std::memcmp(a.name.GetString(), b.name.GetString(), std::min(na, nb));
  return c < 0 || (c == 0 && na < nb);
}

void sort_keys(rapidjson::Value& v) {
  if (v.IsObject()) {
    std::sort(v.MemberBegin(), v.MemberEnd(), name_less);
    for (auto& m : v.GetObject()) sort_keys(m.value);
  } else if (v.IsArray()) {
    for (auto& item : v.GetArray()) sort_keys(item);
  }
}

void write_rapidjson(benchmark::State& state, const std::string* text) {
  rapidjson::Document d;
  d.Parse<kRapidFlags>(text->data(), text->size());
  if (d.HasParseError()) {
    state.SkipWithError("rapidjson parse error");
    return;
  }
  sort_keys(d);
  std::size_t size = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    d.Accept(writer);
    size = out.GetSize();
    benchmark::DoNotOptimize(out.GetString());
  }
  set_bytes(state, size);
}

void write_nlohmann(benchmark::State& state, const std::string* text) {
  const nlohmann::json j = nlohmann::json::parse(*text);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = j.dump();
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, size);
}

void decode_ours(benchmark::State& state, const std::string* text) {
  AllocMeter meter;
  for (auto _ : state) {
    Result<request::PluginRequest> r = request::decode_request(*text);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  meter.report(state);
  set_bytes(state, text->size());
}

using JsonBench = void (*)(benchmark::State&, const std::string*);

void add(const std::string& name, JsonBench fn, const std::string* text) {
  benchmark::RegisterBenchmark(name.c_str(), fn, text)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

void register_json_benchmarks(const Texts& texts) {
  const std::pair<const char*, const std::string*> answers[] = {
      {"w2", &texts.w2}, {"w3", &texts.w3}, {"w4", &texts.w4}};
  for (const auto& [w, text] : answers) {
    add(std::string("read/") + w + "/ours", read_ours, text);
    add(std::string("read/") + w + "/rapidjson", read_rapidjson, text);
    add(std::string("read/") + w + "/simdjson", read_simdjson, text);
    add(std::string("read/") + w + "/nlohmann", read_nlohmann, text);
    add(std::string("floor/") + w + "/value_copy", value_copy, text);
  }
  for (const auto& [w, text] : answers) {
    add(std::string("write/") + w + "/ours", write_ours, text);
    add(std::string("write/") + w + "/rapidjson", write_rapidjson, text);
    add(std::string("write/") + w + "/nlohmann", write_nlohmann, text);
  }
  add("decode/w5/ours", decode_ours, &texts.w5);
  add("decode/w5/rapidjson", read_rapidjson, &texts.w5);
}

}  // namespace msp::bench
