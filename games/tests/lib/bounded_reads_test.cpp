// Every file the game library reads whole is read with a size limit and only when it is a regular
// file: a pipe in its place is refused without waiting for a writer, a link to an endless device
// without reading it, a file over the limit without holding more of it than the limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "quorin/games/envelope.h"
#include "quorin/games/fixture.h"
#include "quorin/games/manifest.h"
#include "quorin/games/pack_store.h"
#include "quorin/games/pack_versions.h"
#include "quorin/games/player_status.h"
#include "quorin/games/save_check.h"
#include "quorin/games/saves.h"
#include "store/store_fixture.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr const char* kAccount = "a1";
const std::string kNotRegular = "Not a regular file (os error 22)";
const std::string kTooLarge = "File too large (os error 27)";

// One reader: where its file lies under the test folder, what else it needs there, and what it
// answers, as text, with `cause` the platform's text for a refused read.
struct Reader {
  const char* name;
  const char* file;
  std::size_t limit;
  std::function<void(const fs::path& root)> prepare;
  std::function<std::string(const fs::path& root)> read;
  std::function<std::string(const std::string& cause)> expected;
};

void PrintTo(const Reader& reader, std::ostream* out) {
  *out << reader.name;
}

std::string message_or_loaded(const Result<Fixture, std::string>& fixture) {
  return fixture ? std::string("(loaded)") : fixture.error();
}

PackStore store_at(const fs::path& root) {
  return std::move(open_store(root / "packs", {}, room_player_profile())).value();
}

const Reader kReaders[] = {
    {"FixtureJson", "fixture.json", kMaxFixtureFileBytes, [](const fs::path&) {},
     [](const fs::path& root) { return message_or_loaded(load_fixture(root)); },
     [](const std::string& cause) { return "fixture.json: " + cause; }},
    {"FixtureCertificate", "cert.pem", kMaxCertificateBytes,
     [](const fs::path& root) {
       write_file(root / "fixture.json",
                  R"({"origin":"https://127.0.0.1:8443","content":"https://127.0.0.1:8443/",)"
                  R"("certificate":"cert.pem"})");
     },
     [](const fs::path& root) { return message_or_loaded(load_fixture(root)); },
     [](const std::string& cause) { return "fixture certificate: " + cause; }},
    {"StateJsonForAChange", "packs/room/state.json", kMaxStateFileBytes,
     [](const fs::path& root) { store_at(root); },
     [](const fs::path& root) {
       auto state = read_state_for_change(store_at(root));
       return state ? std::string("(read)") : platform::os_error_text(state.error());
     },
     [](const std::string& cause) { return cause; }},
    {"StateJsonForTheStatus", "packs/room/state.json", kMaxStateFileBytes,
     [](const fs::path& root) { store_at(root); },
     [](const fs::path& root) {
       return read_state(store_at(root)) == State{} ? std::string("empty") : "not empty";
     },
     [](const std::string&) { return std::string("empty"); }},
    {"EnvelopeJson", "envelope.json", kMaxEnvelopeBytes, [](const fs::path&) {},
     [](const fs::path& root) {
       auto envelope = read_envelope(root / "envelope.json", kMaxEnvelopeBytes);
       return envelope ? std::string("(read)") : envelope.error().detail;
     },
     [](const std::string& cause) {
       return std::string(cause == kTooLarge ? "the manifest is too large"
                                             : "the manifest is missing");
     }},
    {"StoredEnvelopeJson", "packs/room/versions/1/envelope.json", kMaxStoredEnvelopeBytes,
     [](const fs::path& root) { store_at(root); },
     [](const fs::path& root) {
       auto stored = verify_stored_version(store_at(root), 1);
       return stored ? std::string("(verified)") : stored.error().detail;
     },
     [](const std::string& cause) {
       return std::string(cause == kTooLarge ? "the manifest is too large"
                                             : "the manifest is missing");
     }},
    {"StatusJson", "status.json", kMaxStatusFileBytes, [](const fs::path&) {},
     [](const fs::path& root) {
       return read_status(root / "status.json") ? std::string("(read)") : "none";
     },
     [](const std::string&) { return std::string("none"); }},
    {"AdoptedJson", "saves/adopted.json", kMaxAdoptedFileBytes,
     [](const fs::path& root) { write_file(root / "saves/room/save.json", R"({"runs":1})"); },
     [](const fs::path& root) {
       auto folder = adopt_saves(new_saves(root, "room"), kAccount);
       if (!folder) return folder.error();
       return fs::exists(folder->path / "save.json") ? std::string("adopted") : "not adopted";
     },
     [](const std::string&) { return std::string("not adopted"); }},
    {"SaveJsonForTheStatus", "saves/accounts/a1/room/save.json", kMaxSaveFileBytes,
     [](const fs::path&) {},
     [](const fs::path& root) {
       return read_save(new_saves(root, "room"), kAccount) ? std::string("(read)") : "none";
     },
     [](const std::string&) { return std::string("none"); }},
    {"SaveJsonForTheRunCheck", "saves/accounts/a1/room/save.json", kMaxSaveFileBytes,
     [](const fs::path&) {},
     [](const fs::path& root) {
       Status status;
       status.state = "exited";
       status.saved = true;
       auto checked = check_room_save(status, root / "saves/accounts/a1/room");
       return checked ? std::string("(checked)") : checked.error();
     },
     [](const std::string& cause) { return "the save file could not be read (" + cause + ")"; }},
};

