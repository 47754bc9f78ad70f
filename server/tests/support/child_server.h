// velmora-server run as a child process, for what an in-process server cannot show: a kill -9
// in the middle of its life, and the real command line. Reads the listening line to learn the
// ports. Not thread-safe; kills the child on destruction if it still runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "app/server.h"

namespace velmora::testing {

class ChildServer {
 public:
  // Starts `velmora-server serve --data-dir DIR` on ephemeral ports plus `extra` arguments.
  ChildServer(const std::string& data_dir, const std::vector<std::string>& extra = {});
  ~ChildServer();

  const BoundPorts& ports() const { return ports_; }
  const std::string& listening_line() const { return line_; }
  std::string stderr_text() const;
  void kill_hard();  // SIGKILL, then reaps
  int terminate();   // SIGTERM; returns the exit status

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string err_path_;
  std::string line_;
  BoundPorts ports_;
};

// Runs the binary to completion with `input` on stdin; returns exit code, stdout and stderr.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
RunResult run_binary(const std::vector<std::string>& args, const std::string& input = "");

}  // namespace velmora::testing
