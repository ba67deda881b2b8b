// Prints the declared table of every media call's provider member as one JSON array, for the
// generated table test (tests/python/test_media_member_tables.py): each entry names the provider,
// the call, the level ("call": a media call's members sit in its options only) and the member,
// with its keys as adapter::member_keys_json writes them (types, closed sets, nested tables).

#include <cstdio>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "provider_utils/adapter/member_table.hpp"
#include "providers/cohere/detail/media_members.hpp"
#include "providers/google/detail/media_members.hpp"
#include "providers/openai/detail/media_members.hpp"
#include "providers/tavily/detail/members.hpp"

namespace {

namespace openai = qelvo::providers::openai;
namespace cohere = qelvo::providers::cohere::detail;
namespace google = qelvo::providers::google::detail;
namespace tavily = qelvo::providers::tavily;
using qelvo::adapter::MemberKeys;
using qelvo::json::Value;

struct Table {
  std::string_view provider;
  std::string_view call;
  std::string_view member;
  MemberKeys keys;
};

constexpr Table kTables[] = {
    {"openai", "embedding", "openai", openai::kEmbeddingMemberKeys},
    {"openai", "image", "openai", openai::kImageGenerationMemberKeys},
    {"openai", "image_edit", "openai", openai::kImageEditMemberKeys},
    {"openai", "speech", "openai", openai::kSpeechMemberKeys},
    {"openai", "transcription", "openai", openai::kTranscriptionMemberKeys},
    {"openai", "transcription_session", "openai", openai::kTranscriptionSessionMemberKeys},
    {"openai", "upload", "openai", openai::kUploadMemberKeys},
    {"cohere", "embedding", "cohere", cohere::kEmbedMemberKeys},
    {"cohere", "rerank", "cohere", cohere::kRerankMemberKeys},
    {"tavily", "search", "tavily", tavily::kSearchMemberKeys},
    {"google", "embedding", "google", google::kEmbeddingMemberKeys},
    {"google", "imagen", "google", google::kImagenMemberKeys},
    {"google", "gemini_image", "google", google::kGeminiImageMemberKeys},
    {"google", "video", "google", google::kVideoMemberKeys},
};

}  // namespace

int main() {
  qelvo::json::Array out;
  for (const Table& table : kTables) {
    qelvo::json::Object entry;
    entry.push_back("provider", Value(table.provider));
    entry.push_back("call", Value(table.call));
    entry.push_back("level", Value("call"));
    entry.push_back("member", Value(table.member));
    entry.push_back("keys", qelvo::adapter::member_keys_json(table.keys));
    out.push_back(Value(std::move(entry)));
  }
  const std::string text = qelvo::json::write(Value(std::move(out)));
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
