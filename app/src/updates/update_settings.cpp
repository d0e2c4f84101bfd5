/*
 * Turns an address text, a certificate and an identifier into the settings and the start-up status
 * of the updater. compiled_feed_address lets an absent text through and hands the rest to
 * check_update_address; new_update_settings then fills settings and status from the same feed and
 * certificate, so that the two agree. The sink and the JSON form carry status and settings
 * outward.
 */
#include "updates/update_settings.h"

#include "framework/web_address.h"

namespace quorin::updates {
namespace {

constexpr std::string_view kFeedFile = "/latest.json";

}  // namespace

Result<QUrl, std::string> check_update_address(std::string_view text) {
  auto address = framework::parse_absolute_address(text);
  if (!address) return unexpected("update address: " + address.error());
  // The leading slash makes the file name match whole: a path of /beta/latest.json passes,
  // /beta/oldlatest.json does not.
  if (!framework::address_path(*address).ends_with(kFeedFile)) {
    return unexpected(std::string("The update address must end in /latest.json."));
  }
  return std::move(address).value();
}

Result<std::optional<QUrl>, std::string> compiled_feed_address(
    const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::optional<QUrl>();
  // A text that is present but malformed is an error, not "not configured".
  QUrl feed = QUORIN_TRY(check_update_address(*text));
  return std::optional<QUrl>(std::move(feed));
}

std::string edition_for_identifier(std::string_view identifier) {
  return identifier.ends_with(".beta") ? "beta" : "stable";
}

NewUpdateSettings new_update_settings(std::optional<QUrl> feed,
                                      std::optional<std::string> certificate,
                                      const std::string& edition, const std::string& version) {
  if (!feed) certificate.reset();
  UpdateStatus status;
  status.edition = edition;
  status.configured = feed.has_value();
  status.fixture = feed.has_value() && certificate.has_value();
  status.current = version;
  NewUpdateSettings made;
  made.settings = UpdateSettings{std::move(feed), std::move(certificate), edition};
  made.status = std::move(status);
  return made;
}

UpdateStatusSink app_update_sink(framework::AppHandle app) {
  return [app = std::move(app)](const UpdateStatus& status) {
    // A sink answers nothing, so the result of the emit is dropped; the record in the cell has
    // already changed by then.
    static_cast<void>(app.emit_ordered_to("shell", "app-update", update_status_json(status)));
  };
}

nlohmann::json update_settings_json(const UpdateSettings& settings) {
  if (!settings.feed) return {{"configured", false}};
  return {{"configured", true}, {"fixture", settings.certificate.has_value()}};
}

}  // namespace quorin::updates
