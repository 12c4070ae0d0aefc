// The benchmark workloads: JSON texts shaped like Manticore's "/search"
// answers and like the host's requests, generated from a fixed seed so that
// every run measures the same bytes.
//
//   W1 count answer: no hits, only "total".
//   W2 search answer: 100 hits of the "resources" dataset.
//   W3 scan answer: 10,000 such hits (several MB).
//   W4 aggregate answer: terms buckets over two levels, 1,000 inner buckets.
//   W5 request text: "upsert" of 100 resources documents with a query whose
//      filter tree is 40 levels deep.
//
// Hits carry all 65 "resources" fields in the table's column order, as the
// server writes them: strings with escapes and non-ASCII text, integers,
// floats with six decimals, booleans, JSON arrays and nested objects.
//
// Pure functions; each call builds a new text. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace msp::bench {

std::string count_answer();                                                   // W1
std::string hits_answer(std::size_t hits);                                    // W2 (100) and W3 (10,000)
std::string aggregate_answer(std::size_t outer, std::size_t inner);           // W4 (20 x 50)
std::string upsert_request(std::size_t documents, std::size_t filter_depth);  // W5 (100, 40)

// Requests the host sends for the execute benchmarks; the bench servers answer
// each with the matching canned answer above.
std::string count_request();
std::string search_request(std::size_t limit);  // "search" for W2
std::string scan_request(std::size_t limit);    // "scan" for W3

// The answers of the scale benchmarks. scroll_answers: `pages` answers of
// `hits` hits each (the hits of hits_answer(hits)), answer p carrying a
// "scroll" token of the server's form (Base64 of the order and the last id
// of page p + 1). bulk_answer: the server's answer to a /bulk body of 1,000
// replace lines that all succeeded (recorded from Manticore 29.2.2).
std::vector<std::string> scroll_answers(std::size_t hits, std::size_t pages);
std::string bulk_answer();
// "scan" of `limit` documents, by scroll token `cursor` ("" for the first page).
std::string scroll_request(std::size_t limit, std::string_view cursor);

// The "resources" documents the real-server benchmarks write: `documents`
// sources exactly like the hits of hits_answer(documents) (same generator,
// same ids), as "upsert" requests of at most `batch` documents each, in id
// order.
std::vector<std::string> resources_upsert_requests(std::size_t documents, std::size_t batch);

}  // namespace msp::bench
