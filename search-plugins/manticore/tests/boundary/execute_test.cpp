// search_plugin_execute: the checks before dispatch, the envelope, the
// containment of internal failures and the encode-failure fallback.
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/frame.h"
#include "boundary/handle.h"
#include "json/document.h"
#include "json/writer.h"
#include "loaded_plugin.h"
#include "operations/meta.h"
#include "support/root_of.h"

namespace msp::boundary::testing {
namespace {

// The message is pasted in as it stands, so a caller whose text needs JSON escapes must pass it
// already escaped.
std::string error_envelope(const std::string& message) {
  return R"({"status":"error","data":null,"error":")" + message + R"("})";
}

// A handle from the loaded library, dropped at the end of the test. The
// default configuration points at a port where no server listens; none of
// these requests needs one.
class Execute : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but gtest still runs TearDown, so drop may be handed
  // a null handle.
  void SetUp() override { handle_ = plugin().init(nullptr); ASSERT_NE(handle_, nullptr); }
  void TearDown() override { plugin().drop(handle_); }
  std::string run(const char* request) const { return plugin().run(handle_, request); }
  SearchPluginHandle* handle_ = nullptr;
};

TEST_F(Execute, NullArgumentsStillGetAnEnvelope) {
  const std::string expected = error_envelope("null plugin handle or request");
  EXPECT_EQ(plugin().run(nullptr, R"({"operation":"describe","dataset":""})"), expected);
  EXPECT_EQ(plugin().run(handle_, nullptr), expected);
  EXPECT_EQ(plugin().run(nullptr, nullptr), expected);
}

TEST_F(Execute, RequestsRefusedBeforeDispatch) {
  struct Case {
    std::string request;
    std::string message;
  };
  // Columns count the bytes read so far: the object without a dataset is 24 bytes long, and in the
  // trailing-characters case the object ends at 37, a space is 38 and the bracket is 39. UTF-8
  // faults use a zero-based index instead; the text before the dataset's value fills bytes 0 to
  // 34, so the bad byte is at 35.
  const std::vector<Case> cases = {
      {"", "bad plugin request: EOF while parsing a value at line 1 column 0"},
      {"{}", "bad plugin request: missing field `operation` at line 1 column 2"},
      {R"({"operation":"describe"})", "bad plugin request: missing field `dataset` at line 1 column 24"},
      {R"({"operation":"describe","dataset":""} [])", "bad plugin request: trailing characters at line 1 column 39"},
      // UTF-8 faults carry the checker's message without the request prefix.
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"{\"operation\":\"describe\",\"dataset\":\"\xc3(\"}", "invalid utf-8 sequence of 1 bytes from index 35"},
      {"{\"operation\":\"describe\",\"dataset\":\"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(run(c.request.c_str()), error_envelope(c.message));
  }
}

TEST_F(Execute, DescribeAnswersTheSortedMetaObject) {
  // The dataset name is deliberately unknown: describe must answer without looking it up.
  std::string response = run(R"({"operation":"describe","dataset":"no such dataset"})");
  const std::string head = R"({"status":"ok","data":{)";
  const std::string tail = R"(,"error":""})";
  // Guards the arithmetic below: for a response shorter than the tail, the unsigned subtraction
  // would wrap and substr would throw.
  ASSERT_GT(response.size(), head.size() + tail.size());
  EXPECT_EQ(response.substr(0, head.size()), head);
  EXPECT_EQ(response.substr(response.size() - tail.size()), tail);
  // The head's last character is the brace that opens the data, hence the -1 and +1. With a head
  // of 23 bytes and a tail of 12, a 100-byte response gives 66 bytes starting at offset 22.
  std::string data = response.substr(head.size() - 1, response.size() - head.size() - tail.size() + 1);
  EXPECT_EQ(data, json::to_string(msp::testing::root_of(operations::describe_document())));
  EXPECT_EQ(data.substr(0, 15), R"({"abi_version":)");
}

TEST_F(Execute, OperationFailureIsPassedOnUnchanged) {
  EXPECT_EQ(run(R"({"operation":"get","dataset":"resources"})"), error_envelope("get requires document id"));
}

// Init accepts the empty url, so the error surfaces only once a request is run. This needs its own
// configuration and therefore does without the fixture.
TEST(ExecuteConfig, EmptyUrlMakesEveryRequestFailWithBuilderError) {
  SearchPluginHandle* handle = plugin().init(R"({"url":""})");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(plugin().run(handle, R"({"operation":"ping","dataset":""})"), error_envelope("builder error"));
  plugin().drop(handle);
}

TEST_F(Execute, OneHandleServesSeveralThreadsAtOnce) {
  const char* request = R"({"operation":"describe","dataset":""})";
  const std::string expected = run(request);
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  // The vector has its final size before any thread starts, so the captured references stay valid.
  // Each thread writes only its own element, which is why no lock is needed; the joins below must
  // come before the answers are read.
  for (std::string& answer : answers) {
    threads.emplace_back([this, &answer, request] {
      for (int i = 0; i < 20; ++i) answer = run(request);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, expected);
}

// --- Paths only the frame hooks reach, through the boundary layer linked directly.

operations::OperationResult throw_runtime_error(const transport::ManticoreClient&, const request::PluginRequest&) {
  throw std::runtime_error("broken invariant");
}
operations::OperationResult throw_bad_alloc(const transport::ManticoreClient&, const request::PluginRequest&) {
  throw std::bad_alloc();
}
// An int does not derive from std::exception, so a boundary that caught only that type would let
// this one through.
operations::OperationResult throw_int(const transport::ManticoreClient&, const request::PluginRequest&) { throw 7; }
operations::OperationResult awkward_message(const transport::ManticoreClient&, const request::PluginRequest&) {
  // Mixes characters that JSON must escape (quote, backslash, control characters) with ones that
  // may stay as they are: the slash, 0x7f and a two-byte UTF-8 letter.
  return fail("q\"b\\s/\n\t\x01\x7f\xc3\xa9");
}
// A NUL in a message or in data is escaped by the writer: such an envelope
// is handed over like any other.
operations::OperationResult message_with_nul(const transport::ManticoreClient&, const request::PluginRequest&) {
  // The explicit length keeps all three bytes; built from the bare literal, the string would end
  // at the NUL and hold just "a".
  return fail(std::string("a\0b", 3));
}
operations::OperationResult data_with_nul(const transport::ManticoreClient&, const request::PluginRequest&) {
  json::Document data;
  data.set_root(data.object({{std::string_view("k\0", 2), data.string(std::string_view("v\0", 2))}}));
  return data;
}
operations::OperationResult unsorted_data(const transport::ManticoreClient&, const request::PluginRequest&) {
  json::Document data;
  // The keys are given in the order z, a so that sorted output differs from insertion order.
  data.set_root(data.object({{"z", 1.5}, {"a", data.array({nullptr, "x"})}}));
  return data;
}

// Leaves text in the output before failing, so a test can tell whether the half-written part is
// discarded.
Status fail_encoding(const operations::Data&, json::MallocText& out) {
  out.append("{\"partial");
  return fail("cannot write \"this\"");
}
Status fail_encoding_with_nul(const operations::Data&, json::MallocText&) { return fail(std::string("nul \0 inside", 12)); }
Status throw_while_encoding(const operations::Data&, json::MallocText&) { throw std::bad_alloc(); }

// A handle of the test's own, whose frame hooks each test sets; the library's
// own come back with `restore_hooks()`.
class Seams : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_handle(nullptr);
    ASSERT_TRUE(made) << made.error().message;
    handle_ = std::move(*made);
  }
  void dispatch_with(FrameHooks::Dispatcher dispatcher) { handle_->hooks.dispatch = dispatcher; }
  void write_data_with(FrameHooks::DataWriter writer) { handle_->hooks.write_data = writer; }
  // Replaces the whole hooks object, so the dispatcher and the data writer are both reset,
  // whichever of them a test had set.
  void restore_hooks() { handle_->hooks = FrameHooks{}; }
  // The caller owns what execute returns, so the text is copied before it is released. Null is
  // turned into a marker first, because building a std::string from a null pointer is undefined;
  // the marker matches no envelope, so an unexpected null shows up as an ordinary mismatch.
  std::string run(const char* request) const {
    char* response = execute(handle_.get(), request);
    if (response == nullptr) return "<null>";
    std::string text(response);
    free_response(response);
    return text;
  }
  std::unique_ptr<SearchPluginHandle> handle_;
};

// Describe goes through the real dispatcher and needs no server. Ping is used in these tests only
// with a replaced dispatcher or a null handle, so it never goes out to a server.
constexpr const char* kDescribe = R"({"operation":"describe","dataset":""})";
constexpr const char* kPing = R"({"operation":"ping","dataset":""})";

TEST_F(Seams, AnyExceptionIsContainedAndTheHandleStaysUsable) {
  const std::string normal = run(kDescribe);
  ASSERT_EQ(normal.substr(0, 15), R"({"status":"ok",)");
  // Covers a standard exception, an allocation failure and a non-exception type. The answer after
  // each restore is compared with the one taken beforehand, so damage left in the handle by a
  // throw would show.
  for (FrameHooks::Dispatcher thrower : {throw_runtime_error, throw_bad_alloc, throw_int}) {
    dispatch_with(thrower);
    EXPECT_EQ(run(kPing), error_envelope("plugin panicked across request boundary"));
    restore_hooks();
    EXPECT_EQ(run(kDescribe), normal);
  }
}

// The dispatcher throws, so a request that reached it would answer with the panic message. Getting
// the specific refusal instead proves that the check came first.
TEST_F(Seams, ChecksAndDecodingRunBeforeDispatch) {
  dispatch_with(throw_runtime_error);
  EXPECT_EQ(run("{}"), error_envelope("bad plugin request: missing field `operation` at line 1 column 2"));
  EXPECT_EQ(run("\xff"), error_envelope("invalid utf-8 sequence of 1 bytes from index 0"));
  // Calls execute directly because run always passes the fixture's handle.
  char* response = execute(nullptr, kPing);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(std::string(response), error_envelope("null plugin handle or request"));
  free_response(response);
}

TEST_F(Seams, ErrorMessageIsEscapedLikeAnyJsonString) {
  dispatch_with(awkward_message);
  EXPECT_EQ(run(kPing), "{\"status\":\"error\",\"data\":null,\"error\":\"q\\\"b\\\\s/\\n\\t\\u0001\x7f\xc3\xa9\"}");
}

TEST_F(Seams, DataIsWrittenCompactWithSortedKeys) {
  dispatch_with(unsorted_data);
  EXPECT_EQ(run(kPing), R"({"status":"ok","data":{"a":[null,"x"],"z":1.5},"error":""})");
}

TEST_F(Seams, EncodeFailureGivesTheFallbackTextUnescaped) {
  write_data_with(fail_encoding);
  // The fallback has no data member, so error_envelope cannot build it. The writer's "{"partial"
  // must not appear, and the quotes inside the message arrive unescaped.
  EXPECT_EQ(run(kDescribe), R"({"status":"error","error":"response encode failed: cannot write "this""})");
  // Failures have no data to encode, so their envelope is unaffected.
  EXPECT_EQ(run("{}"), error_envelope("bad plugin request: missing field `operation` at line 1 column 2"));
}

TEST_F(Seams, TextHoldingNulIsNotReturned) {
  write_data_with(fail_encoding_with_nul);
  // The fallback does not escape its message, so a NUL in it would end the C string early; execute
  // returns null instead, and there is nothing to release.
  EXPECT_EQ(execute(handle_.get(), kDescribe), nullptr);
}

TEST_F(Seams, NulInWrittenTextIsEscapedAndReturned) {
  dispatch_with(message_with_nul);
  EXPECT_EQ(run(kPing), R"({"status":"error","data":null,"error":"a\u0000b"})");
  dispatch_with(data_with_nul);
  EXPECT_EQ(run(kPing), R"({"status":"ok","data":{"k\u0000":"v\u0000"},"error":""})");
}

// Containment has to span the encoding step as well as the dispatch: this throw happens after the
// operation has already succeeded.
TEST_F(Seams, ExceptionWhileEncodingIsContainedToo) {
  write_data_with(throw_while_encoding);
  EXPECT_EQ(run(kDescribe), error_envelope("plugin panicked across request boundary"));
  restore_hooks();
  EXPECT_EQ(run(kDescribe).substr(0, 15), R"({"status":"ok",)");
}

}  // namespace
}  // namespace msp::boundary::testing
