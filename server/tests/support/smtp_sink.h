// A real SMTP server for tests: aiosmtpd (Debian's python3-aiosmtpd) on a free loopback port,
// with the login velmora / s3cret, storing each message as a file. Started by the constructor,
// stopped by the destructor; one test thread.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_server.h"

namespace velmora::testing {

class SmtpSink {
 public:
  SmtpSink() : dir_(make_temp_dir("velmora-smtp")) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::string script = std::string(VELMORA_SOURCE_DIR) + "/support/smtp_sink.py";
      execl("/usr/bin/python3", "python3", script.c_str(), dir_.c_str(), "velmora", "s3cret", (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (fscanf(f, "%d", &port_) != 1) throw std::runtime_error("the SMTP sink did not start");
    fclose(f);
  }
  ~SmtpSink() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }
  std::vector<std::string> messages(size_t at_least = 0) const {
    for (int i = 0; i < 100; ++i) {
      std::vector<std::string> out;
      for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }
      if (out.size() >= at_least) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace velmora::testing
