// search-plugin: a command-line host for the plugin library.
//
// Loads the library with dlopen the way any host does, using nothing but its
// C interface, creates one handle, runs each request (the arguments, or else
// each non-empty line of standard input) and prints each response on its own
// line (or indented over several lines with --pretty). Exit status: 0 when
// every response is "ok", 1 when any is an error, 2 on a usage error or when
// the library or the handle cannot be set up.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indent.h"
#include "search_plugin.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitResponseError = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kHelp = R"(usage: search-plugin [OPTION...] [REQUEST...]

Loads the Manticore search plugin library, creates one handle from the
configuration and runs JSON requests through it, printing each response
envelope on its own line. Requests come from the arguments or, when none is
given, from standard input, one JSON request per line (empty lines skipped;
a line holding a NUL byte is refused, not run).

options:
  --plugin PATH   the plugin library to load (default: the library built
                  beside this program, else the installed one, else
                  libsearch_plugin_manticore.so.1 from the loader's path)
  --config JSON   the configuration text handed to the plugin, e.g.
                  {"url":"http://127.0.0.1:9308","username":"u","password":"p"}
                  (default: none, i.e. all defaults)
  --config @FILE  the configuration text read from FILE
  --pretty        print each response indented over several lines, keys in
                  the order the plugin wrote them
  --time          write the wall time of each request to standard error:
                  "search-plugin: request N took T ms"
  --              take every later argument as a request
  --help          show this text

exit status: 0 all responses ok, 1 some response was an error,
             2 usage error, or the library or the handle could not be set up

examples:
  search-plugin '{"operation":"describe","dataset":""}'
  search-plugin --config '{"url":"http://10.0.0.5:9308"}' '{"operation":"ping","dataset":""}'
  search-plugin --config @manticore.json --pretty '{"operation":"count","dataset":"resources"}'
  printf '%s\n' '{"operation":"schema_status","dataset":"all"}' | search-plugin --time
)";

struct Options {
  std::string plugin;
  std::optional<std::string> config;
  bool pretty = false;
  bool time = false;
  std::vector<std::string> requests;
};

// The six functions, resolved from the loaded library.
struct Plugin {
  decltype(&search_plugin_abi_version) abi_version = nullptr;
  decltype(&search_plugin_meta) meta = nullptr;
  decltype(&search_plugin_init) init = nullptr;
  decltype(&search_plugin_execute) execute = nullptr;
  decltype(&search_plugin_free_string) free_string = nullptr;
  decltype(&search_plugin_drop) drop = nullptr;
};

void complain(std::string_view message) { std::cerr << "search-plugin: " << message << '\n'; }

