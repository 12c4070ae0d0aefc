// The failing allocator (failing_allocator.h) for another program: preloaded
// (LD_PRELOAD), it arms the program's main thread as the program's main
// function starts, so the count covers the program's own work and not the
// loading before it:
//   MSP_FAIL_ALLOCATION=N          the Nth allocation of the main thread fails
//   MSP_FAIL_ALLOCATION_REPORT=F   once main returns (or the program exits), F
//                                  holds "fired" when it was reached, else "not
//                                  reached" (nothing after an abort or a crash)
// Counting stops when main returns: what the libraries do at exit is not the
// program's work. Nor is the plugin's handle creation counted
// (search_plugin_init, which loads the plugin's built-in root certificates:
// some 165,000 allocations, each a run of its own here, which the library's
// own allocation test fails in turn): this library stands in for dlsym and
// hands the program a search_plugin_init that pauses the count around the
// real one. Nor the unloading of a library (dlclose): the destructors of the
// plugin's dependencies may touch their thread-local data there for the first
// time, and glibc ends the process when it cannot allocate that ("cannot
// allocate memory for thread-local data"), whatever the program does. The
// program's main is reached through glibc's __libc_start_main, which the
// program's start code calls and this library stands in for too.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "failing_allocator.h"

namespace {

using Main = int (*)(int, char**, char**);
using StartMain = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);

Main g_main = nullptr;
const char* g_report = nullptr;

bool g_reported = false;

void report() {
  if (g_reported) return;
  g_reported = true;
  const bool fired = msp::testing::stop_failing_allocations();
  if (g_report == nullptr) return;
  const int fd = ::open(g_report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* text = fired ? "fired\n" : "not reached\n";
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  [[maybe_unused]] ssize_t written = ::write(fd, text, size);
  ::close(fd);
}

int armed_main(int argc, char** argv, char** envp) {
  g_report = std::getenv("MSP_FAIL_ALLOCATION_REPORT");
  std::atexit(report);
  if (const char* n = std::getenv("MSP_FAIL_ALLOCATION")) msp::testing::fail_allocation(std::strtoull(n, nullptr, 10));
  const int status = g_main(argc, argv, envp);
  report();
  return status;
}


using Init = void* (*)(const char*);
using Dlsym = void* (*)(void*, const char*);

Init g_init = nullptr;

void* init_uncounted(const char* config) {
  msp::testing::pause_failing_allocations(true);
  void* handle = g_init(config);
  msp::testing::pause_failing_allocations(false);
  return handle;
}

Dlsym real_dlsym() {
  static Dlsym real = [] {
    for (const char* version : {"GLIBC_2.34", "GLIBC_2.2.5"}) {
      if (void* f = ::dlvsym(RTLD_NEXT, "dlsym", version)) return reinterpret_cast<Dlsym>(f);
    }
    return static_cast<Dlsym>(nullptr);
  }();
  return real;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlsym(void* handle, const char* name) noexcept {
  void* found = real_dlsym()(handle, name);
  if (found != nullptr && std::strcmp(name, "search_plugin_init") == 0) {
    g_init = reinterpret_cast<Init>(found);
    return reinterpret_cast<void*>(&init_uncounted);
  }
  return found;
}

extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) noexcept {
  using Dlclose = int (*)(void*);
  static Dlclose real = reinterpret_cast<Dlclose>(real_dlsym()(RTLD_NEXT, "dlclose"));
  msp::testing::pause_failing_allocations(true);
  const int status = real(handle);
  msp::testing::pause_failing_allocations(false);
  return status;
}

extern "C" __attribute__((visibility("default"))) int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void* stack_end) {
  auto real = reinterpret_cast<StartMain>(real_dlsym()(RTLD_NEXT, "__libc_start_main"));
  g_main = main;
  return real(armed_main, argc, argv, init, fini, rtld_fini, stack_end);
}
