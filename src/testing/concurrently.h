#pragma once

#include <cstddef>
#include <latch>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

// For tests of races: many calls released at the same moment.
namespace tarnwick::testing {

// Runs `call(i)` for every i below `count`, each on a thread of its own, all started together;
// what each returned, in the order of i.
template <typename Call>
auto concurrently(std::size_t count, Call call) {
  using Answer = std::invoke_result_t<Call&, std::size_t>;
  std::vector<std::optional<Answer>> answers(count);
  std::latch start(static_cast<std::ptrdiff_t>(count));
  {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i].emplace(call(i));
      });
    }
  }
  std::vector<Answer> out;
  out.reserve(count);
  for (auto& answer : answers) out.push_back(std::move(*answer));
  return out;
}

}  // namespace tarnwick::testing