// The library built beside this program, else the one installed with it
// (both found relative to the executable), else the SONAME for the dynamic
// loader's own search.
std::string default_plugin_path() {
  std::string exe(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  if (n > 0) {
    exe.resize(static_cast<std::size_t>(n));
    std::string dir = exe.substr(0, exe.rfind('/') + 1);
    for (const char* relative : {MSP_PLUGIN_RELATIVE_PATH, MSP_PLUGIN_INSTALLED_RELATIVE_PATH}) {
      std::string candidate = dir + relative;
      if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
  }
  return MSP_PLUGIN_SONAME;
}

// The value of --config: the text itself, or with a leading '@' the contents
// of the named file. Complains and gives nothing when the file cannot be read.
std::optional<std::string> config_value(std::string_view value) {
  if (!value.starts_with('@')) return std::string(value);
  std::string path(value.substr(1));
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  bool ok = file != nullptr;
  if (ok) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    ok = std::ferror(file) == 0;
    int error = errno;
    std::fclose(file);
    errno = error;
  }
  if (!ok) {
    complain("cannot read the configuration file " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  // The plugin takes NUL-terminated text: cutting the file at a NUL would hand
  // on a configuration other than the one written.
  if (text.find('\0') != std::string::npos) {
    complain("the configuration file " + path + " holds a NUL byte");
    return std::nullopt;
  }
  return text;
}

// Fills `options`; returns an exit status when the program should stop now.
std::optional<int> parse_arguments(int argc, char** argv, Options& options) {
  bool only_requests = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (only_requests || !arg.starts_with("--")) {
      options.requests.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      only_requests = true;
    } else if (arg == "--help") {
      std::cout << kHelp;
      return kExitOk;
    } else if (arg == "--pretty") {
      options.pretty = true;
    } else if (arg == "--time") {
      options.time = true;
    } else if (arg == "--plugin" || arg == "--config") {
      if (i + 1 >= argc) {
        complain(std::string(arg) + " needs a value (see --help)");
        return kExitUsage;
      }
      if (arg == "--plugin") {
        options.plugin = argv[++i];
      } else if (!(options.config = config_value(argv[++i]))) {
        return kExitUsage;
      }
    } else if (arg.starts_with("--plugin=")) {
      options.plugin = arg.substr(9);
    } else if (arg.starts_with("--config=")) {
      if (!(options.config = config_value(arg.substr(9)))) return kExitUsage;
    } else {
      complain("unknown option " + std::string(arg) + " (see --help)");
      return kExitUsage;
    }
  }
  if (options.plugin.empty()) options.plugin = default_plugin_path();
  return std::nullopt;
}

template <class F>
bool resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  if (out == nullptr) complain(std::string("the library lacks ") + name);
  return out != nullptr;
}

bool resolve_all(void* library, Plugin& p) {
  return resolve(library, "search_plugin_abi_version", p.abi_version) &&
         resolve(library, "search_plugin_meta", p.meta) && resolve(library, "search_plugin_init", p.init) &&
         resolve(library, "search_plugin_execute", p.execute) &&
         resolve(library, "search_plugin_free_string", p.free_string) &&
         resolve(library, "search_plugin_drop", p.drop);
}

// Runs one request and prints its response; false when it is not "ok". Only
// the execute call is timed, not the printing.
bool run_one(const Plugin& plugin, const SearchPluginHandle* handle, const Options& options,
             const std::string& request, int number) {
  auto start = std::chrono::steady_clock::now();
  char* response = plugin.execute(handle, request.c_str());
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (options.time) std::fprintf(stderr, "search-plugin: request %d took %.3f ms\n", number, took.count());
  if (response == nullptr) {
    complain("the plugin returned no response");
    return false;
  }
  // Every envelope starts with {"status":"ok" or {"status":"error".
  bool ok = std::string_view(response).starts_with(R"({"status":"ok")");
  if (options.pretty) {
    std::string text = msp::tools::indent_json(response);
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    std::fputs(response, stdout);
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
  plugin.free_string(response);
  return ok;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::optional<int> status = parse_arguments(argc, argv, options)) return *status;

  void* library = dlopen(options.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    complain("cannot load the plugin library: " + std::string(dlerror()) + " (use --plugin PATH)");
    return kExitUsage;
  }
  Plugin plugin;
  if (!resolve_all(library, plugin)) return kExitUsage;
  if (uint32_t abi = plugin.abi_version(); abi != 1) {
    complain("unsupported plugin ABI version " + std::to_string(abi));
    return kExitUsage;
  }

  // The plugin itself reports why init failed, on standard error.
  SearchPluginHandle* handle = plugin.init(options.config ? options.config->c_str() : nullptr);
  if (handle == nullptr) return kExitUsage;

  bool all_ok = true;
  int number = 0;
  if (!options.requests.empty()) {
    for (const std::string& request : options.requests) {
      all_ok = run_one(plugin, handle, options, request, ++number) && all_ok;
    }
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (blank(line)) continue;
      ++number;
      // Refused, not cut short at the NUL: the plugin would see another request.
      if (line.find('\0') != std::string::npos) {
        complain("request " + std::to_string(number) + " holds a NUL byte and was not run");
        all_ok = false;
        continue;
      }
      all_ok = run_one(plugin, handle, options, line, number) && all_ok;
    }
  }

  plugin.drop(handle);
  dlclose(library);
  return all_ok ? kExitOk : kExitResponseError;
}
