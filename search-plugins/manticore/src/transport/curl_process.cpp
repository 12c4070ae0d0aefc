#include "transport/curl_process.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace msp::transport {

namespace {

// Unloading libcurl would unload what it brought in as well (GnuTLS through
// librtmp, Kerberos, LDAP, ...) and run their destructors in the host's thread
// that unloads this library. GnuTLS's destructor reads its thread-local state
// there, which hands that thread dynamic TLS of a library that is gone a
// moment later. The leak checker of GCC 12's AddressSanitizer, run at exit,
// takes such a block for the layout of an older glibc whenever its address
// falls 16 bytes past a page boundary, and crashes scanning a garbage range.
// Kept loaded, libcurl and its libraries are finalised only at exit (after the
// leak check), like those of a host that links them. Opening the loaded libcurl again with
// RTLD_NODELETE marks it so; the handle is never closed. Nothing is done when
// libcurl is part of this object itself (a static build).
bool keep_libcurl_loaded() noexcept {
  Dl_info curl{}, self{};
  if (dladdr(reinterpret_cast<void*>(&curl_global_init), &curl) == 0 || curl.dli_fname == nullptr ||
      dladdr(reinterpret_cast<void*>(&keep_libcurl_loaded), &self) == 0) {
    return false;
  }
  if (curl.dli_fbase == self.dli_fbase) return true;
  return dlopen(curl.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace

// The setup is never undone: other parts of the host may still use libcurl
// when our clients are gone. Keeping libcurl loaded is tried again by later
// clients until it succeeds (it can only fail for lack of memory), and never
// fails a client: the library works either way, only its unloading differs.
bool curl_process_ready() {
  static std::once_flag once;
  static CURLcode code = CURLE_FAILED_INIT;
  static std::atomic<bool> kept{false};
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_ALL); });
  if (!kept.load(std::memory_order_acquire) && keep_libcurl_loaded()) kept.store(true, std::memory_order_release);
  return code == CURLE_OK;
}

}  // namespace msp::transport
