// search-plugin: a command-line host for the plugin library.
//
// Loads the library with dlopen the way any host does, using nothing but its
// C interface, creates one handle, and then either runs each request (the
// arguments, or else each non-empty line of standard input) and prints each
// response on its own line (or indented over several lines with --pretty), or
// runs one of its commands: export a dataset as JSON lines, import JSON lines
// into one. --trace shows every HTTP exchange the plugin makes. Exit status: 0
// when every response is "ok" (the command succeeded), 1 when any is an error
// (the command stopped, or memory ran out), 2 on a usage error or when the
// library or the handle cannot be set up.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataset_export.h"
#include "dataset_import.h"
#include "host_config.h"
#include "host_session.h"
#include "indent.h"
#include "json/reader.h"
#include "plugin_library.h"
#include "progress.h"
#include "trace_proxy.h"

namespace msp::tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitResponseError = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kHelp = R"(usage: search-plugin [OPTION...] [REQUEST...]
       search-plugin [OPTION...] export DATASET [--filter JSON] [--page-size N]
       search-plugin [OPTION...] import DATASET [--batch-size N] [--jobs N] [FILE]

Loads the Manticore search plugin library, creates one handle from the
configuration and runs JSON requests through it, printing each response
envelope on its own line. Requests come from the arguments or, when none is
given, from standard input, one JSON request per line (empty lines skipped;
a line holding a NUL byte is refused, not run).

commands:
  export DATASET  write every document of the dataset to standard output, one
                  JSON line {"id":...,"source":...} each, paged by id through
                  "search"; progress on standard error when it is a terminal,
                  a summary line at the end
    --filter JSON   only the documents this filter selects, e.g.
                    {"kind":"condition","field":"rank","op":"gt","value":5}
    --page-size N   documents per search request (default 1000)
  import DATASET [FILE]
                  upsert the JSON lines of FILE (default, or "-": standard
                  input) into the dataset in batches; a malformed line or a
                  document the plugin refuses stops the import with its line
                  number, nothing of its batch sent
    --batch-size N  documents per upsert request (default 500)
    --jobs N        upsert requests sent at once, each from a thread of its
                    own (default 1; not with --trace)

options:
  --plugin PATH   the plugin library to load (default: the library built
                  beside this program, else the installed one, else
                  libsearch_plugin_manticore.so.1 from the loader's path)
  --config JSON   the configuration text handed to the plugin, e.g.
                  {"url":"http://127.0.0.1:9308","username":"u","password":"p"}
                  (default: none, i.e. all defaults)
  --config @FILE  the configuration text read from FILE
  --url URL       the server's url: the configuration's "url" member (added
                  to the --config object, or replacing its own; without
                  --config the configuration is {"url":URL})
  --pretty        print each response indented over several lines, keys in
                  the order the plugin wrote them
  --time          write the wall time of each request to standard error:
                  "search-plugin: request N took T ms"
  --trace         write each HTTP exchange the plugin makes to standard error,
                  one line each: request number, method, url, status, body
                  sizes, time; credentials shown as <redacted> (http only;
                  for https only the tunnel to the server can be seen)
  --trace=bodies  the same, and each body on a line of its own (cut after
                  2048 bytes, saying how many bytes were left out)
  --              take every later argument as a request
  --version       print the version of this program and of the plugin library
  --help          show this text

A configuration key the plugin does not read, or one whose value is not of
the kind it reads, is ignored by the plugin; the program says so on standard
error ("search-plugin: warning: ...") and goes on.

exit status: 0 all responses ok (the command succeeded), 1 some response was
             an error (the command stopped, or memory ran out), 2 usage
             error, or the library or the handle could not be set up

examples:
  search-plugin '{"operation":"describe","dataset":""}'
  search-plugin --url http://10.0.0.5:9308 '{"operation":"ping","dataset":""}'
  search-plugin --config @manticore.json --pretty '{"operation":"count","dataset":"resources"}'
  printf '%s\n' '{"operation":"schema_status","dataset":"all"}' | search-plugin --time
  search-plugin --trace=bodies '{"operation":"search","dataset":"resources","query":{"limit":2}}'
  search-plugin --config @old.json export impressions > impressions.jsonl
  search-plugin --config @new.json import impressions impressions.jsonl
)";

enum class Command { kRequests, kExport, kImport };

