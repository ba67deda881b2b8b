/*
 * Checks how calls are grouped into sessions and recorded. An inferer turns an optional explicit
 * id and a prompt into a session id and its source; a store then numbers and keeps the calls made
 * under that id. The first tests drive a store or an inferer of their own, while the later ones go
 * through process-wide slots, which resolve_session_id and the query functions read. Tests that
 * use the slots set them first and leave them empty, since what stays there would carry over into
 * the next test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/session/session.hpp"
#include "testing/fork_child.hpp"

namespace qelvo::core {
namespace {

LanguageModelPromptMessage user(std::string text) {
  return LanguageModelPromptMessage{
      MessageRole::User, {ContentPart::text_part(std::move(text))}, {}};
}

// Reduces calls to their step numbers, so a test can compare order without the recording times,
// which differ from run to run.
std::vector<std::uint32_t> steps(const std::vector<SessionCall>& calls) {
  std::vector<std::uint32_t> out;
  for (const SessionCall& c : calls)
    out.push_back(c.step);
  return out;
}

TEST(SessionStore, KeepsTheLast64CallsInStepOrder) {
  SessionStore store;
  // Steps count from 0, so 65 calls get steps 0 to 64. The 65th pushes out step 0, which leaves 1
  // to 64.
  for (int i = 0; i < 65; ++i)
    store.record_call("s", std::nullopt, SessionSource::Explicit);
  auto calls = store.calls("s");
  ASSERT_EQ(calls.size(), 64u);
  EXPECT_EQ(calls.front().step, 1u);
  EXPECT_EQ(calls.back().step, 64u);
  EXPECT_TRUE(calls.front().call_id.starts_with("call-"));
  // A UTC time with milliseconds, such as 2025-03-04T09:05:03.007Z, is 24 characters long.
  EXPECT_EQ(calls.front().recorded_at.size(), 24u);
}

TEST(SessionStore, EvictsTheLeastRecentlyUsedSessionAndStartsItAnew) {
  SessionStore store;
  store.record_call("first", "c0", SessionSource::Explicit);
  store.record_call("first", "c1", SessionSource::Explicit);
  store.record_call("second", "c", SessionSource::Explicit);
  // Adds s2 to s255, 254 sessions, which with "first" and "second" fill the store to exactly 256
  // without evicting yet.
  for (int i = 2; i < 256; ++i)
    store.record_call("s" + std::to_string(i), std::nullopt, SessionSource::Explicit);
  (void)store.calls("first");  // a query protects a session like a call does
  // The 257th session forces one out. The query has just made "first" recent, so "second" is now
  // the oldest.
  store.record_call("new", std::nullopt, SessionSource::Explicit);
  EXPECT_TRUE(store.calls("second").empty());
  EXPECT_EQ(steps(store.calls("first")), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(store.sessions().size(), 256u);
  SessionCall again = store.record_call("second", "x", SessionSource::Inferred);
  // Eviction drops the step counter with the calls: "second" starts again at 0 and takes its
  // source from the new call.
  EXPECT_EQ(again.step, 0u);
  for (const SessionView& view : store.sessions()) {
    if (view.session_id == "second") {
      EXPECT_EQ(view.source, SessionSource::Inferred);
    }
  }
}

TEST(SessionStore, JsonFormsKeepTheirKeyOrder) {
  SessionView view{"s", SessionSource::Inferred, {SessionCall{"c", 3, "2025-03-04T09:05:03.007Z"}}};
  EXPECT_EQ(
      json::to_text(std::vector<SessionView>{view}),
      R"([{"session_id":"s","source":"Inferred","calls":[{"call_id":"c","step":3,"recorded_at":"2025-03-04T09:05:03.007Z"}]}])");
}

TEST(SessionInferer, JoinsPromptsThatExtendARememberedOne) {
  SessionInferer inferer(true);
  const std::vector<LanguageModelPromptMessage> turn1 = {user("a")};
  const std::vector<LanguageModelPromptMessage> turn2 = {user("a"), user("b")};
  auto first = inferer.infer(std::nullopt, turn1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source, SessionSource::Inferred);
  EXPECT_TRUE(first->session_id.starts_with("auto-call-"));
  EXPECT_EQ(inferer.infer(std::nullopt, turn2)->session_id, first->session_id);
  // The session's latest prompt is turn2 by now, so this joins only because turn1 is still
  // remembered beside it.
  EXPECT_EQ(inferer.infer(std::nullopt, turn1)->session_id, first->session_id) << "a repeat joins";
  // A strict prefix of a remembered prompt does not join it.
  SessionInferer other(true);
  // Needs an inferer that has never seen turn1; otherwise the shorter prompt would join as a
  // repeat.
  auto longer = other.infer(std::nullopt, turn2);
  EXPECT_NE(other.infer(std::nullopt, turn1)->session_id, longer->session_id);
  // Provider options make messages different.
  auto optioned = turn1;
  optioned[0].provider_options = json::parse(R"({"o":{}})").value();
  EXPECT_NE(inferer.infer(std::nullopt, optioned)->session_id, first->session_id);
  // An explicit id always wins.
  EXPECT_EQ(*inferer.infer(std::string("mine"), turn2),
            (ResolvedSession{"mine", SessionSource::Explicit}));
  // A remembered empty prompt matches every later prompt.
  SessionInferer empty(true);
  // An empty list is a prefix of any list, so the prefix rule needs no special case for it.
  auto none = empty.infer(std::nullopt, {});
  EXPECT_EQ(empty.infer(std::nullopt, turn2)->session_id, none->session_id);
}

TEST(SessionInferer, ADisabledInfererRemembersOnlyExplicitCalls) {
  SessionInferer inferer(false);
  EXPECT_FALSE(inferer.infer(std::nullopt, {user("a")}));
  EXPECT_EQ(inferer.infer(std::string("x"), {user("a")})->session_id, "x");
}

TEST(SessionSlots, WithoutAnInfererTheExplicitIdIsTheSession) {
  set_session_inferer(nullptr);
  EXPECT_FALSE(resolve_session_id(std::nullopt, {user("a")}));
  EXPECT_EQ(resolve_session_id(std::string("e"), {}),
            (ResolvedSession{"e", SessionSource::Explicit}));
  set_session_store(nullptr);
  EXPECT_TRUE(query_sessions().empty());
  EXPECT_TRUE(query_session_calls("e").empty());
}

// ---------------------------------------------------------------- a process forked mid-session
// The slots, the store and the inferer are held across fork(): a child resolves and records its
// calls at once, whatever the parent's threads were doing with them.

TEST(SessionFork, ChildrenOfSessionsInUseByEightThreads) {
  if (!qelvo::testing::kForkSafeAllocator)
    GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
  // Both slots are filled before the threads start, because a child that finds either one empty
  // counts as failed.
  set_session_store(new_session_store());
  set_session_inferer(true);
  const std::vector<LanguageModelPromptMessage> prompt = {user("hello"), user("again")};
  constexpr int kForks = 1000;
  const int well = qelvo::testing::children_of_busy_threads_ending_well(
      8,
      [&](int thread) {
        // Now and then a store or inferer is replaced under the others' feet.
        if (thread == 0) set_session_store(new_session_store());
        if (thread == 1) set_session_inferer(true);
        // Dereferenced below without a check: during the run the inferer is only replaced by
        // another enabled one, never removed, so the prompt always resolves.
        const auto session = resolve_session_id(std::nullopt, prompt);
        if (auto store = current_session_store())
          (void)record_session_call(*store, session->session_id, std::nullopt, session->source);
        (void)query_sessions();
      },
      [&] {
        const auto session = resolve_session_id(std::nullopt, prompt);
        const auto store = current_session_store();
        if (!session || !store) return false;
        (void)record_session_call(*store, session->session_id, "child", session->source);
        // Reads through the slot, not through `store`. Both are the same store here, because
        // fork() copies only the calling thread and nobody else in the child can swap it.
        const std::vector<SessionCall> calls = query_session_calls(session->session_id);
        set_session_store(new_session_store());
        // Looks for the id rather than a count, since the inherited store may already hold the
        // parent's calls for this same prompt.
        return std::ranges::any_of(calls,
                                   [](const SessionCall& c) { return c.call_id == "child"; });
      },
      kForks);
  EXPECT_EQ(well, kForks);
  set_session_inferer(nullptr);
  set_session_store(nullptr);
}

}  // namespace
}  // namespace qelvo::core
