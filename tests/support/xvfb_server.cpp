#include "support/xvfb_server.h"

#include <algorithm>

#include <SDL3/SDL.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kelvantor::test {

namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reaps `pid` within `ms` milliseconds; true when it is gone.
bool reap_within(pid_t pid, int ms) {
  const int64_t end = now_ms() + ms;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (now_ms() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

XvfbServer::~XvfbServer() { stop(); }

std::string XvfbServer::display_name() const { return display_ < 0 ? std::string() : ":" + std::to_string(display_); }

bool XvfbServer::start(const XvfbOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (running()) return fail("Xvfb already running");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  const std::string fd_text = std::to_string(fds[1]);
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                             std::to_string(options.depth);
  std::vector<std::string> args = {"Xvfb",   "-displayfd", fd_text, "-screen", "0", screen,
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return fail(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // The write end must survive exec; everything else closes on exec.
    fcntl(fds[1], F_SETFD, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    setpgid(0, 0);
    // The server goes with the test program even when that one crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  pid_ = pid;
  owner_ = getpid();
  std::string text;
  const int64_t end = now_ms() + options.start_timeout_ms;
  bool done = false;
  while (!done) {
    const int64_t left = end - now_ms();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;  // the server closed the pipe without a number
    text.append(buf, size_t(n));
    done = text.find('\n') != std::string::npos;
  }
  close(fds[0]);
  if (!done || text.empty() || text[0] < '0' || text[0] > '9') {
    stop();
    return fail(done ? "Xvfb reported no display number" : "Xvfb did not report a display in time");
  }
  display_ = std::atoi(text.c_str());
  setenv("DISPLAY", display_name().c_str(), 1);
  setenv("SDL_VIDEO_DRIVER", "x11", 1);
  if (options.software_gl) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  }
  return true;
}

void XvfbServer::stop() {
  if (pid_ <= 0) return;
  if (getpid() != owner_) {
    pid_ = -1;
    display_ = -1;
    return;
  }
  kill(pid_, SIGTERM);
  if (!reap_within(pid_, 3000)) {
    kill(pid_, SIGKILL);
    reap_within(pid_, 3000);
  }
  pid_ = -1;
  display_ = -1;
}

bool shared_xvfb(std::string* error, int min_width, int min_height) {
  static std::unique_ptr<XvfbServer> server;
  static std::string failure;
  static int width = 0, height = 0;
  if (server && server->running()) {
    // Started already: a test that reads windows back needs them wholly on
    // the screen, so a smaller screen is a failure, not a clipped read.
    if (min_width > width || min_height > height) {
      if (error)
        *error = "the shared Xvfb screen is " + std::to_string(width) + "x" + std::to_string(height) +
                 ", smaller than the " + std::to_string(min_width) + "x" + std::to_string(min_height) + " asked for";
      return false;
    }
    return true;
  }
  if (!failure.empty()) {
    if (error) *error = failure;
    return false;
  }
  XvfbOptions options;
  options.width = std::max(options.width, min_width);
  options.height = std::max(options.height, min_height);
  server = std::make_unique<XvfbServer>();
  if (!server->start(options, &failure)) {
    if (error) *error = failure;
    return false;
  }
  width = options.width;
  height = options.height;
  // Stopped by the static's destructor at exit.
  return true;
}

std::string shared_xvfb_for_children(std::string* error) {
  const char* before = std::getenv("SDL_VIDEO_DRIVER");
  const std::string driver = before ? before : "";
  const bool up = shared_xvfb(error);
  if (driver.empty())
    unsetenv("SDL_VIDEO_DRIVER");
  else
    setenv("SDL_VIDEO_DRIVER", driver.c_str(), 1);
  const char* display = up ? std::getenv("DISPLAY") : nullptr;
  if (up && !display && error) *error = "the shared Xvfb left no DISPLAY";
  return display ? display : "";
}

SdlOnDisplay::~SdlOnDisplay() { release(); }

void SdlOnDisplay::point_at(const XvfbServer& server, bool software_gl) {
  while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Environment* env = SDL_GetEnvironment();
  if (!active_) {
    const char* old = SDL_GetEnvironmentVariable(env, "DISPLAY");
    old_display_ = old ? old : "";
  }
  active_ = true;
  SDL_SetEnvironmentVariable(env, "DISPLAY", server.display_name().c_str(), true);
  if (software_gl) {
    SDL_SetEnvironmentVariable(env, "LIBGL_ALWAYS_SOFTWARE", "1", true);
    SDL_SetEnvironmentVariable(env, "GALLIUM_DRIVER", "llvmpipe", true);
  }
  SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "x11", SDL_HINT_OVERRIDE);
}

void SdlOnDisplay::release() {
  if (!active_) return;
  active_ = false;
  while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  if (old_display_.empty())
    SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), "DISPLAY");
  else
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), "DISPLAY", old_display_.c_str(), true);
}

}  // namespace kelvantor::test