struct Options {
  std::string plugin;
  std::optional<std::string> config;
  std::optional<std::string> url;
  bool version = false;
  bool pretty = false;
  bool time = false;
  std::optional<TraceProxy::Settings> trace;
  std::vector<std::string> requests;
  Command command = Command::kRequests;
  std::vector<std::string> operands;  // of export and import: DATASET [FILE]
  std::optional<std::string> filter;
  std::optional<std::size_t> page_size;
  std::optional<std::size_t> batch_size;
  std::optional<std::size_t> jobs;
};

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

// A page or batch size: a whole number from 1 up.
std::optional<std::size_t> count_value(std::string_view option, std::string_view value) {
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n == 0) {
    complain(std::string(option) + " takes a whole number from 1 up, not \"" + std::string(value) + "\"");
    return std::nullopt;
  }
  return n;
}

// The options taking a value, in both spellings ("--name VALUE", "--name=VALUE").
constexpr std::string_view kValueOptions[] = {"--plugin",    "--config",     "--url", "--filter",
                                              "--page-size", "--batch-size", "--jobs"};

// Takes one option with its value; false (after complaining) on a usage error.
bool take_value_option(std::string_view name, std::string_view value, Options& options) {
  if (name == "--plugin") {
    options.plugin = std::string(value);
  } else if (name == "--config") {
    return (options.config = config_value(value)).has_value();
  } else if (name == "--url") {
    options.url = std::string(value);
  } else if (name == "--filter") {
    // Checked here, so a filter that is not one JSON value is a usage error,
    // and then handed on as written.
    if (auto parsed = json::parse(value); !parsed) {
      complain("--filter is not JSON: " + parsed.error().message);
      return false;
    }
    options.filter = std::string(value);
  } else if (name == "--page-size") {
    return (options.page_size = count_value(name, value)).has_value();
  } else if (name == "--jobs") {
    return (options.jobs = count_value(name, value)).has_value();
  } else {
    return (options.batch_size = count_value(name, value)).has_value();
  }
  return true;
}

// Fills `options`; returns an exit status when the program should stop now.
std::optional<int> parse_arguments(int argc, char** argv, Options& options) {
  bool only_requests = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (only_requests || !arg.starts_with("--")) {
      if (options.command != Command::kRequests) {
        options.operands.emplace_back(arg);
      } else if (options.requests.empty() && !only_requests && (arg == "export" || arg == "import")) {
        options.command = arg == "export" ? Command::kExport : Command::kImport;
      } else {
        options.requests.emplace_back(arg);
      }
      continue;
    }
    std::string_view name = arg.substr(0, arg.find('='));
    bool takes_value = false;
    for (std::string_view option : kValueOptions) takes_value = takes_value || name == option;
    if (arg == "--") {
      only_requests = true;
    } else if (arg == "--help") {
      std::cout << kHelp;
      return kExitOk;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--pretty") {
      options.pretty = true;
    } else if (arg == "--time") {
      options.time = true;
    } else if (arg == "--trace" || arg == "--trace=bodies") {
      options.trace = TraceProxy::Settings{.bodies = arg == "--trace=bodies"};
    } else if (takes_value && name.size() == arg.size()) {
      if (i + 1 >= argc) {
        complain(std::string(arg) + " needs a value (see --help)");
        return kExitUsage;
      }
      if (!take_value_option(name, argv[++i], options)) return kExitUsage;
    } else if (takes_value) {
      if (!take_value_option(name, arg.substr(name.size() + 1), options)) return kExitUsage;
    } else {
      complain("unknown option " + std::string(arg) + " (see --help)");
      return kExitUsage;
    }
  }
  if (options.plugin.empty()) options.plugin = default_plugin_path();
  if (options.url) {
    Result<std::string> config = with_url(options.config, *options.url);
    if (!config) {
      complain(config.error().message + " (see --help)");
      return kExitUsage;
    }
    options.config = std::move(*config);
  }
  const char* command = options.command == Command::kExport ? "export" : "import";
  if (options.command != Command::kRequests) {
    std::size_t most = options.command == Command::kImport ? 2 : 1;
    if (options.operands.empty() || options.operands.size() > most) {
      complain(std::string(command) + " takes " + (most == 2 ? "DATASET [FILE]" : "DATASET") + " (see --help)");
      return kExitUsage;
    }
  }
  bool misplaced = (options.filter || options.page_size) ? options.command != Command::kExport
                                                         : options.batch_size && options.command != Command::kImport;
  if (misplaced) {
    complain(options.batch_size ? "--batch-size belongs to import (see --help)"
                                : "--filter and --page-size belong to export (see --help)");
    return kExitUsage;
  }
  if (options.jobs && options.command != Command::kImport) {
    complain("--jobs belongs to import (see --help)");
    return kExitUsage;
  }
  // The trace names the one request its exchanges belong to.
  if (options.jobs.value_or(1) > 1 && options.trace) {
    complain("--jobs above 1 cannot go with --trace, which shows one request at a time (see --help)");
    return kExitUsage;
  }
  return std::nullopt;
}