class BoundedReadTest : public ::testing::TestWithParam<Reader> {
 protected:
  fs::path file() const { return folder_ / GetParam().file; }

  void prepare() {
    GetParam().prepare(folder_.path());
    fs::create_directories(file().parent_path());
  }

  testing::TempFolder folder_;
};

TEST_P(BoundedReadTest, APipeIsRefusedWithoutWaitingForAWriter) {
  prepare();
  ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(GetParam().read(folder_.path()), GetParam().expected(kNotRegular));
}

TEST_P(BoundedReadTest, ALinkToAnEndlessDeviceIsRefusedWithoutReadingIt) {
  prepare();
  fs::create_symlink("/dev/zero", file());
  EXPECT_EQ(GetParam().read(folder_.path()), GetParam().expected(kNotRegular));
}

TEST_P(BoundedReadTest, AFileOneBytePastTheLimitIsTooLarge) {
  prepare();
  write_file(file(), std::string(GetParam().limit + 1, ' '));
  EXPECT_EQ(GetParam().read(folder_.path()), GetParam().expected(kTooLarge));
}

INSTANTIATE_TEST_SUITE_P(Readers, BoundedReadTest, ::testing::ValuesIn(kReaders),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The store writes state.json itself: its largest is read whole by both of the store's readers.
TEST(StateJsonLimit, TheLargestFileTheStoreWritesIsReadForTheStatusAndForAChange) {
  testing::TempFolder folder;
  const PackStore store = store_at(folder.path());
  const State largest = store_testing::largest_state();
  const std::string text = state_text(largest);
  EXPECT_EQ(text.size(), 988'532u);  // the figure that pack_store.h gives
  EXPECT_LT(text.size(), kMaxStateFileBytes);
  write_file(store.root / "state.json", text);
  EXPECT_EQ(read_state(store), largest);
  EXPECT_EQ(read_state_for_change(store).value(), largest);
}

TEST(FixtureCertificateLimit, OneMebibyteIsReadAndOneByteMoreIsTooLarge) {
  testing::TempFolder folder;
  write_file(folder / "fixture.json",
             R"({"origin":"https://127.0.0.1:8443","content":"https://127.0.0.1:8443/",)"
             R"("certificate":"cert.pem"})");
  write_file(folder / "cert.pem", std::string(1 << 20, 'c'));
  auto fixture = load_fixture(folder.path());
  ASSERT_TRUE(fixture) << fixture.error();
  EXPECT_EQ(fixture->certificate.size(), std::size_t{1} << 20);

  write_file(folder / "cert.pem", std::string((1 << 20) + 1, 'c'));
  EXPECT_EQ(message_or_loaded(load_fixture(folder.path())),
            "fixture certificate: File too large (os error 27)");
}

}  // namespace
}  // namespace quorin::games
