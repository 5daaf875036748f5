#include "core/system/proc_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/system/subprocess.h"
#include "testing/child.h"

namespace tarnwick::core {
namespace {

TEST(ProcTableTest, ReadsAChildsDetails) {
  auto helper = testing::start_helper("named", "x) S 1 (y");
  ASSERT_TRUE(helper);
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  const std::vector<std::uint32_t> pids = {pid};
  const ProcTable table = ProcTable::read(pids);
  const ProcessRecord* record = table.find(pid);
  ASSERT_NE(record, nullptr);

  // The name holds blanks and parentheses; the fields after it must still be found.
  EXPECT_EQ(record->name, "x) S 1 (y");
  EXPECT_EQ(record->ppid, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(record->cmdline, (std::vector<std::string>{testing::self_exe(), "--helper", "named"}));
  EXPECT_EQ(record->exe_path, testing::self_exe());
  EXPECT_EQ(record->uid, getuid());
  EXPECT_GT(record->memory_bytes, 0u);
  EXPECT_GE(record->cpu_usage, 0.0f);
  EXPECT_FALSE(record->is_zombie());
  // The child started after this process, and the fresh status read agrees with the table on
  // what cannot change between the two reads (the state can: a helper runs between sleeps).
  const auto own = read_process_status(static_cast<std::uint32_t>(getpid()));
  ASSERT_TRUE(own);
  EXPECT_GE(record->start_time, own->start_time);
  const auto status = read_process_status(pid);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->start_time, record->start_time);
}

TEST(ProcTableTest, CutNameIsCompletedFromTheExecutable) {
  // The test binary's own name is longer than the kernel keeps.
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  const std::vector<std::uint32_t> pids = {pid};
  const std::string exe_name = std::filesystem::path(testing::self_exe()).filename().string();
  ASSERT_GT(exe_name.size(), 15u);
  const ProcTable table = ProcTable::read(pids);
  const ProcessRecord* record = table.find(pid);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->name, exe_name);
}

TEST(ProcTableTest, FullProcessNameOnlyCompletesACutName) {
  struct Case {
    const char* comm;
    std::optional<std::string_view> exe;
    std::optional<std::string_view> arg0;
    const char* expected;
  };
  const Case cases[] = {
      {"tarnwick_core_t", "/build/tests/tarnwick_core_tests", std::nullopt, "tarnwick_core_tests"},
      {"gnome-session-b", "/usr/libexec/gnome-session-binary (deleted)", std::nullopt, "gnome-session-binary"},
      // The executable is an interpreter; the first argument carries the name.
      {"my_long_service", "/usr/bin/python3.11", "/opt/my_long_service_name", "my_long_service_name"},
      // The executable wins over the first argument when both fit.
      {"abcdefghijklmno", "/bin/abcdefghijklmnoEXE", "abcdefghijklmnoARG", "abcdefghijklmnoEXE"},
      // Short names are never cut, so "python3" stays even though python3.11 starts with it.
      {"python3", "/usr/bin/python3.11", "python3", "python3"},
      // Equal length is not a completion; neither is a base name that differs.
      {"abcdefghijklmno", "/bin/abcdefghijklmno", std::nullopt, "abcdefghijklmno"},
      {"abcdefghijklmno", "/bin/other_program_name", "other_program_name", "abcdefghijklmno"},
      {"kworker/0:1-eve", std::nullopt, std::nullopt, "kworker/0:1-eve"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(full_process_name(c.comm, c.exe, c.arg0), c.expected) << c.comm;
  }
}

TEST(ProcTableTest, ExecutableNameIsTheFileNameOfTheRunningBinary) {
  const struct {
    std::string_view path;
    std::string_view name;
  } cases[] = {
      {"/usr/bin/tarnwickd", "tarnwickd"},
      {"/build/src/daemon/tarnwickd (deleted)", "tarnwickd"},
      {"tarnwickd", "tarnwickd"},
      {"/opt/a (deleted)/tarnwickd", "tarnwickd"},  // only a mark at the end is the kernel's
      {"/usr/bin/tarnwickd (deleted) (deleted)", "tarnwickd (deleted)"},
      {"/usr/lib/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(executable_name(c.path), c.name) << c.path;
}

TEST(ProcTableTest, SelectiveReadSkipsMissingAndRepeatedIds) {
  const auto self = static_cast<std::uint32_t>(getpid());
  // pid_max is at most 2^22, so this id is never in use.
  const std::vector<std::uint32_t> pids = {self, 4'194'305, self, 0};
  const ProcTable table = ProcTable::read(pids);
  ASSERT_EQ(table.processes().size(), 1u);
  EXPECT_EQ(table.processes()[0].pid, self);
  EXPECT_EQ(table.find(4'194'305), nullptr);
  EXPECT_FALSE(read_process_status(4'194'305));
}

TEST(ProcTableTest, FullSnapshotListsEveryProcessInOrder) {
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const ProcTable table = ProcTable::read_all();
  ASSERT_NE(table.find(static_cast<std::uint32_t>(getpid())), nullptr);
  const ProcessRecord* child = table.find(static_cast<std::uint32_t>(helper->child.pid()));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->ppid, static_cast<std::uint32_t>(getpid()));
  for (std::size_t i = 1; i < table.processes().size(); ++i) {
    EXPECT_LT(table.processes()[i - 1].pid, table.processes()[i].pid);
  }
}

TEST(ProcTableTest, ZombieIsReportedAsEnded) {
  auto child = subprocess::Child::spawn("true", {});
  ASSERT_TRUE(child);
  const auto pid = static_cast<std::uint32_t>(child->pid());
  // Not reaped yet, so it turns into a zombie once it has run.
  std::optional<ProcessStatus> status;
  for (int i = 0; i < 500 && !(status && is_ended_state(status->state)); ++i) {
    usleep(10'000);
    status = read_process_status(pid);
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, 'Z');
  EXPECT_TRUE(child->wait().status.success());
}

TEST(ProcTableTest, MachineLoadAndMemoryAreWithinBounds) {
  const auto first = read_cpu_sample();
  ASSERT_TRUE(first);
  volatile std::uint64_t spin = 0;
  for (int i = 0; i < 20'000'000; ++i) spin = spin + 1;
  const auto second = read_cpu_sample();
  ASSERT_TRUE(second);
  const float load = cpu_usage_between(*first, *second);
  EXPECT_GE(load, 0.0f);
  EXPECT_LE(load, 100.0f);
  EXPECT_EQ(cpu_usage_between(*second, *first), 0.0f);  // samples out of order: no tick passed

  const auto memory = read_memory_usage();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total_bytes, 0u);
  EXPECT_GT(memory->used_bytes, 0u);
  EXPECT_LE(memory->used_bytes, memory->total_bytes);
}

// `ps -o %cpu` of `pid` as a number; nothing when ps gives none.
std::optional<float> ps_cpu_of(std::uint32_t pid) {
  auto ps = subprocess::Child::spawn("ps", {"-o", "%cpu=", "-p", std::to_string(pid)});
  if (!ps) return std::nullopt;
  const subprocess::Output out = ps->wait();
  try {
    return std::stof(out.stdout_text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TEST(ProcTableTest, UsageGivesTheCpuShareThatPsPrints) {
  // The first process has run long enough for its share to hold still between two ps runs
  // most of the time; it is compared only when ps gave the same figure before and after.
  constexpr std::uint32_t kInit = 1;
  bool compared = false;
  for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
    const auto before = ps_cpu_of(kInit);
    const std::vector<ProcessUsage> usage = read_process_usage(std::vector<std::uint32_t>{kInit, kInit});
    const auto after = ps_cpu_of(kInit);
    ASSERT_TRUE(before && after);
    ASSERT_EQ(usage.size(), 1u);
    if (*before != *after) continue;
    compared = true;
    EXPECT_EQ(usage[0].ps_cpu_usage, *before);
    EXPECT_EQ(usage[0].start_time, read_process_status(kInit)->start_time);
  }
  EXPECT_TRUE(compared) << "ps never gave one figure twice in a row";
  const auto self = read_process_usage(std::vector<std::uint32_t>{static_cast<std::uint32_t>(getpid())});
  ASSERT_EQ(self.size(), 1u);
  EXPECT_GT(self[0].memory_bytes, 0u);
  // Whole tenths, as ps prints them.
  EXPECT_FLOAT_EQ(self[0].ps_cpu_usage * 10, std::round(self[0].ps_cpu_usage * 10));
  EXPECT_TRUE(read_process_usage(std::vector<std::uint32_t>{4'194'305}).empty());
}

}  // namespace
}  // namespace tarnwick::core
