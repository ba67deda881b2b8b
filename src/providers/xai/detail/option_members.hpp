#pragma once
// The keys xAI reads under "xai" of the call's and a part's provider options, with their types
// (adapter/member_table.hpp). xAI has no SDK to close its value sets by: its strings are open,
// but for the source types the conversion knows.

#include <string_view>

#include "provider_utils/adapter/member_table.hpp"

namespace qelvo::providers::xai {

inline constexpr std::string_view kXaiMember = "xai";

inline constexpr std::string_view kSourceTypes[] = {"web", "news", "x", "rss"};
inline constexpr std::string_view kRssSource[] = {"rss"};
// One of "searchParameters"."sources": the keys of every source type (each type takes some); a
// source names its type, and an RSS source its feed.
inline constexpr auto kXaiSourceKeys = adapter::member_table(
    adapter::keys::one_of("type", kSourceTypes).required(), adapter::keys::string("country"),
    adapter::keys::array("excludedWebsites"), adapter::keys::array("allowedWebsites"),
    adapter::keys::boolean("safeSearch"), adapter::keys::array("excludedXHandles"),
    adapter::keys::array("includedXHandles"), adapter::keys::array("xHandles"),
    adapter::keys::count("postFavoriteCount"), adapter::keys::count("postViewCount"),
    adapter::keys::array("links").required_when("type", kRssSource));
inline constexpr auto kXaiSearchKeys = adapter::member_table(
    adapter::keys::string("mode"), adapter::keys::boolean("returnCitations"),
    adapter::keys::string("fromDate"), adapter::keys::string("toDate"),
    adapter::keys::count("maxSearchResults"), adapter::keys::records("sources", kXaiSourceKeys));

inline constexpr auto kXaiCallKeys = adapter::member_table(
    adapter::keys::string("reasoningEffort"), adapter::keys::boolean("logprobs"),
    adapter::keys::count("topLogprobs"), adapter::keys::boolean("parallel_function_calling"),
    adapter::keys::record("searchParameters", kXaiSearchKeys));

inline constexpr auto kXaiPartKeys = adapter::member_table(adapter::keys::string("imageDetail"));

inline constexpr adapter::MemberSource kXaiMessageMembers[] = {{kXaiMember, adapter::kNoKeys}};
inline constexpr adapter::MemberSource kXaiPartMembers[] = {{kXaiMember, kXaiPartKeys}};
inline constexpr adapter::MemberSource kXaiToolMembers[] = {{kXaiMember, adapter::kNoKeys}};

}  // namespace qelvo::providers::xai
