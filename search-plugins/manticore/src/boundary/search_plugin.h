/* The Manticore search plugin's C interface: the six functions a host calls.
 *
 * The host loads the library, may ask for the ABI version and the meta text at
 * any time, creates handles with search_plugin_init, runs JSON requests with
 * search_plugin_execute, gives every response back with
 * search_plugin_free_string, and ends each handle with search_plugin_drop.
 * Every text crossing this interface is NUL-terminated UTF-8.
 *
 * Ownership:
 *   - The meta text belongs to the library and stays valid until the library is
 *     unloaded; never free it.
 *   - A handle belongs to the host from search_plugin_init until
 *     search_plugin_drop. The configuration text is only read during the call.
 *   - Each response text belongs to the host until it is passed, once, to
 *     search_plugin_free_string. The request text is only read during the call.
 *
 * Threading: every function may be called from any thread. A handle is never
 * changed after init, so several threads may run search_plugin_execute on the
 * same handle at once. search_plugin_drop must not overlap any other call on
 * its handle, and nothing may use the handle afterwards.
 *
 * No C++ exception or other failure ever crosses this interface: failures come
 * back as response texts (or a null handle from init).
 */
#ifndef SEARCH_PLUGIN_H_
#define SEARCH_PLUGIN_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SEARCH_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define SEARCH_PLUGIN_EXPORT
#endif

/* The opaque plugin handle. */
typedef struct SearchPluginHandle SearchPluginHandle;

/* The version of this interface; always 1. */
SEARCH_PLUGIN_EXPORT uint32_t search_plugin_abi_version(void);

/* The plugin's description as a JSON text:
 * {"engine":...,"name":...,"version":...,"abi_version":...,"schema_version":...,
 *  "operations":[...],"datasets":[...]}. Built on first use; every call
 * returns the same pointer. */
SEARCH_PLUGIN_EXPORT const char* search_plugin_meta(void);

/* Creates a handle from a JSON configuration object with the optional string
 * keys "url" (default "http://127.0.0.1:9308"), "username", "password",
 * "cluster" (the replication cluster of the tables; an identifier, else init
 * fails) and "scan_cursor" (how "scan" pages: "offset", the default, or
 * "scroll"; any other value fails init). NULL stands for {}. Nothing is sent to the server here. On failure writes
 * one line "[search-plugin] init failed: <reason>" to standard error and
 * returns NULL. */
SEARCH_PLUGIN_EXPORT SearchPluginHandle* search_plugin_init(const char* config);

/* Runs one JSON request and returns the response envelope
 * {"status":"ok"|"error","data":<value or null>,"error":"<message or empty>"}
 * as a newly allocated text for search_plugin_free_string. A NULL handle or
 * request still yields an error envelope. Blocks while the server is asked. */
SEARCH_PLUGIN_EXPORT char* search_plugin_execute(const SearchPluginHandle* handle, const char* request);

/* Releases a text returned by search_plugin_execute. NULL is ignored. */
SEARCH_PLUGIN_EXPORT void search_plugin_free_string(char* text);

/* Releases a handle and its HTTP client. NULL is ignored. */
SEARCH_PLUGIN_EXPORT void search_plugin_drop(SearchPluginHandle* handle);

#ifdef __cplusplus
}
#endif

#endif /* SEARCH_PLUGIN_H_ */
