/*
 * Compares the built-in asset table with the interface sources read from disk at run time, so the
 * tests need the source tree the table was built from. They follow an asset from lookup through
 * decompression to serving, where the index page gets the content policy put into its head. The
 * remaining tests cover the boundaries of that path: which paths and origins are refused, where
 * the policy may be inserted, and whether the window's background matches the stylesheet.
 */
#include "main/page_assets.h"

#include <gtest/gtest.h>

#include <QColor>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/asset_scheme.h"
#include "main/app_config.h"
#include "main/main_window.h"

namespace quorin::app {
namespace {

// Binary mode keeps line endings as stored, which the size and byte comparisons need. A file that
// cannot be opened yields an empty string, so the failure shows in the caller's comparison.
std::string read_source(const std::string& relative) {
  std::ifstream file(std::string(QUORIN_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(PageAssets, HoldsTheThreeFilesCompressed) {
  const auto& table = page_assets();
  // An exact count makes an asset added without a row below fail here.
  ASSERT_EQ(table.assets.size(), 3u);
  const struct {
    const char* path;
    const char* source;
    const char* mime;
  } files[] = {
      {"/index.html", "ui/index.html", "text/html;charset=utf-8"},
      {"/games.js", "ui/games.js", "text/javascript;charset=utf-8"},
      {"/games.css", "ui/games.css", "text/css;charset=utf-8"},
  };
  for (const auto& file : files) {
    const framework::Asset* asset = table.find(file.path);
    ASSERT_NE(asset, nullptr) << file.path;
    const std::string plain = read_source(file.source);
    EXPECT_EQ(asset->plain_size, plain.size());
    // Strictly smaller, so an empty source would fail as well: no size is below 0.
    EXPECT_LT(asset->compressed.size(), plain.size()) << "stored compressed";
    auto decompressed = framework::decompress_asset(*asset);
    ASSERT_TRUE(decompressed.has_value());
    EXPECT_EQ(*decompressed, plain);
    EXPECT_EQ(asset->mime, file.mime);
  }
}

// The expected tag holds the policy unescaped, so this match also needs a policy without double
// quotes, which insert_policy turns into &quot;.
TEST(PageAssets, ServedIndexCarriesThePolicyFirstInItsHead) {
  auto served = framework::serve_asset(page_assets(), "/index.html", kContentSecurityPolicy);
  ASSERT_TRUE(served.has_value());
  const std::string meta = std::string(
                               "<head><meta http-equiv=\"Content-Security-Policy\" "
                               "content=\"") +
                           kContentSecurityPolicy + "\">";
  EXPECT_NE(served->body.find(meta), std::string::npos);
  EXPECT_EQ(served->mime, "text/html;charset=utf-8");

  // The same policy is passed for the script, yet its body must stay equal to the source: nothing
  // is inserted outside the page.
  auto script = framework::serve_asset(page_assets(), "/games.js", kContentSecurityPolicy);
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->body, read_source("ui/games.js"));
}

// The window and both web views show kPageBackground until the page paints (the window tests
// read the real window's): it must be the colour the page's own body has, or the first frame
// would flash another colour.
TEST(PageAssets, ThePageBackgroundIsTheBodysOwnColour) {
  const std::string css = read_source("ui/games.css");
  // The leading newline ties the match to a rule that starts its line, so a selector such as "html
  // body {" is not taken for it.
  const auto body = css.find("\nbody {");
  ASSERT_NE(body, std::string::npos);
  const std::string rule = css.substr(body, css.find('}', body) - body);
  const auto background = rule.find("background: ");
  ASSERT_NE(background, std::string::npos) << rule;
  // 12 is the length of "background: ", so "background: #abcdef;" gives "#abcdef".
  std::string value = rule.substr(background + 12, rule.find(';', background) - background - 12);
  // One level of variable is followed: "var(--x)" becomes the search text "--x: ", and the value
  // runs from there to the next semicolon. The first match in the file counts.
  if (value.starts_with("var(")) {
    const std::string name = value.substr(4, value.find(')') - 4) + ": ";
    const auto defined = css.find(name);
    ASSERT_NE(defined, std::string::npos) << name;
    value = css.substr(defined + name.size(), css.find(';', defined) - defined - name.size());
  }
  // QColor::name() gives lowercase "#rrggbb", so the stylesheet must spell the colour that way;
  // "#ABC" would fail even if equal.
  EXPECT_EQ(value, QColor::fromRgb(kPageBackground).name().toStdString());
}

TEST(PageAssets, UnknownPathsFail) {
  // Lookup is exact: no default page for "/", no folding of case, no added or trimmed slash, no
  // resolving of "..".
  for (const char* path :
       {"/", "", "index.html", "/INDEX.HTML", "/missing.js", "/games.js/", "/../ui/games.js"}) {
    EXPECT_FALSE(framework::serve_asset(page_assets(), path, kContentSecurityPolicy).has_value())
        << path;
  }
}

TEST(AssetOrigin, OnlyTheAssetSchemeAndHostAreLocal) {
  EXPECT_EQ(framework::asset_url("index.html").toString().toStdString(),
            "quorin://app.invalid/index.html");
  EXPECT_EQ(framework::asset_url("/games.js"), framework::asset_url("games.js"));
  // The whole host has to match, so a longer host that merely begins with it is foreign, and so is
  // an empty one.
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"quorin://app.invalid/index.html", true},
      {"quorin://app.invalid/", true},
      {"QUORIN://APP.INVALID/index.html", true},  // scheme and host are case-insensitive
      {"quorin://app.invalid.example/index.html", false},
      {"quorin://other.invalid/index.html", false},
      {"quorin:///index.html", false},
      {"https://app.invalid/index.html", false},
      {"http://localhost/index.html", false},
      {"data:text/html,<p>x</p>", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framework::is_asset_origin(QUrl(QString::fromUtf8(c.address))), c.local) << c.address;
  }
}

// The tag name matches in either case and keeps its attributes, while "<header>" and a cut-off tag
// do not count as a head. Without a head the call fails instead of returning a page that lacks the
// policy.
TEST(PolicyInsertion, FindsTheHeadOrRefuses) {
  struct Case {
    const char* html;
    const char* expected;  // null: refused
  };
  const Case cases[] = {
      {"<html><head><title>t</title>",
       "<html><head><meta http-equiv=\"Content-Security-Policy\" "
       "content=\"a &quot;b&quot;\"><title>t</title>"},
      {"<HEAD lang=\"en\">x",
       "<HEAD lang=\"en\"><meta http-equiv=\"Content-Security-Policy\" "
       "content=\"a &quot;b&quot;\">x"},
      {"<header>x</header>", nullptr},
      {"<body>no head</body>", nullptr},
      {"<hea", nullptr},
  };
  for (const Case& c : cases) {
    auto served = framework::insert_policy(c.html, "a \"b\"");
    if (c.expected == nullptr) {
      EXPECT_FALSE(served.has_value()) << c.html;
    } else {
      ASSERT_TRUE(served.has_value()) << c.html;
      EXPECT_EQ(*served, c.expected);
    }
  }
}

}  // namespace
}  // namespace quorin::app
