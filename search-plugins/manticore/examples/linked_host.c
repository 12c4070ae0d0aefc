/* linked_host: a minimal C host linked against the Manticore search plugin
 * library (-lsearch_plugin_manticore) instead of loading it with dlopen; it
 * calls the six functions directly and runs "describe".
 *
 * Prints the ABI version, the first bytes of the meta text and the response
 * envelope; exits 0 when the response is "ok", 1 otherwise, 2 when no handle
 * can be created. "describe" needs no server.
 */
#include <stdio.h>
#include <string.h>

#include <search_plugin_manticore/search_plugin.h>

int main(void) {
  printf("abi_version %u\n", (unsigned)search_plugin_abi_version());
  /* The meta text belongs to the library: read it, never free it. */
  printf("meta %.22s...\n", search_plugin_meta());

  SearchPluginHandle* handle = search_plugin_init("{\"url\":\"http://127.0.0.1:9308\"}");
  if (handle == NULL) return 2;

  int status = 1;
  char* response = search_plugin_execute(handle, "{\"operation\":\"describe\",\"dataset\":\"\"}");
  if (response != NULL) {
    puts(response);
    status = strncmp(response, "{\"status\":\"ok\"", 14) == 0 ? 0 : 1;
    search_plugin_free_string(response);
  }
  search_plugin_drop(handle);
  return status;
}
