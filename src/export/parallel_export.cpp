#include "src/export/parallel_export.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "src/platform/error.h"

namespace quorvel {
namespace {

// How many tags past the one whose turn it is each worker may read ahead.
// A staging file waiting for its turn holds a descriptor but no buffer, so
// the bound only keeps the work a failing run throws away small while
// letting fast workers pass a slow tag.
constexpr std::int32_t kReadAheadPerWorker = 4;

}  // namespace

ParallelTagExporter::ParallelTagExporter(Env& env, const std::vector<Connection*>& connections,
                                         std::string base_query, const DayBoundaries& boundaries,
                                         std::string output_dir, TagSequence tags,
                                         FileTextEncoder file_text)
    : env_(env),
      reader_(env, std::move(base_query), boundaries),
      output_dir_(std::move(output_dir)),
      file_text_(file_text),
      tags_(std::move(tags)),
      read_ahead_(static_cast<std::int32_t>(connections.size()) * kReadAheadPerWorker) {
  try {
    for (Connection* connection : connections) {
      workers_.emplace_back(&ParallelTagExporter::Work, this, std::ref(*connection));
    }
  } catch (const std::system_error& error) {
    // Fewer workers are slower, not wrong; none at all cannot export.
    if (workers_.empty()) {
      throw Error(std::string("cannot start a thread to read the tags: ") + error.what());
    }
  }
}

ParallelTagExporter::~ParallelTagExporter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_reading_.store(true, std::memory_order_relaxed);
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // The run ended before these tags' turns: their files were never its
  // output.
  for (auto& [position, slot] : slots_) {
    if (slot.file != nullptr) slot.file->Discard();
  }
}

NameHeld ParallelTagExporter::HeldByCompleter() {
  return [this](const std::string& final_path) { return completer_.Holds(final_path); };
}

bool ParallelTagExporter::HasWork() const {
  if (reread_.position != 0 && !reread_.taken) return true;
  return next_to_start_ <= tags_.count && next_to_start_ - turn_ < read_ahead_;
}

void ParallelTagExporter::Work(Connection& connection) {
  // The connection's formatter and writer, for every tag it reads.
  LineWriter writer(env_);
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || HasWork(); });
    if (stopping_) return;
    bool reread = false;
    std::int32_t position = 0;
    if (reread_.position != 0 && !reread_.taken) {
      reread_.taken = true;
      reread = true;
      position = reread_.position;
    } else {
      position = next_to_start_++;
      slots_[position];
    }
    lock.unlock();
    if (reread) {
      ReadAgain(connection, writer, position);
    } else {
      ReadAhead(connection, writer, position);
    }
    lock.lock();
    // ExportTag waits for the tag whose turn it is, or for the tag read
    // again.
    if (reread || position == turn_) turn_done_.notify_one();
  }
}

void ParallelTagExporter::ReadAhead(Connection& connection, LineWriter& writer,
                                    std::int32_t position) {
  const std::string_view tag_name = tags_.name(position);
  TagResult result;
  std::unique_ptr<ExportFile> file;
  try {
    result = reader_.Read(
        connection, tag_name,
        [&] {
          return ExportFile::CreateStaging(env_, output_dir_, tag_name, std::to_string(position),
                                           file_text_);
        },
        file, writer, &stop_reading_);
    // Its sync is left to the completer, at its turn: a worker that waited
    // for the disk here would leave its connection idle, and the disk would
    // get the data of a whole round of tags at once instead of as it comes.
    file->Park();
  } catch (...) {
    // Whatever went wrong is found again when the tag is read at its turn,
    // and reported there as one connection reports it.
    if (file != nullptr) file->Discard();
    file.reset();
  }
  const std::lock_guard lock(mutex_);
  Slot& slot = slots_[position];
  slot.done = true;
  slot.result = std::move(result);
  slot.file = std::move(file);
}

void ParallelTagExporter::ReadAgain(Connection& connection, LineWriter& writer,
                                    std::int32_t position) {
  const std::string_view tag_name = tags_.name(position);
  TagResult result;
  std::unique_ptr<ExportFile> file;
  std::exception_ptr failure;
  try {
    result = reader_.Read(
        connection, tag_name,
        [&] {
          return ExportFile::Create(env_, output_dir_, tag_name, HeldByCompleter(), file_text_);
        },
        file, writer);
  } catch (...) {
    failure = std::current_exception();
    // The rows read so far stay in the tag's .part file.
    if (file != nullptr) file->Abandon();
    file.reset();
  }
  const std::lock_guard lock(mutex_);
  reread_.done = true;
  reread_.result = std::move(result);
  reread_.file = std::move(file);
  reread_.failure = failure;
}

TagResult ParallelTagExporter::ExportTag(std::int32_t position) {
  Slot slot;
  {
    std::unique_lock lock(mutex_);
    turn_done_.wait(lock, [&] {
      const auto found = slots_.find(position);
      return found != slots_.end() && found->second.done;
    });
    slot = std::move(slots_[position]);
    slots_.erase(position);
    turn_ = position + 1;
  }
  // One more tag may be read ahead now.
  work_.notify_one();
  if (slot.file != nullptr) {
    try {
      slot.file->Claim(HeldByCompleter());
    } catch (const Error&) {
      slot.file->Discard();
      slot.file.reset();
    }
  }
  if (slot.file == nullptr) {
    std::unique_lock lock(mutex_);
    reread_ = Reread{};
    reread_.position = position;
    work_.notify_one();
    turn_done_.wait(lock, [this] { return reread_.done; });
    Reread reread = std::move(reread_);
    reread_ = Reread{};
    lock.unlock();
    if (reread.failure) std::rethrow_exception(reread.failure);
    slot.result = std::move(reread.result);
    slot.file = std::move(reread.file);
  }
  slot.result.file_path = slot.file->final_path();
  completer_.Hand(std::move(slot.file));
  return slot.result;
}

void ParallelTagExporter::Finish() { completer_.Wait(); }

std::exception_ptr ParallelTagExporter::FinishAfterFailure() noexcept {
  return completer_.TakeFailure();
}

}  // namespace quorvel
