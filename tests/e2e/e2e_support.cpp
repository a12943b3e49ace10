// Helpers shared by the end-to-end tests.
#include "e2e/e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#ifndef VELTA_BINARY
#error "VELTA_BINARY must name the built velta"
#endif

namespace velta::e2e {

namespace {

std::string TempParent() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

[[noreturn]] void Die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A new empty file made by mkstemp; its name.
std::string ScratchFile(const char* stem) {
  std::string name = TempParent() + "/" + stem + "-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) Die("mkstemp " + name);
  close(fd);
  return name;
}

}  // namespace

// --- running the binary -------------------------------------------------------

node::RunResult RunVelta(const std::string& cwd, const RunOptions& options) {
  std::vector<std::string> argv = options.Prefix;
  if (!options.Program.empty()) {
    argv.insert(argv.end(), options.Program.begin(), options.Program.end());
  } else {
#ifdef VELTA_RUNNER
    argv.emplace_back(VELTA_RUNNER);  // what runs the binary, e.g. Wine
#endif
    argv.emplace_back(VELTA_BINARY);
  }
  argv.insert(argv.end(), options.Args.begin(), options.Args.end());
  std::vector<char*> cargv;
  cargv.reserve(argv.size());
  for (std::string& arg : argv) cargv.push_back(arg.data());
  cargv.push_back(nullptr);

  const std::string errPath = ScratchFile("velta-e2e-stderr");
  const std::string outPath =
      options.Stdout == StdoutTo::File ? ScratchFile("velta-e2e-stdout") : "";
  int pipeFds[2] = {-1, -1};
  if (options.Stdout == StdoutTo::Pipe && pipe2(pipeFds, O_CLOEXEC) != 0) {
    Die("pipe2");
  }

  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    // The child: only async-signal-safe calls from here on.
    setsid();  // no controlling terminal: the display stays untouched
    umask(options.Umask);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(126);
    int out = -1;
    if (options.Stdout == StdoutTo::Pipe) {
      out = pipeFds[1];
    } else {
      out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    }
    if (out < 0 || dup2(out, 1) < 0) _exit(126);
    const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (err < 0 || dup2(err, 2) < 0) _exit(126);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }

  node::RunResult result;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(options.TimeoutSeconds);
  if (options.Stdout == StdoutTo::Pipe) {
    close(pipeFds[1]);
    char buffer[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        result.TimedOut = true;
        kill(pid, SIGKILL);
        break;
      }
      pollfd watch{pipeFds[0], POLLIN, 0};
      const int ready = poll(&watch, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // every writer is gone
      result.Out.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
  }

  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) Die("waitpid");
    if (std::chrono::steady_clock::now() > deadline && !result.TimedOut) {
      result.TimedOut = true;
      kill(pid, SIGKILL);
    }
    usleep(2000);
  }
  result.Exited = WIFEXITED(status);
  result.ExitCode = result.Exited ? WEXITSTATUS(status) : -1;
  result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (!outPath.empty()) {
    result.Out = test::ReadWholeFile(outPath);
    unlink(outPath.c_str());
  }
  result.Err = test::ReadWholeFile(errPath);
  unlink(errPath.c_str());
#ifdef VELTA_E2E_WINDOWS
  // Windows ends the diagnostic line with CR LF; the tables expect LF.
  for (std::size_t at = 0;
       (at = result.Err.find("\r\n", at)) != std::string::npos;) {
    result.Err.erase(at, 1);
  }
#endif
  return result;
}

// --- files ----------------------------------------------------------------------

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  WriteFile(path, bytes);
  ChangeMode(path, mode);
}

std::string ReadFile(const std::string& path) {
  if (!IsRegularFile(path)) {
    ADD_FAILURE() << "no regular file " << path;
    return {};
  }
  return test::ReadWholeFile(path);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << "cannot stat " << path;
    return 0;
  }
  return info.st_mode & 07777;
}

void MakeDir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0) Die("mkdir " + path);
  ChangeMode(path, mode);
}

void ChangeMode(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) Die("chmod " + path);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) Die("opendir " + path);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// --- inputs -----------------------------------------------------------------------

void PutExampleInputs(const std::string& dir) {
  WriteFile(dir + "/PCBOARD.SYS", node::ExampleDoor());
  WriteFile(dir + "/VELTA.DAT", node::kExtension);
  WriteFile(dir + "/VELTA.SET", node::SettingsFile(node::kExampleSettings));
}

bool IsRoot() { return geteuid() == 0; }

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate =
        dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

const std::vector<std::string> kNobody = {"setpriv", "--reuid=65534",
                                          "--regid=65534", "--clear-groups"};

std::vector<std::string> FileSizeLimit(std::size_t bytes) {
  return {"prlimit", "--fsize=" + std::to_string(bytes)};
}

std::string Show(const std::string& bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  return shown;
}

::testing::AssertionResult SameBytes(const std::string& actual,
                                     const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  const std::size_t from = at < 16 ? 0 : at - 16;
  return ::testing::AssertionFailure()
         << "sizes: actual " << actual.size() << ", expected "
         << expected.size() << "; first difference at offset " << at
         << "\n  actual   [" << from << "..]: \""
         << Show(actual.substr(std::min(from, actual.size()), 48))
         << "\"\n  expected [" << from << "..]: \""
         << Show(expected.substr(std::min(from, expected.size()), 48)) << "\"";
}

}  // namespace velta::e2e
