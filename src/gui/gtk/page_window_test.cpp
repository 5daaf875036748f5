// One window of the GTK back end on a private X server: the calls that carry the bridge's
// answers and the events into its page.
#include "gui/gtk/page_window.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "gui/gtk/object.h"
#include "gui/gtk/scheme.h"
#include "gui/gtk/test_support.h"

namespace tarnwick::gui::gtk {
namespace {

using test::page_shows;

// What this process's allocator has handed out and not had back, in every arena and in blocks
// of their own mapping.
long long heap_in_use() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<long long>(heap.uordblks) + static_cast<long long>(heap.hblkhd);
}

// A call hands its values to WebKit, which only reads them: once the page has them nothing of
// the call may stay behind, or every answer and every event (a whole port list each) would stay
// in the back end for the life of the process. 20 calls of 1 MiB each leave less than four of
// them would, were they kept.
TEST(GtkPageWindowCall, ThePageGetsEachCallsValuesAndTheBackEndKeepsNoneOfThem) {
  const PageSource pages = test::test_pages();
  const auto context = Ref<WebKitWebContext>::adopt(webkit_web_context_new());
  register_scheme(context.get(), &pages);
  PageCallbacks callbacks{[](const std::string&, WindowEventKind) {}, [](const std::string&, const std::string&) {},
                          [](const std::string&) {}};
  WindowConfig config;
  config.label = "main";
  config.url = "index.html";
  config.title = "Velmora";
  PageWindow page(config, context.get(), std::move(callbacks));
  ASSERT_TRUE(page_shows(page.window(), "document.readyState", "complete"));

  const std::string json = "[\"" + std::string(1 << 20, '8') + "\"]";
  const auto send = [&](std::int64_t n) {
    page.run(PageCall{"window.__got = n + ' ' + JSON.parse(json)[0].length;", {{"n", n}, {"json", json}}});
    return page_shows(page.window(), "window.__got", std::to_string(n) + " " + std::to_string(1 << 20));
  };
  // What the first calls set up once (the function's compiled form, WebKit's own buffers).
  for (std::int64_t n = 0; n < 3; ++n) ASSERT_TRUE(send(n));
  const long long before = heap_in_use();
  for (std::int64_t n = 3; n < 23; ++n) ASSERT_TRUE(send(n)) << n;
  EXPECT_LT(heap_in_use() - before, 4 << 20);
}

}  // namespace
}  // namespace tarnwick::gui::gtk
