// The size of the embedded front end: the Brotli streams velmora carries, against the budget and
// against the reference build. Exits 1 when the budget is exceeded, except in a smoke run, which
// only shows that it runs (the CTest entry web_size holds the budget).
#include <cstdio>

#include "gui/assets/assets.h"
#include "gui/assets/table.h"
#include "smoke.h"

int main() {
  constexpr std::size_t kBudget = 100'000;
  constexpr std::size_t kReference = 113'386;
  std::size_t stored = 0;
  std::size_t decoded = 0;
  const auto table = tarnwick::gui::assets::detail::stored_assets();
  for (const auto& entry : table) {
    const auto bytes = tarnwick::gui::assets::get(entry.key);
    stored += entry.brotli.size();
    decoded += bytes ? bytes->size() : 0;
    std::printf("  %-40.*s %8zu -> %8zu\n", static_cast<int>(entry.key.size()), entry.key.data(), entry.brotli.size(),
                bytes ? bytes->size() : 0);
  }
  std::printf(
      "front end: %zu files, %zu bytes Brotli-compressed (%zu decoded); budget %zu, reference build %zu "
      "(ratio %.2f)\n",
      table.size(), stored, decoded, kBudget, kReference, static_cast<double>(stored) / kReference);
  return stored <= kBudget || tarnwick::bench::smoke_run() ? 0 : 1;
}
