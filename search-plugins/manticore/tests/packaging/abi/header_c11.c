/* The C header on its own in a strict C11 translation unit: it must be
 * self-contained, guard against double inclusion, and declare exactly these
 * prototypes (a redeclaration that differs would not compile). */
#include "search_plugin.h"
#include "search_plugin.h"

uint32_t search_plugin_abi_version(void);
const char* search_plugin_meta(void);
SearchPluginHandle* search_plugin_init(const char* config);
char* search_plugin_execute(const SearchPluginHandle* handle, const char* request);
void search_plugin_free_string(char* text);
void search_plugin_drop(SearchPluginHandle* handle);

/* A host's table of function pointers, filled from the declarations. */
struct host_api {
  uint32_t (*abi_version)(void);
  const char* (*meta)(void);
  SearchPluginHandle* (*init)(const char*);
  char* (*execute)(const SearchPluginHandle*, const char*);
  void (*free_string)(char*);
  void (*drop)(SearchPluginHandle*);
};

const struct host_api header_check_api = {search_plugin_abi_version, search_plugin_meta,
                                          search_plugin_init,        search_plugin_execute,
                                          search_plugin_free_string, search_plugin_drop};
