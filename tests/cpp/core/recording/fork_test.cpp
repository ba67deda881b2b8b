// Recorders in a process forked while other threads report to them: the child's calls never wait
// for a lock that a thread of the parent held at the fork, and a file recorder's child writes its
// own lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/recording/global_recorder.hpp"
#include "core/recording/jsonl_recorder.hpp"
#include "core/recording/ring_recorder.hpp"
#include "core/types/options.hpp"

namespace qelvo::core {
namespace {

void finished_call(Recorder& r, const std::string& id) {
  CallOptions options;
  options.prompt = {LanguageModelPromptMessage{MessageRole::User, {ContentPart::text_part(id)}, {}}};
  r.start_call(id, options, "p", "m");
  r.set_provider(id,
                 ProviderRecord{"p", "m", std::nullopt, "explicit", std::nullopt, std::nullopt});
  r.close_transport(id);
  r.set_outcome(id, OutcomeRecord{OutcomeStatus::Success, "stop", std::nullopt, std::nullopt});
}

// Forks `forks` times while eight threads report to `recorder` without a pause (mostly events of
// no call, which make no line, and a whole call now and then) and read the process-wide slot;
// each child reports a call of its own, installs and removes a recorder, then runs `check` and
// ends with its answer. A child still there after ten seconds is killed by its alarm. Returns
// the children that did not end well.
int forks_gone_wrong(const std::shared_ptr<Recorder>& recorder, int forks,
                     const std::function<bool(Recorder&, const std::string&)>& check) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 8; ++t) {
    busy.emplace_back([&, t] {
      for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        if (i % 256 == 0)
          finished_call(*recorder, "parent-" + std::to_string(t) + "-" + std::to_string(i));
        else
          recorder->close_transport("no call");
        (void)current_recorder();
      }
    });
  }
  int wrong = 0;
  for (int n = 0; n < forks; ++n) {
    const std::string id = "child-" + std::to_string(n);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(10);
      finished_call(*recorder, id);
      set_global_recorder(std::make_shared<RingRecorder>(1));
      set_global_recorder(nullptr);
      ::_exit(check(*recorder, id) ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      ++wrong;
  }
  stop = true;
  for (std::thread& thread : busy)
    thread.join();
  return wrong;
}

TEST(RecorderFork, ARingChildKeepsItsOwnCalls) {
  auto ring = std::make_shared<RingRecorder>(64);
  const int wrong = forks_gone_wrong(ring, 40, [](Recorder& r, const std::string& id) {
    const auto records = static_cast<RingRecorder&>(r).snapshot().records;
    return std::ranges::any_of(records, [&](const Recording& rec) { return rec.call_id == id; });
  });
  EXPECT_EQ(wrong, 0);
}

TEST(RecorderFork, AFileChildWritesItsOwnCallsWithAWriterOfItsOwn) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("qelvo-fork-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  JsonlRecorderSettings settings;
  settings.flush_bound = std::chrono::seconds(5);
  auto started = start_jsonl_recorder(dir, settings);
  ASSERT_TRUE(started) << started.error().message;
  std::shared_ptr<JsonlRecorder> recorder = std::move(*started);
  constexpr int kForks = 40;
  const int wrong = forks_gone_wrong(recorder, kForks, [](Recorder& r, const std::string&) {
    return static_cast<bool>(r.try_flush());
  });
  EXPECT_EQ(wrong, 0);
  recorder.reset();
  int children = 0;
  std::ifstream in(dir / kRecordingsFileName);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"call_id\":\"child-") != std::string::npos) ++children;
  }
  EXPECT_EQ(children, kForks);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelvo::core
