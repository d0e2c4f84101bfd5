// Which certificates the website tab accepts beyond the engine's own trust: exactly the fixture
// certificate, for the fixture website, in fixture mode.
#include "website/certificate_policy.h"

#include <gtest/gtest.h>

#include "testing/fixture_server.h"

namespace quorin::website {
namespace {

// Parses PEM text into Qt's certificate list. Text without a readable certificate gives an empty
// list instead of an error, so the test checks the sizes before it uses front().
QList<QSslCertificate> chain_of(const std::string& pem) {
  return QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
}

TEST(WebsiteCertificatePolicy, AcceptsOnlyTheFixtureLeafForTheFixtureWebsite) {
  testing::FixtureServer fixture;
  testing::FixtureServer other;
  const std::string site = "https://127.0.0.1:8443/quorin/";
  const auto with_fixture = new_website(site, std::nullopt, "/data", fixture.certificate()).value();
  // Built without the fourth argument, this website holds no fixture certificate, so the last row
  // refuses the same chain that the first row accepts.
  const auto service_mode = new_website(site, std::nullopt, "/data").value();
  const QList<QSslCertificate> ours = chain_of(fixture.certificate());
  const QList<QSslCertificate> theirs = chain_of(other.certificate());
  ASSERT_EQ(ours.size(), 1);
  ASSERT_EQ(theirs.size(), 1);
  // The two mixed chains hold the same certificates and differ only in order, which pins the rule
  // to the first certificate, the leaf.
  QList<QSslCertificate> ours_then_theirs = ours;
  ours_then_theirs.append(theirs.front());
  QList<QSslCertificate> theirs_then_ours = theirs;
  theirs_then_ours.append(ours.front());

  struct Case {
    const char* name;
    const Website& website;
    const char* address;
    const QList<QSslCertificate>& chain;
    bool accepted;
  };
  const Case cases[] = {
      {"fixture_leaf", *with_fixture, "https://127.0.0.1:8443/quorin/api/session", ours, true},
      {"fixture_leaf_first", *with_fixture, "https://127.0.0.1:8443/", ours_then_theirs, true},
      {"other_leaf", *with_fixture, "https://127.0.0.1:8443/quorin/", theirs, false},
      {"fixture_not_leaf", *with_fixture, "https://127.0.0.1:8443/", theirs_then_ours, false},
      {"other_port", *with_fixture, "https://127.0.0.1:9443/", ours, false},
      {"other_host", *with_fixture, "https://localhost:8443/", ours, false},
      {"plain_http", *with_fixture, "http://127.0.0.1:8443/", ours, false},
      {"no_chain", *with_fixture, "https://127.0.0.1:8443/", {}, false},
      {"service_mode", *service_mode, "https://127.0.0.1:8443/quorin/", ours, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        accept_untrusted_certificate(c.website, QUrl(QString::fromLatin1(c.address)), c.chain),
        c.accepted)
        << c.name;
  }
}

}  // namespace
}  // namespace quorin::website
