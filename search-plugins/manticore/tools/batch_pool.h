// The upserts of `import --jobs N`: batches handed over in input order and
// sent by up to N threads at once, each batch one request whose documents
// the plugin writes in order. With one job a batch is sent at once on the
// calling thread, as the import always did.
//
// Once a batch has failed no further batch is started: `submit` says so, and
// `finish` waits for the batches under way and gives the failure of the
// first failed batch in input order. The documents of the batches answered
// "ok" are counted, whichever finished first; with more than one job they
// need not be the first ones of the input, but every document before the
// first line of the first failed batch is among them.
//
// `submit`, `written` and `finish` belong to the thread that reads the
// input; `send` runs on the pool's threads (several at once with N > 1) and
// must be safe for that. There, running out of memory fails the batch with
// "out of memory"; with one job it reaches the caller of `submit`.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace msp::tools {

class BatchPool {
 public:
  // Sends one batch of document lines; the failure text, or nullopt for "ok".
  using Send = std::function<std::optional<std::string>(const std::vector<std::string>& lines)>;

  // The failed batch, its lines and their line numbers in the input, and why.
  struct Failure {
    std::vector<std::string> lines;
    std::vector<std::size_t> numbers;
    std::string why;
  };

  // Starts the threads; throws what starting one throws (after stopping
  // those already started).
  BatchPool(std::size_t jobs, Send send);
  ~BatchPool();  // waits for the batches under way
  BatchPool(const BatchPool&) = delete;
  BatchPool& operator=(const BatchPool&) = delete;

  // Hands over a batch, its lines and their line numbers in the input; blocks
  // while `jobs` batches are under way. False once a batch has failed (this
  // one or an earlier one): hand over no more.
  bool submit(std::vector<std::string> lines, std::vector<std::size_t> numbers);
  // Documents of the batches answered "ok" so far.
  std::size_t written() const;
  // Waits for every batch handed over and stops the threads; the first failed
  // batch in input order, if any.
  std::optional<Failure> finish();

 private:
  struct Batch {
    std::size_t index;
    std::vector<std::string> lines;
    std::vector<std::size_t> numbers;
  };

  void work() MSP_EXCLUDES(mu_);
  // Counts the outcome of one batch.
  void settle(Batch& batch, std::optional<std::string> failure) MSP_REQUIRES(mu_);

  const std::size_t jobs_;
  const Send send_;
  mutable Mutex mu_;
  CondVar changed_;
  std::deque<Batch> waiting_ MSP_GUARDED_BY(mu_);
  std::size_t under_way_ MSP_GUARDED_BY(mu_) = 0;  // handed over and not yet settled
  std::size_t next_index_ MSP_GUARDED_BY(mu_) = 0;
  std::size_t written_ MSP_GUARDED_BY(mu_) = 0;
  std::optional<std::size_t> failed_index_ MSP_GUARDED_BY(mu_);
  std::optional<Failure> failure_ MSP_GUARDED_BY(mu_);
  bool stopping_ MSP_GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;  // the reading thread's alone
};

}  // namespace msp::tools
