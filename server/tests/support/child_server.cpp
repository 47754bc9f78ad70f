/*
 * Runs the server binary as a separate process, either as a long-lived server or as one command
 * run to its end. Both go through spawn, which returns the read end of the child's stdout and, on
 * request, the write end of its stdin, while stderr goes to a file read back later. A ChildServer
 * is ready once its constructor has parsed the first stdout line. Stopping it reaps the process
 * and sets pid_ to -1, so a later stop or the destructor cannot signal a pid that is no longer
 * ours.
 */
#include "support/child_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "support/test_server.h"

namespace velmora::testing {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Forks and execs the server binary with stdout to a pipe and stderr to a file.
pid_t spawn(const std::vector<std::string>& args, int* out_fd, const std::string& err_path, int* in_fd) {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    close(out[0]);
    close(out[1]);
    close(in[0]);
    close(in[1]);
    std::vector<char*> argv;
    std::string bin = VELMORA_SERVER_BINARY;
    argv.push_back(bin.data());
    // execv wants mutable char pointers, so argv points into this copy, which stays alive until
    // the new image replaces the process.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  // While the parent holds a write end, reading out[0] would never reach end of file, even after
  // the child exits.
  close(out[1]);
  close(in[0]);
  *out_fd = out[0];
  if (in_fd)
    *in_fd = in[1];
  else
    close(in[1]);
  return pid;
}

}  // namespace

ChildServer::ChildServer(const std::string& data_dir, const std::vector<std::string>& extra)
    : err_path_(data_dir + ".stderr") {
  std::vector<std::string> args{"serve",           "--data-dir", data_dir,        "--api-port", "0",
                                "--accounts-port", "0",          "--portal-port", "0"};
  // As in TestServer: workspaces answer in Agent mode unless a test names another plan (a later
  // --starting-plan among `extra` wins).
  args.insert(args.end(), {"--starting-plan", "pro"});
  args.insert(args.end(), extra.begin(), extra.end());
  pid_ = spawn(args, &out_fd_, err_path_, nullptr);
  // A child that dies early ends this loop by end of file; parse then yields null for the empty or
  // partial line and the branch below reports it.
  char c;
  while (read(out_fd_, &c, 1) == 1 && c != '\n') line_ += c;
  nlohmann::json j = parse(line_);
  if (!j.is_object()) {
    // A constructor that throws gets no destructor call, so the child is reaped here.
    kill_hard();
    throw std::runtime_error("no listening line; stderr: " + stderr_text());
  }
  ports_.api = j["api"];
  ports_.accounts = j["accounts"];
  ports_.portal = j["portal"];
  if (j["web"].is_number()) ports_.web = j["web"].get<int>();
}

ChildServer::~ChildServer() {
  if (pid_ > 0) kill_hard();
  if (out_fd_ >= 0) close(out_fd_);
  unlink(err_path_.c_str());
}

std::string ChildServer::stderr_text() const { return read_all(err_path_); }

void ChildServer::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int ChildServer::terminate() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A death by signal is reported as 128 plus its number, so an unhandled SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult run_binary(const std::vector<std::string>& args, const std::string& input) {
  char tmpl[] = "/tmp/velmora-run-XXXXXX";
  int tmp = mkstemp(tmpl);
  if (tmp >= 0) close(tmp);
  int out_fd = -1, in_fd = -1;
  pid_t pid = spawn(args, &out_fd, tmpl, input.empty() ? nullptr : &in_fd);
  if (in_fd >= 0) {
    ssize_t ignored = write(in_fd, input.data(), input.size());
    (void)ignored;
    close(in_fd);
  }
  RunResult r;
  char buf[4096];
  // Stdout is drained before waitpid, because a child blocked on a full pipe would never exit.
  ssize_t n;
  while ((n = read(out_fd, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(out_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_all(tmpl);
  unlink(tmpl);
  return r;
}

}  // namespace velmora::testing
