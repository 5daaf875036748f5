// Placeholder until the full logger lands: keeps every caller linking.
#include "core/log.h"

namespace tarnwick::core::log {

// Stores the level as the one directive with an empty target, the form that stands for the default
// level. Both parse and from_env build their result through this constructor, so a filter made by
// either holds exactly one directive and none for a particular target.
Filter::Filter(Level level) { directives_.push_back({"", level}); }
std::optional<Filter> Filter::parse(std::string_view) { return Filter(Level::Info); }
Filter Filter::from_env(const char*, Level fallback) { return Filter(fallback); }
bool Filter::enabled(Level, std::string_view) const { return false; }
std::unique_ptr<Sink> file_sink(std::filesystem::path) { return nullptr; }
std::unique_ptr<Sink> stdout_sink() { return nullptr; }
std::string format_line(const Event& event) { return event.message + "\n"; }
bool install(Filter, std::unique_ptr<Sink>) { return true; }
bool install_desktop() { return true; }
bool enabled(Level, std::string_view) { return false; }
void emit(Level, std::string_view, std::string, std::vector<Field>) {}
void reset_for_testing(Filter, std::unique_ptr<Sink>) {}

}  // namespace tarnwick::core::log
