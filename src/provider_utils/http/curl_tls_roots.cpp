// The trust anchors of the engine's TLS connections: our own roots only, never the system store.

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "core/runtime/fork_guard.hpp"
#include "provider_utils/http/detail/curl_engine.hpp"
#include "provider_utils/http/tls_roots.hpp"

namespace qelvo::http {

X509_STORE* CurlClient::Engine::load_roots(std::string_view pem) {
  const core::LibraryCall tls;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  X509_STORE* store = X509_STORE_new();
  int added = 0;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  if (store && infos) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    }
  }
  if (infos) sk_X509_INFO_pop_free(infos, X509_INFO_free);
  BIO_free(bio);
  if (added == 0 && store) {
    X509_STORE_free(store);
    store = nullptr;
  }
  return store;
}

namespace {

// Kept for good.
core::MadeOnFirstUse<X509_STORE*> g_embedded_roots{core::ForkRank::FirstUse};

}  // namespace

X509_STORE* CurlClient::Engine::embedded_roots() {
  X509_STORE* const store = g_embedded_roots.get([] { return load_roots(embedded_root_bundle()); });
  const core::LibraryCall tls;
  if (store == nullptr || X509_STORE_up_ref(store) != 1) return nullptr;
  return store;
}

// Runs inside a call into the multi handle, hence inside a LibraryCall; so does every check of a
// certificate against the store.
CURLcode CurlClient::Engine::ssl_ctx_cb(CURL*, void* ssl_ctx, void* userp) {
  auto* self = static_cast<Engine*>(userp);
  const core::LibraryCall tls;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), self->roots);
  return CURLE_OK;
}

}  // namespace qelvo::http
