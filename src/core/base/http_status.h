#pragma once

#include <string_view>

// HTTP's status texts, which both the HTTP client's callers and the browser back end's server
// write; a table without any network code.
namespace tarnwick::core::http {

// The standard reason phrase of a status code ("Not Found"); empty for codes without one.
std::string_view reason_phrase(long status);

}  // namespace tarnwick::core::http
