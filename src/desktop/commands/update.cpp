/*
 * Fetches a JSON manifest, compares its version with the running application's and answers with
 * both versions, the notes and ready-made addresses. The steps run from transport to content:
 * client, request, status, body, manifest, version, addresses, and the first one that fails ends
 * the check with its own message. The same address serves twice, first for the request and then as
 * the base for links in the manifest.
 */
#include "desktop/commands/update.h"

#include <cstdlib>

#include "core/base/http_status.h"
#include "core/base/text.h"
#include "core/net/http_client.h"
#include "core/net/url.h"

namespace tarnwick::desktop {

namespace {

constexpr std::chrono::seconds kTimeout{10};

// The "拉取版本信息失败: HTTP " text of a status.
std::string status_text(long status) {
  const std::string_view phrase = core::http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

std::string update_address() {
  // A set but empty variable is used as it stands; only an unset one or one that is not valid
  // UTF-8 falls back to the built-in address.
  const char* value = std::getenv(kUpdateUrlVariable);
  if (value != nullptr && core::text::is_valid_utf8(value)) return value;
  return kBuiltInUpdateUrl;
}

// Absent values become null, so their keys stay in the answer.
core::OrderedJson optional_json(const std::optional<std::string>& text) {
  return text ? core::OrderedJson(*text) : core::OrderedJson(nullptr);
}

}  // namespace

namespace commands {

CommandResult check_update(Desktop& app) {
  const std::string current = app.shell.version();
  const std::string address = update_address();

  auto client = core::http::Client::make();
  if (!client) return core::fail("创建 HTTP 客户端失败: " + client.error());
  core::http::Request request;
  request.url = address;
  request.timeout = kTimeout;
  request.max_body_bytes = core::http::kCommandAnswerLimit;
  auto answered = client->send(request);
  if (!answered) return core::fail("拉取版本信息失败: " + answered.error());
  // Looked at before the body, so an error status is reported as such even when its body is too
  // large or broken.
  if (answered->status < 200 || answered->status > 299) {
    return core::fail("拉取版本信息失败: HTTP " + status_text(answered->status));
  }
  if (!answered->body) {
    return core::fail("解析版本信息失败: " +
                      (answered->body_error.empty() ? "error decoding response body" : answered->body_error));
  }
  auto manifest = parse_manifest(*answered->body);
  if (!manifest) return core::fail("解析版本信息失败: " + manifest.error());

  // The parser accepts a blank version such as " \t ", so it is caught here after trimming. A
  // leading "v" stays in the text shown.
  const std::string latest(core::text::trim(manifest->version));
  if (latest.empty()) return core::fail("版本信息缺少 version 字段");
  const bool newer = compare_versions(latest, current) == std::strong_ordering::greater;

  auto parsed = core::url::parse_absolute(address);
  if (!parsed) return core::fail("更新地址不合法: " + parsed.error());
  // "./" drops the last path segment, the query and the fragment.
  const std::string folder = core::url::resolve(*parsed, "./").value_or(*parsed);

  std::optional<std::string> page;
  // The page resolves against the folder and the download against the full address. The difference
  // matters for "#download": from ".../vask/version.json" it gives ".../vask/#download", not a
  // spot inside the JSON file.
  if (manifest->download_page) page = resolve_download_page_url(folder, *manifest->download_page);
  std::optional<std::string> download;
  if (manifest->downloads) {
    if (auto path = select_download_path(*manifest->downloads)) download = resolve_url(*parsed, *path);
  }

  // Ordered JSON keeps the members in the order they are set below.
  core::OrderedJson out = core::OrderedJson::object();
  out["current_version"] = current;
  out["latest_version"] = latest;
  out["update_available"] = newer;
  out["published_at"] = optional_json(manifest->published_at);
  out["notes"] = optional_json(manifest->notes);
  out["download_page_url"] = optional_json(page);
  out["download_url"] = optional_json(download);
  return answer(out);
}

}  // namespace commands

}  // namespace tarnwick::desktop
