// An X server of our own for tests that need one: Xvfb started on a display number it picks
// itself, stopped when the object goes. Header-only so any test program can take it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// An Xvfb with one screen of the given geometry and depth and extra options, stopped when
// the object goes.
class xvfb {
 public:
  xvfb(const std::string& screen, std::vector<std::string> extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) {
      why_ = "no pipe";
      return;
    }
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                     "0", screen, "-nolisten", "tcp", "-nocursor"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      why_ = "fork failed";
      return;
    }
    // The server writes its display number once it takes connections.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
      why_ = "Xvfb " + screen + " did not start (is the package xvfb installed?)";
      return;
    }
    name_ = ":" + number;
  }
  ~xvfb() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    const pid_t pid = pid_;
    pid_ = -1;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  bool up() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string name_, why_;
};

#define START_XVFB(var, ...) \
  xvfb var(__VA_ARGS__);     \
  if (!var.up()) {           \
    GTEST_SKIP() << var.why(); \
  }

