// The execute frame: one request text in, one response envelope text out.
//
// `execute` checks both pointers, checks the request's UTF-8, decodes it
// (decoder messages get the prefix "bad plugin request: "), dispatches it, and
// contains any exception thrown on the way as the failure "plugin panicked
// across request boundary". The outcome is written as
// {"status":"ok"|"error","data":...,"error":"..."} in exactly that key order
// into a malloc'ed NUL-terminated text that the caller releases with
// `free_response`. The handle's hooks decide how requests are dispatched and
// data written. The handle is only read; safe from any number of threads.
#pragma once

#include "boundary/search_plugin.h"

namespace msp::boundary {

// The full frame. Returns null only when the envelope text would hold a NUL byte
// (or, out of memory, the text cannot be allocated at all).
char* execute(const SearchPluginHandle* handle, const char* request) noexcept;
void free_response(char* text) noexcept;

}  // namespace msp::boundary
