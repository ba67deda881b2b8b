#pragma once
// The keys the embed and rerank endpoints read under "cohere" of a call's provider options, with
// their types (adapter/member_table.hpp). The Cohere SDK leaves its sets of input types and
// truncations open (any string goes), so they are strings here too.

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::cohere::detail {

inline constexpr auto kEmbedMemberKeys =
    adapter::member_table(adapter::keys::string("inputType"), adapter::keys::string("truncate"),
                          adapter::keys::count("outputDimension"));

inline constexpr auto kRerankMemberKeys = adapter::member_table(
    adapter::keys::count("maxTokensPerDoc"), adapter::keys::count("priority"));

}  // namespace qelvo::providers::cohere::detail
