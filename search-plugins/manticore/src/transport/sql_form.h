// The form body of a SQL request to Manticore's "/sql?mode=raw" endpoint.
// Pure; safe from any number of threads.
#pragma once

#include <string>
#include <string_view>

namespace msp::transport {

// "query=" followed by the statement with every byte but A-Z a-z 0-9 - . _ ~
// written as %XX (upper-case hex).
std::string sql_form_body(std::string_view statement);

}  // namespace msp::transport
