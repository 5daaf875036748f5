#pragma once

#include <memory>
#include <string>

#include "gui/shell.h"

namespace tarnwick::gui {

// The back end this process uses: the browser back end (`VELMORA_SHELL=browser`, no display, or
// no desktop back end built), serving on `VELMORA_PORT` with `VELMORA_TOKEN` when they are set.
// The browser back end's address goes to standard output as the first line, flushed at once.
ShellResult<std::unique_ptr<Shell>> open_shell(const std::string& version);

}  // namespace tarnwick::gui