// Runs one request and prints its response; false when it is not "ok".
bool run_one(HostSession& session, const Options& options, const std::string& request) {
  std::optional<std::string> response = session.run(request);
  if (!response) return false;
  if (options.pretty) {
    std::string text = indent_json(*response);
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    std::fwrite(response->data(), 1, response->size(), stdout);
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return is_ok_envelope(*response);
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

int run_requests(HostSession& session, const Options& options) {
  bool all_ok = true;
  if (!options.requests.empty()) {
    for (const std::string& request : options.requests) all_ok = run_one(session, options, request) && all_ok;
    return all_ok ? kExitOk : kExitResponseError;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (blank(line)) continue;
    // Refused, not cut short at the NUL: the plugin would see another request.
    if (line.find('\0') != std::string::npos) {
      complain("request " + std::to_string(session.next_number()) + " holds a NUL byte and was not run");
      session.skip();
      all_ok = false;
      continue;
    }
    all_ok = run_one(session, options, line) && all_ok;
  }
  if (std::cin.bad()) {
    complain("standard input could not be read to its end");
    return kExitResponseError;
  }
  return all_ok ? kExitOk : kExitResponseError;
}

// "search-plugin 1.0.0" and the loaded library's own version from its meta text.
int print_versions(const Options& options) {
  std::printf("search-plugin %s\n", MSP_PACKAGE_VERSION);
  std::optional<PluginLibrary> plugin = PluginLibrary::load(options.plugin);
  if (!plugin) return kExitUsage;
  Result<json::Document> meta = json::parse(plugin->meta());
  const json::Value* version = meta && meta->root().is_object() ? meta->root().find("version") : nullptr;
  std::printf("plugin library %s: version %s\n", options.plugin.c_str(),
              version != nullptr && version->is_string() ? std::string(version->as_string()).c_str() : "unknown");
  return kExitOk;
}

int host_main(int argc, char** argv) {
  Options options;
  if (std::optional<int> status = parse_arguments(argc, argv, options)) return *status;
  if (options.version) return print_versions(options);
  if (options.config) {
    for (const std::string& warning : configuration_warnings(*options.config)) complain("warning: " + warning);
  }

  std::optional<PluginLibrary> plugin = PluginLibrary::load(options.plugin);
  if (!plugin) return kExitUsage;
  // The proxy comes before the handle: the plugin reads the proxy variables
  // when the handle is created.
  std::unique_ptr<TraceProxy> trace;
  if (options.trace) {
    if (!(trace = TraceProxy::start(*options.trace))) return kExitUsage;
    trace->export_to_environment();
  }
  // The plugin itself reports why init failed, on standard error.
  if (!plugin->open(options.config ? options.config->c_str() : nullptr)) return kExitUsage;
  HostSession session(std::move(*plugin), std::move(trace), options.time);

  switch (options.command) {
    case Command::kExport: {
      // A reader that goes away (`export ... | head`) makes the write fail,
      // so the export can say how far it got, instead of ending the process.
      std::signal(SIGPIPE, SIG_IGN);
      ExportOptions o;
      o.dataset = options.operands[0];
      o.filter = options.filter;
      if (options.page_size) o.page_size = *options.page_size;
      o.progress = stderr_is_terminal();
      return export_dataset(session, o, stdout) == 0 ? kExitOk : kExitResponseError;
    }
    case Command::kImport: {
      ImportOptions o;
      o.dataset = options.operands[0];
      if (options.operands.size() > 1) o.file = options.operands[1];
      if (options.batch_size) o.batch_size = *options.batch_size;
      if (options.jobs) o.jobs = *options.jobs;
      o.progress = stderr_is_terminal();
      return import_dataset(session, o);
    }
    case Command::kRequests:
      break;
  }
  return run_requests(session, options);
}

}  // namespace
}  // namespace msp::tools

// Running out of memory in the host itself ends it with a message, never with
// an abort; an export or an import has already said how far it got.
int main(int argc, char** argv) {
  try {
    return msp::tools::host_main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("search-plugin: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "search-plugin: %s\n", e.what());
  }
  return 1;
}
