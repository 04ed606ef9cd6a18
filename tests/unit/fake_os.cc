/*
 * Keeps a whole operating system in memory for tests. Files are a map from name to content and
 * folders are a set. Each open file is an entry from handle to name, access and read position.
 * Every call first checks the failure tables the test filled in, and only then does the ordinary
 * work. Standard streams use the fixed handles 0 to 2, and file handles count up from 10. run and
 * append_whole also drive the clocks and the termination countdowns declared in the header.
 */
#include "fake_os.h"

#include <algorithm>
#include <cstring>

namespace setctl::testing {

// C:\ZEMB is there from the start, so tests can put files in it without adding the folder.
FakeOs::FakeOs() {
  add_directory("C:\\ZEMB");
}

std::optional<std::string> FakeOs::file(const std::string& name) const {
  const auto found = files_.find(name);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

void FakeOs::set_console_input(std::string bytes) {
  console_input_ = true;
  input_ = std::move(bytes);
  input_position_ = 0;
}

void FakeOs::set_redirected_input(std::string bytes, std::size_t chunk) {
  console_input_ = false;
  input_ = std::move(bytes);
  input_position_ = 0;
  input_chunk_ = chunk;
}

// "C:\ZEMB\X" gives "C:\ZEMB". A name with no backslash gives the empty string, so opening it
// fails with kPathNotFound unless "" was added as a folder.
std::string FakeOs::directory_of(const std::string& name) {
  const auto slash = name.find_last_of('\\');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

bool FakeOs::exists(const std::string& name) {
  return files_.count(name) > 0 || directories_.count(name) > 0;
}

OpenResult FakeOs::open(const std::string& name, Access access, Creation creation) {
  // A refusal is checked before anything else, so it wins even over a missing folder or file.
  if (const auto refused = refused_opens_.find({name, access}); refused != refused_opens_.end()) {
    return {-1, refused->second};
  }
  // Opening a folder here gives kAccessDenied, while open_journal reports kIsFolder for the same
  // case.
  if (directories_.count(name) > 0) return {-1, Cause::kAccessDenied};
  if (directories_.count(directory_of(name)) == 0) return {-1, Cause::kPathNotFound};
  const bool present = files_.count(name) > 0;
  // kCreateNew makes an empty file and fails with kExists if the file is already there. Any other
  // creation mode needs an existing file.
  if (creation == Creation::kCreateNew) {
    if (present) return {-1, Cause::kExists};
    files_[name] = "";
  } else if (!present) {
    return {-1, Cause::kNotFound};
  }
  // Handles only count up and are never reused, so a closed handle stays unknown.
  const FileHandle handle = next_handle_++;
  handles_[handle] = OpenFile{name, access, 0};
  return {handle, Cause::kNone};
}

IoResult FakeOs::read(FileHandle file, char* buffer, std::size_t size) {
  if (file == kStdin) return read_input(buffer, size);
  const auto open = handles_.find(file);
  if (open == handles_.end()) return {0, Cause::kOther};
  OpenFile& handle = open->second;
  if (handle.access == Access::kWrite) return {0, Cause::kAccessDenied};
  const std::string& content = files_[handle.name];
  // A position past the end clamps what is available to zero.
  std::size_t available = content.size() - std::min(handle.position, content.size());
  // Take good_bytes 4 for a 10-byte file. A first read of 8 bytes returns 4. The next read starts
  // at position 4, which is not below 4, so it returns the cause with no bytes.
  if (const auto failure = read_failures_.find(handle.name); failure != read_failures_.end()) {
    if (handle.position >= failure->second.bytes) return {0, failure->second.cause};
    available = std::min(available, failure->second.bytes - handle.position);
  }
  const std::size_t count = std::min(size, available);
  std::memcpy(buffer, content.data() + handle.position, count);
  handle.position += count;
  return {count, Cause::kNone};
}

IoResult FakeOs::read_input(char* buffer, std::size_t size) {
  // The input failure's byte count is an absolute position in the input, because fail_input_reads
  // adds the current position when it is set.
  std::size_t count = std::min({size, input_.size() - input_position_, input_chunk_});
  if (input_failure_) {
    if (input_position_ >= input_failure_->bytes) return {0, input_failure_->cause};
    count = std::min(count, input_failure_->bytes - input_position_);
  }
  // A console read stops after a newline: "ab\ncd" read from position 0 gives 3 bytes, then 2.
  if (console_input_) {
    const auto line_end = input_.find('\n', input_position_);
    if (line_end != std::string::npos) count = std::min(count, line_end + 1 - input_position_);
  }
  std::memcpy(buffer, input_.data() + input_position_, count);
  input_position_ += count;
  return {count, Cause::kNone};
}

IoResult FakeOs::write_to(const std::string& target, std::string& sink, const char* data,
                          std::size_t size) {
  // A one-shot failure is used up by the write that meets it, and that write stores nothing.
  if (const auto once = next_write_failures_.find(target); once != next_write_failures_.end()) {
    const Cause cause = once->second;
    next_write_failures_.erase(once);
    return {0, cause};
  }
  std::size_t count = size;
  Cause cause = Cause::kNone;
  // The room shrinks by what is written. With room 5, a write of 8 stores 5 and returns the cause.
  // Later writes find room 0 and store nothing.
  if (const auto failure = write_failures_.find(target); failure != write_failures_.end()) {
    if (failure->second.bytes < size) {
      count = failure->second.bytes;
      cause = failure->second.cause;
    }
    failure->second.bytes -= count;
  }
  sink.append(data, count);
  return {count, cause};
}

IoResult FakeOs::write(FileHandle file, const char* data, std::size_t size) {
  // Standard streams are keyed by "<stdout>" and "<stderr>", which are the names the failure
  // setters expect.
  if (file == kStdout) return write_to("<stdout>", stdout_, data, size);
  if (file == kStderr) return write_to("<stderr>", stderr_, data, size);
  const auto open = handles_.find(file);
  if (open == handles_.end() || open->second.access == Access::kRead) {
    return {0, Cause::kOther};
  }
  return write_to(open->second.name, files_[open->second.name], data, size);
}

Cause FakeOs::close(FileHandle file) {
  const auto open = handles_.find(file);
  if (open == handles_.end()) return Cause::kOther;
  const auto failure = close_failures_.find(open->second.name);
  handles_.erase(open);
  // The handle is erased before the result is chosen, so a failing close still releases the file.
  return failure == close_failures_.end() ? Cause::kNone : failure->second;
}

FileHandle FakeOs::standard(StdStream stream) {
  switch (stream) {
    case StdStream::kInput:
      return kStdin;
    case StdStream::kOutput:
      return kStdout;
    case StdStream::kError:
      return kStderr;
  }
  // Reached only for a value outside the enum.
  return -1;
}

ProgramResult FakeOs::run(const std::string& program, const std::string& /*command_name*/,
                          const std::vector<std::string>& arguments) {
  // The call and the journal-held flag are recorded even when the program cannot start.
  calls_.push_back({program, arguments});
  journal_held_at_starts_.push_back(journal_locked_ && handles_.count(journal_handle_) > 0);
  const auto code = exit_codes_.find(program);
  // A program that cannot start returns before the pending child task is taken, so that task waits
  // for the next started child.
  if (code == exit_codes_.end()) {
    return {false, files_.count(program) > 0 ? Cause::kNotProgram : Cause::kNotFound, 0};
  }
  std::function<void()> task = std::move(next_child_task_);
  next_child_task_ = nullptr;
  std::int64_t duration = 0;
  if (const auto found = durations_.find(program); found != durations_.end()) {
    duration = found->second;
  }
  // Take after_ms 50 and a duration of 80 ms. The clock moves 50 ms, the task runs, then the clock
  // moves 30 ms. A shorter child drops the task without running it.
  const std::int64_t task_at = next_child_after_ms_ * 1000000;
  if (task && duration >= task_at) {
    advance_clock(task_at);
    task();
    advance_clock(duration - task_at);
  } else {
    advance_clock(duration);
  }
  const auto signal = signals_.find(program);
  return {true, Cause::kNone, code->second, signal == signals_.end() ? 0 : signal->second};
}

OpenResult FakeOs::open_journal(const std::string& path) {
  if (const auto refused = refused_opens_.find({path, Access::kWrite});
      refused != refused_opens_.end()) {
    return {-1, refused->second};
  }
  if (directories_.count(path) > 0) return {-1, Cause::kIsFolder};
  if (directories_.count(directory_of(path)) == 0) return {-1, Cause::kPathNotFound};
  // Creates an empty entry only when the path is absent; existing content is kept.
  files_[path];
  const FileHandle handle = next_handle_++;
  handles_[handle] = OpenFile{path, Access::kWrite, 0};
  // run compares this handle with the open handles to tell whether the journal was held at each
  // start.
  journal_handle_ = handle;
  return {handle, Cause::kNone};
}

IoResult FakeOs::append_whole(FileHandle file, const char* data, std::size_t size) {
  const auto open = handles_.find(file);
  if (open == handles_.end()) return {0, Cause::kOther};
  // Every attempt is recorded, including appends that later fail.
  appends_.emplace_back(data, size);
  std::string& content = files_[open->second.name];
  const std::size_t before = content.size();
  const IoResult written = write_to(open->second.name, content, data, size);
  // When the countdown ends, end_by may throw Ended. The exception then leaves before the cut-back
  // below, so a short append stays as written.
  if (appends_to_signal_ > 0 && --appends_to_signal_ == 0) end_by(15);
  if (written.count == size) return written;
  // As the real systems do it: what landed of a failed append is cut back.
  content.resize(before);
  // A short write that reported no cause is given kDiskFull.
  return {0, written.cause == Cause::kNone ? Cause::kDiskFull : written.cause};
}

IoResult FakeOs::append_whole_parts(FileHandle file, const std::string_view* parts,
                                    std::size_t count) {
  std::string whole;
  // The parts are joined so that they land, and are recorded, as a single append.
  for (std::size_t i = 0; i < count; ++i) whole.append(parts[i]);
  return append_whole(file, whole.data(), whole.size());
}

std::optional<std::string> FakeOs::environment(const std::string& name) {
  const auto found = env_.find(name);
  if (found == env_.end()) return std::nullopt;
  return found->second;
}

}  // namespace setctl::testing
