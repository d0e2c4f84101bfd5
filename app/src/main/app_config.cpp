/*
 * Compile-time constants and embedded resources are assembled here into the one AppContext that
 * the framework is given. The updater's settings travel inside the configuration as JSON, and the
 * icon is decoded to raw pixels on the way. A missing icon leaves its field empty, whereas an
 * unreadable version or failing channel scripts end the build with an error.
 */
#include "main/app_config.h"

#include <QImage>
#include <QString>
#include <iostream>

#include "framework/channel_script.h"
#include "main/page_capability.h"
#include "quorin/build_settings.h"
#include "updates/updater/updater_key_shape.h"

namespace quorin::app {

static_assert(updates::updater_key::has_minisign_shape(quorin::build::kUpdaterPubkey),
              "QUORIN_UPDATER_PUBKEY must be the Base64 (152 characters, no padding) of a "
              "minisign public-key file: two 56-character lines, the second an \"Ed\" key");

namespace {

// The standard large-icon size; there is no system metric to ask before the application exists.
constexpr int kLargeIconSize = 32;

}  // namespace

nlohmann::json updater_settings() {
  // The double braces around installMode matter: with a single pair the JSON library would make an
  // array of two strings instead of an object with one entry.
  return {
      {"pubkey", quorin::build::kUpdaterPubkey},
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}},
  };
}

std::optional<framework::Icon> load_default_window_icon() {
  // One arg() call fills both %1 marks, so 32 gives ":/icons/32x32.png".
  const QString path = QStringLiteral(":/icons/%1x%1.png").arg(kLargeIconSize);
  QImage image(path);
  if (image.isNull()) {
    std::cerr << "the default window icon could not be loaded from " << path.toStdString() << '\n';
    return std::nullopt;
  }
  if (image.width() != kLargeIconSize || image.height() != kLargeIconSize) {
    image = image.scaled(kLargeIconSize, kLargeIconSize, Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
  }
  // The conversion comes after scaling and fixes four bytes per pixel in the order red, green,
  // blue, alpha, whatever format the image was loaded in; the copy below relies on that.
  image = image.convertToFormat(QImage::Format_RGBA8888);
  framework::Icon icon;
  icon.width = static_cast<std::uint32_t>(image.width());
  icon.height = static_cast<std::uint32_t>(image.height());
  icon.rgba.reserve(icon.width * icon.height * 4);
  // Rows are copied one at a time because the image's stride is its own affair; a 32-pixel row
  // gives 128 bytes, and 32 rows give 4096.
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    icon.rgba.insert(icon.rgba.end(), row, row + icon.width * 4);
  }
  return icon;
}

Result<framework::AppContext, std::string> build_generated_context(
    const framework::AssetTable& assets) {
  framework::AppContext context;
  framework::Config& config = context.config;
  config.product_name = kProductName;
  config.main_executable_name = kMainExecutableName;
  config.version = kVersionText;
  config.identifier = kIdentifier;
  config.global_script_interface = true;
  config.tray_icon = false;
  config.freeze_prototype = false;
  config.csp = kContentSecurityPolicy;
  config.frontend_dist = "../ui";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"};
  config.program_icon_resource = kProgramIconResource;
  config.services = nlohmann::json{{"updater", updater_settings()}};

  // Only the address is kept, so the asset table must outlive the context.
  context.assets = &assets;
  context.default_window_icon = load_default_window_icon();
  context.package_info.name = kProductName;
  auto version = framework::SemanticVersion::parse(kVersionText);
  if (!version) return unexpected("the package version: " + version.error());
  context.package_info.version = std::move(*version);
  context.package_info.authors = "";
  context.package_info.description = "Quorin for Windows";
  context.package_info.build_name = "quorin-windows";
  context.pattern = framework::PagePattern::plain;
  context.authority = build_page_authority();
  context.global_scripts = QUORIN_TRY(framework::channel_scripts());
  return context;
}

}  // namespace quorin::app
