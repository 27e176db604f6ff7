#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "src/historian/libpq/pg_connection.h"

namespace quorvel {

// Keeps the server's write-ahead log written out while writers fill it.
//
// Several writers fill the log faster than the server's log writer writes
// it out; then each writer, whenever the log's buffers are full, writes
// out a page of them itself, one writer after the other under one lock,
// and they spend most of their time waiting for each other there. A
// commit instead writes out everything the log holds in one go, also what
// other transactions put there. So, on a connection of its own, the
// flusher looks every 2 ms how much of the log is not written out yet and,
// when it is more than a megabyte, commits a transaction that only takes
// a transaction id: the commit writes out the log, and the writers find
// room in its buffers. The writers' own transactions are untouched: each
// commit of theirs still waits until its log is on disk.
//
// The flusher only makes writing faster: when its connection fails, it
// stops, and the writers go on (a lost server fails them by themselves).
class PgLogFlusher {
 public:
  explicit PgLogFlusher(std::unique_ptr<postgres::PgConnection> connection);
  // Stops the flusher and waits for it.
  ~PgLogFlusher();
  PgLogFlusher(const PgLogFlusher&) = delete;
  PgLogFlusher& operator=(const PgLogFlusher&) = delete;

 private:
  void Run();

  std::unique_ptr<postgres::PgConnection> connection_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorvel
