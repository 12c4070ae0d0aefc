// The server's scroll token as far as the plugin reads it: standard Base64
// ("+" and "/", "=" padding to a multiple of four characters) of a JSON
// object whose "order_by" list holds the sort keys and the last document's
// values for them, as in
// {"order_by_str":"id asc","order_by":[{"attr":"id","desc":false,"value":3,"type":"int"}]}.
// The token is otherwise opaque: it goes back to the server as it came.
// Pure; safe from any number of threads.
#pragma once

#include <string_view>

namespace msp::translate {

// Whether `cursor` has that form, so the server can take it as a token.
bool is_scroll_token(std::string_view cursor);

}  // namespace msp::translate
