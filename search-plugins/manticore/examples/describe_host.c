/* describe_host: a minimal C host that loads the Manticore search plugin with
 * dlopen, as a host application does, and runs "describe" through it.
 *
 *   describe_host [LIBRARY]
 *
 * LIBRARY is the file to load; without it the program loads the path it was
 * built with (SEARCH_PLUGIN_LIBRARY), else "libsearch_plugin_manticore.so.1"
 * through the dynamic loader's search path. Prints the ABI version and the
 * response envelope; exits 0 when the response is "ok", 1 otherwise, 2 when
 * the library or the handle cannot be set up. "describe" needs no server.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <search_plugin_manticore/search_plugin.h>

#ifndef SEARCH_PLUGIN_LIBRARY
#define SEARCH_PLUGIN_LIBRARY "libsearch_plugin_manticore.so.1"
#endif

/* The six functions, resolved from the loaded library. */
struct plugin_api {
  uint32_t (*abi_version)(void);
  const char* (*meta)(void);
  SearchPluginHandle* (*init)(const char* config);
  char* (*execute)(const SearchPluginHandle* handle, const char* request);
  void (*free_string)(char* text);
  void (*drop)(SearchPluginHandle* handle);
};

/* dlsym returns an object pointer; ISO C has no conversion from it to a
 * function pointer, so the address is copied bytewise (both have the same
 * size and representation on every POSIX system). */
static int resolve(void* library, const char* name, void* function_pointer, size_t size) {
  void* address = dlsym(library, name);
  if (address == NULL || size != sizeof address) {
    fprintf(stderr, "describe_host: the library lacks %s\n", name);
    return 0;
  }
  memcpy(function_pointer, &address, size);
  return 1;
}

#define RESOLVE(library, api, field) \
  resolve((library), "search_plugin_" #field, &(api)->field, sizeof (api)->field)

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : SEARCH_PLUGIN_LIBRARY;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "describe_host: cannot load %s: %s\n", path, dlerror());
    return 2;
  }

  struct plugin_api api;
  if (!RESOLVE(library, &api, abi_version) || !RESOLVE(library, &api, meta) || !RESOLVE(library, &api, init) ||
      !RESOLVE(library, &api, execute) || !RESOLVE(library, &api, free_string) || !RESOLVE(library, &api, drop)) {
    dlclose(library);
    return 2;
  }
  if (api.abi_version() != 1) {
    fprintf(stderr, "describe_host: unsupported ABI version %u\n", (unsigned)api.abi_version());
    dlclose(library);
    return 2;
  }
  printf("abi_version %u\n", (unsigned)api.abi_version());

  /* NULL: all defaults. The plugin writes the reason of a failure to stderr. */
  SearchPluginHandle* handle = api.init(NULL);
  if (handle == NULL) {
    dlclose(library);
    return 2;
  }

  int status = 1;
  char* response = api.execute(handle, "{\"operation\":\"describe\",\"dataset\":\"\"}");
  if (response != NULL) {
    puts(response);
    status = strncmp(response, "{\"status\":\"ok\"", 14) == 0 ? 0 : 1;
    api.free_string(response); /* every response goes back to the library */
  }

  api.drop(handle); /* after the last call on the handle */
  dlclose(library);
  return status;
}
