// The front end of every filter, the outermost one read as it streams and
// the nested ones from buffered values: the same steps over any input of the
// record engine's concept (request/record.h) that also gives
//
//   kind()           the kind at the current member or element;
//   keep_member(k)   after next_key gave k (not "kind"): keeps that member for
//                    the variant;
//   members_left()   after the object: the body holding the kept members;
//   elements_left()  after the kind's element: the body holding the rest of
//                    the array (the input reads and ends it).
//
// Object form: "kind" anywhere among the members, once ("duplicate field
// `kind`" for a second, found before its value is read; "missing field
// `kind`" after the object). Array form: the kind first ("missing field
// `kind`" for an empty array), the variant's members after it. Anything
// else is "invalid type: {found}, expected internally tagged enum Filter".
// Failures are made by the input, with or without a position. Not
// thread-safe (drives one input).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "request/filter_content.h"

namespace msp::request {

struct FilterHead {
  std::size_t kind = 0;
  FilterBody body;
};

template <class In>
Result<FilterHead> filter_front(In& in) {
  const int form = in.form();
  if (form == '{') {
    if (auto done = in.begin_object(); !done) return propagate(done);
    std::optional<std::size_t> kind;
    bool first = true;
    for (;;) {
      auto key = in.next_key(first);
      if (!key) return propagate(key);
      if (!*key) break;
      if (**key != "kind") {
        if (auto done = in.keep_member(**key); !done) return propagate(done);
        continue;
      }
      if (kind) return fail(in.duplicate("kind"));
      if (auto done = in.enter_member(); !done) return propagate(done);
      auto k = in.kind();
      if (!k) return propagate(k);
      kind = *k;
    }
    if (!kind) return fail(in.missing("kind"));
    return FilterHead{*kind, in.members_left()};
  }
  if (form == '[') {
    if (auto done = in.begin_array(); !done) return propagate(done);
    bool first = true;
    auto more = in.next_element(first);
    if (!more) return propagate(more);
    if (!*more) {
      if (auto done = in.end_array(0); !done) return propagate(done);
      return fail(in.missing("kind"));
    }
    auto kind = in.kind();
    if (!kind) return propagate(kind);
    auto body = in.elements_left(first);
    if (!body) return propagate(body);
    return FilterHead{*kind, *body};
  }
  return fail(in.not_a_record(kFilterExpecting));
}

}  // namespace msp::request
