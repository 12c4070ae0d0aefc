// A minimal keep-alive HTTP/1.1 server on 127.0.0.1 that answers every POST
// with one canned answer, for the end-to-end benchmarks; or, given several,
// the n-th request served (over all connections) with answer n modulo their
// count, so that consecutive scroll pages carry different tokens.
//
// It must never be what a benchmark measures: the whole answer (head and body)
// is prepared once at construction (every one of them) and sent with one write per request, every
// accepted connection is served by a thread of its own, and a request is only
// framed (head up to the blank line, then Content-Length bytes of body), never
// interpreted. The first request body it receives is kept, so the raw-client
// baselines can send exactly the bytes the plugin sent.
//
// `cpu_seconds` is the CPU time consumed so far by all connection threads
// (read from each thread's CPU clock; finished threads keep their last reading),
// for reporting the server's share of a benchmark's CPU.
//
// Paced, it sends each answer the way a server that produces its answer while
// writing it does: in pieces of `chunk_bytes` (head included in the first),
// the first at once and the others on a fixed schedule, piece i at
// i / (pieces - 1) of `seconds` after the first, by absolute deadlines so
// that late wake-ups do not add up; a piece that is late goes at once.
//
// Thread-safety: every member may be called from any thread. Destruction closes
// the listening socket and every connection and joins all threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace msp::bench {

// How an answer is written: whole in one write (the default), or in pieces
// spread over `seconds`.
struct Pace {
  std::size_t chunk_bytes = 0;  // 0: one write
  double seconds = 0;
};

class BenchServer {
 public:
  explicit BenchServer(std::string answer_body, Pace pace = {});
  explicit BenchServer(const std::vector<std::string>& answer_bodies, Pace pace = {});  // at least one
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"
  std::size_t answer_size() const { return body_size_; }  // of the first answer
  std::uint64_t requests() const { return requests_.load(std::memory_order_relaxed); }
  double cpu_seconds();
  // The body of the first request served ("" before any).
  std::string first_body();

 private:
  struct Connection {
    int fd = -1;
    clockid_t clock{};
    bool clock_valid = false;
    bool done = false;
    double final_cpu = 0.0;
    std::thread thread;
  };

  void accept_loop();
  void serve(Connection* c);

  Pace pace_;
  std::vector<std::string> responses_;  // head and body of each answer, ready to send
  std::size_t body_size_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> next_answer_{0};
  std::mutex mu_;
  std::vector<Connection*> connections_;
  std::string first_body_;
  std::atomic<bool> have_first_body_{false};
  std::thread acceptor_;
};

}  // namespace msp::bench
