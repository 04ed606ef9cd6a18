// What setctl-sweep asks of the system: files and folders, child programs,
// the signals that stop a study. The study's logic goes through this seam
// only, so its tests can make a disk fill up or a program fail to start.
// Errors are values: an empty string for success, else the line to show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace setctl::sweep {

// A regular file somewhere below a folder, named relative to it with '/'.
struct TreeFile {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t inode = 0;
  bool executable = false;
};

struct Command {
  std::vector<std::string> argv;                                 // argv[0]: the program's path
  std::vector<std::pair<std::string, std::string>> environment;  // added to ours
  std::string input = "/dev/null";
  std::string output = "/dev/null";
  std::string error_output;    // empty: the same file as `output`
  bool inherit_error = false;  // standard error stays ours
  std::string folder;          // where it starts; ours when empty
  // In a process group of its own, so that what it starts can be ended with
  // it and a terminal's Ctrl+C reaches only us.
  bool own_group = false;
  // Started even after a stop signal: a question to Slurm while the study
  // shows what it knows. Anything else is refused once a stop is asked.
  bool even_if_stopped = false;
};

// How a child ended: its exit code, 128+N when killed by signal N, -1 when it
// could not be started (with `problem` saying why).
struct Finished {
  int status = -1;
  std::string problem;
  bool signalled = false;  // killed by a signal, not ended by itself
};

class SweepOs {
 public:
  virtual ~SweepOs() = default;

  virtual bool is_directory(const std::string& path) = 0;
  virtual bool is_file(const std::string& path) = 0;
  // Makes the folder and the ones above it that are missing.
  virtual std::string make_directories(const std::string& path) = 0;
  // Makes one folder, whose parent must be there.
  virtual std::string make_directory(const std::string& path) = 0;
  // Gives a folder made private the mode that mkdir would have given it.
  virtual std::string share_as_made(const std::string& path) = 0;
  // A new, empty folder `parent/prefixXXXXXX`, its path in `made`.
  virtual std::string make_unique_directory(const std::string& parent, const std::string& prefix,
                                            std::string& made) = 0;
  // Every regular file below `root`, followed through symbolic links; a
  // FIFO, device or socket is an error, as no run needs one.
  virtual std::string list_files(const std::string& root, std::vector<TreeFile>& files) = 0;
  // A new file `to` with the bytes of `from`, replacing any file of that
  // name; mode 0755 when `executable`, else 0644, never more. Every file
  // read or written here must be a regular one: a FIFO is an error, never
  // a wait.
  virtual std::string copy_file(const std::string& from, const std::string& to,
                                bool executable) = 0;
  // Made with the modes the umask leaves, so that a colleague of the group
  // reads the study's records as its owner does.
  virtual std::string write_file(const std::string& path, const std::string& bytes) = 0;
  virtual std::optional<std::string> read_file(const std::string& path) = 0;
  virtual std::string rename(const std::string& from, const std::string& to) = 0;
  // Swaps the names of two folders in one step, so that a kill at any
  // instant leaves each name holding one whole folder. `unsupported` is set
  // when the file system cannot (then nothing was done).
  virtual std::string exchange(const std::string& from, const std::string& to,
                               bool& unsupported) = 0;
  // What tells one file or folder from another whatever its name: its
  // device and inode; nullopt when it is not there.
  virtual std::optional<std::string> identity(const std::string& path) = 0;
  // Removes a folder with everything in it, folders a run made read-only
  // included; quiet about what is already gone, else why it stays.
  virtual std::string remove_tree(const std::string& path) = 0;
  // The names in a folder, "." and ".." left out.
  virtual std::vector<std::string> names_in(const std::string& path) = 0;
  // The absolute path with no symbolic link, or nullopt when it is not there.
  virtual std::optional<std::string> real_path(const std::string& path) = 0;
  // Whether two names that differ only in the case of their letters name one
  // file here, as on Windows: paths are then compared with it folded.
  virtual bool names_fold_case() = 0;
  // When a file was last changed, in seconds since 1970; nullopt when it is
  // not there.
  virtual std::optional<std::int64_t> modified_s(const std::string& path) = 0;

  // Takes the lock of `path` (made when missing) without waiting, and writes
  // `holder` into it: a handle >= 0, or -1 with `problem` set. When someone
  // else holds it, `held_by` is what they wrote and `problem` stays empty.
  // The lock works across the nodes of a shared file system.
  virtual int lock(const std::string& path, const std::string& holder, std::string& held_by,
                   std::string& problem) = 0;
  virtual void unlock(int handle) = 0;
  // What the holder of the lock of `path` wrote, or nullopt when nobody
  // holds it. Only reads: a colleague who may not write the out folder
  // still sees who runs a case.
  virtual std::optional<std::string> lock_holder(const std::string& path) = 0;

  // Starts a child; its id, or -1 with the reason in `problem`.
  virtual int start(const Command& command, std::string& problem) = 0;
  // Waits for `child` (or for any child when -1): its id and how it ended.
  // Returns {0, ...} when a stopping signal or the tick came first.
  virtual std::pair<int, Finished> wait(int child, bool tick) = 0;
  // Asks a child to end (SIGTERM), which setctl passes on to its own child.
  virtual void stop(int child) = 0;
  // Ends at once what is left of a child's process group.
  virtual void kill_group(int child) = 0;
  // From now on, what a child of ours leaves running when it ends (a
  // program that left its process group or session included) becomes our
  // child, not the system's, so that `end_strays` can end it.
  virtual void adopt_orphans() = 0;
  // Once orphans are adopted: ends every child of ours but `keep`, each
  // with its process group, and waits for them; nothing otherwise.
  virtual void end_strays(const std::vector<int>& keep) = 0;
  // The signal that asked this process to stop (SIGINT, SIGTERM, SIGHUP), or 0.
  virtual int stop_signal() = 0;
  // How many stop signals came so far: each one is passed on.
  virtual int stop_count() = 0;

  virtual std::optional<std::string> environment(const std::string& name) = 0;
  // The folder this program was started from: its siblings live there.
  virtual std::string own_directory() = 0;
  // The file of the program `name` in `folder`, as this system names
  // programs (Windows adds .exe).
  virtual std::string program_path(const std::string& folder, const std::string& name) = 0;
  // The folder for temporary files when TMPDIR names none.
  virtual std::string temp_directory() = 0;
  // What C:\ is when SETCTL_DRIVE_C names nothing, followed by "/rest":
  // empty for the root of a POSIX system, the drive itself on Windows.
  virtual std::string drive_c() = 0;
  // Who runs setctl in the installation `folder` now, by the mark a run
  // keeps on it ("pid N"), or nullopt when nobody does.
  virtual std::optional<std::string> installation_user(const std::string& folder) = 0;
  virtual std::int64_t monotonic_ms() = 0;
  // Seconds since 1970, for the dates shown of earlier results.
  virtual std::int64_t now_s() = 0;
  // This machine's name and this process's id: who holds a lock.
  virtual std::string host_name() = 0;
  virtual int process_id() = 0;
  virtual unsigned cpu_count() = 0;
  virtual bool is_terminal(int stream) = 0;
  virtual void write(int stream, const std::string& bytes) = 0;
  // Sleeps, or not at all once a stop signal has come.
  virtual void sleep_ms(int ms) = 0;
};

// The real one, for this process; its signal handlers are set up on first use.
SweepOs& system_os();

}  // namespace setctl::sweep
