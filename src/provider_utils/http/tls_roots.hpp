#pragma once
// The trust anchors of every TLS connection the transport makes: a PEM bundle copied into the
// module when it is built, so a run never depends on (or is swayed by) the machine's own store.

#include <string_view>

namespace qelvo::http {

// The PEM text of the embedded root bundle; static storage, never empty in a proper build.
std::string_view embedded_root_bundle() noexcept;

}  // namespace qelvo::http
