// The configuration step: from a configuration JSON value to the handle's
// Manticore client.
//
// Recognised keys, read only at the top level of an object and only when their
// value is a string: "url" (default "http://127.0.0.1:9308", every trailing '/'
// removed), "username", "password", "bearer_token", "ca_file", "cluster" (the
// replication cluster of the tables); "error_detail" when its value is true,
// and "upsert_bulk" when its value is a boolean. Anything else, including a
// configuration that is not an object, changes nothing. Pure apart from
// creating the client; safe from any thread.
//
// "scan_cursor" names how "scan" pages: "offset" (the default) or "scroll";
// any other value, of any kind, fails init. "upsert_bulk" is true or false;
// any other value fails init too.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "transport/client.h"

namespace msp::boundary {

inline constexpr std::string_view kDefaultUrl = "http://127.0.0.1:9308";

// The client settings the configuration asks for. Never fails.
transport::ClientConfig client_config(const json::Value& config);

// Creates the handle's client from the configuration. Fails with "builder
// error" when the client cannot be created, or when the url holds a NUL byte
// (libcurl takes the url as a C string and would connect to the text before
// it, so a url checked by the host could be bypassed); with the client's
// line when its settings cannot be used (a bearer token beside a user, a CA
// file that cannot be read); with the cluster name's refusal when "cluster"
// is not a name that may stand in SQL text; with "invalid scan_cursor ..."
// for a "scan_cursor" that names neither way of paging; and with "invalid
// upsert_bulk <value>: expected true or false" (the value as compact JSON)
// for an "upsert_bulk" that is not a boolean.
Result<std::unique_ptr<transport::ManticoreClient>> from_config(const json::Value& config);

}  // namespace msp::boundary
