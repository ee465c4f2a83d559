// A CUPS server of our own for tests that print: cupsd on a socket in a fresh directory, with
// one raw queue VYRQ (the default destination) that writes each job into a file there.
// CUPS_SERVER names the socket while the object lives. Header-only so any test program can
// take it. It needs the cups package and root; `why()` says what was missing otherwise.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

class private_cupsd {
 public:
  private_cupsd() {
    char tmpl[] = "/tmp/vyrcups-XXXXXX";
    if (!mkdtemp(tmpl)) {
      why_ = "no temporary directory";
      return;
    }
    dir_ = tmpl;
    if (access("/usr/sbin/cupsd", X_OK) != 0 || std::system("command -v lpadmin >/dev/null") != 0) {
      why_ = "the cups package is not installed";
      return;
    }
    if (geteuid() != 0) {
      why_ = "a private cupsd needs root here";
      return;
    }
    for (const char* d : {"spool", "cache", "state", "log", "tmp", "out"})
      std::filesystem::create_directories(dir_ + "/" + d);
    chmod((dir_ + "/tmp").c_str(), 0777);
    chmod((dir_ + "/out").c_str(), 0777);
    const std::string sock = dir_ + "/cups.sock";
    std::ofstream(dir_ + "/cupsd.conf") << "Listen " << sock << "\nLogLevel warn\n"
                                        << "<Location />\n Order allow,deny\n Allow all\n</Location>\n"
                                        << "<Location /admin>\n Order allow,deny\n Allow all\n"
                                        << "</Location>\n";
    std::ofstream(dir_ + "/cups-files.conf")
        << "ServerRoot " << dir_ << "\nRequestRoot " << dir_ << "/spool\nCacheDir " << dir_
        << "/cache\nStateDir " << dir_ << "/state\nTempDir " << dir_ << "/tmp\nErrorLog " << dir_
        << "/log/error_log\nAccessLog " << dir_ << "/log/access_log\nPageLog " << dir_
        << "/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nFileDevice Yes\n";
    const std::string conf = dir_ + "/cupsd.conf", files = dir_ + "/cups-files.conf";
    const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    if (posix_spawn(&pid_, "/usr/sbin/cupsd", nullptr, nullptr, const_cast<char**>(argv),
                    environ) != 0) {
      pid_ = 0;
      why_ = "cupsd could not be started";
      return;
    }
    for (int i = 0; i < 100 && access(sock.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    socket_ = sock;
    setenv("CUPS_SERVER", sock.c_str(), 1);
    if (std::system(("lpadmin -p VYRQ -E -v file:" + dir_ + "/out/job -m raw >/dev/null 2>&1 && "
                     "lpadmin -d VYRQ >/dev/null 2>&1").c_str()) != 0) {
      why_ = "the private cupsd took no queue";
      return;
    }
    ready_ = true;
  }
  ~private_cupsd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unsetenv("CUPS_SERVER");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  private_cupsd(const private_cupsd&) = delete;
  private_cupsd& operator=(const private_cupsd&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  // The server's socket (CUPS_SERVER for a program started apart).
  const std::string& socket() const { return socket_; }

  // The jobs the queue has finished, waiting up to five seconds for `at_least`.
  int completed(int at_least = 0) const {
    int n = 0;
    for (int i = 0; i < 100; ++i) {
      n = 0;
      std::string out;
      if (FILE* p = popen("lpstat -W completed -o VYRQ 2>/dev/null", "r")) {
        char buf[4096];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
        pclose(p);
      }
      for (size_t at = out.find("VYRQ-"); at != std::string::npos; at = out.find("VYRQ-", at + 1)) ++n;
      if (n >= at_least) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return n;
  }

 private:
  std::string dir_, why_, socket_;
  pid_t pid_ = 0;
  bool ready_ = false;
};
